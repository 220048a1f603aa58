// Injected by the test build into every app page: exercises the bridge and
// prints one "HMLTEST <page> <check> <outcome>" console line per check.
(() => {
  const page = location.pathname;
  const report = (check, outcome) => console.log('HMLTEST ' + page + ' ' + check + ' ' + JSON.stringify(outcome));
  const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }));
  const shell = window.__HML__;
  report('interface', { present: !!shell, handlerVisible: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hml) });
  if (!shell) return;

  const checks = [
    ['unknown-command', () => shell.invoke('no_such_command_' + page.replace(/\W/g, '_'))],
    ['refused-setTitle', () => shell.Window.setTitle({ title: 'x' })],
    ['refused-close', () => shell.Window.close()],
    ['query-innerSize', () => shell.Window.innerSize()],
    ['query-isDecorated', () => shell.Window.isDecorated()],
    ['query-title', () => shell.Window.title()],
    ['missing-module', () => shell.module('Path').desktopDir()],
    ['app-name', () => shell.App.getName()],
    ['fs-outside', () => shell.Fs.readTextFile({ path: '/etc/hostname' })],
    ['fs-dotdot', () => shell.Fs.exists({ path: '$APPDATA/../x' })],
    ['shell-open-refused', () => shell.Shell.open({ path: 'file:///etc/passwd' })],
    ['notification-refused', () => shell.Notification.sendNotification({ title: 'x' })],
    ['dialog-confirm-refused', () => shell.Dialog.confirm({ message: 'x' })],
    ['http-outside', () => shell.Http.fetch({ url: 'http://127.0.0.1/' })],
  ];

  (async () => {
    for (const [name, run] of checks) report(name, await settle(run()));

    if (page === '/index.html') {
      // A round trip through the Fs scope.
      const dir = '$APPDATA/probe';
      const file = dir + '/note.txt';
      const steps = [
        ['fs-createDir', () => shell.Fs.createDir({ path: dir, recursive: true })],
        ['fs-write', () => shell.Fs.writeTextFile({ path: file, contents: 'hello' })],
        ['fs-exists', () => shell.Fs.exists({ path: file })],
        ['fs-read', () => shell.Fs.readTextFile({ path: file })],
        ['fs-readDir', () => shell.Fs.readDir({ path: dir }).then((es) => es.map((e) => e.name))],
        ['fs-remove', () => shell.Fs.removeFile({ path: file })],
        ['fs-gone', () => shell.Fs.exists({ path: file })],
        ['fs-read-gone', () => shell.Fs.readTextFile({ path: file })],
      ];
      for (const [name, run] of steps) report(name, await settle(run()));

      // A burst from the back end (the test build's hmltest_burst) reaches the
      // page whole, in order and before the call's answer, once-listeners once.
      const count = 3000;
      const got = [];
      const record = (e) => got.push([e.event, e.payload.n, e.payload.pad.length]);
      const offs = [await shell.event.listen('hmltest_burst_a', record), await shell.event.listen('hmltest_burst_b', record)];
      const onces = [];
      await shell.event.once('hmltest_burst_b', (e) => onces.push(e.payload.n));
      const answer = await settle(shell.invoke('hmltest_burst', { count }));
      const atAnswer = got.length;
      let bad = null;
      for (let n = 0; n < count && bad === null; n++) {
        const want = [n % 2 ? 'hmltest_burst_b' : 'hmltest_burst_a', n, n === Math.floor(count / 2) ? 300000 : (n * 37) % 2000];
        if (JSON.stringify(got[n]) !== JSON.stringify(want)) bad = { n, got: got[n] === undefined ? null : got[n] };
      }
      await new Promise((r) => setTimeout(r, 500));  // nothing more trails the answer
      report('burst', { answer, atAnswer, bad, total: got.length, onces });
      for (const off of offs) await off();
    }

    // A call that bypasses the interface carries no valid key and is refused natively.
    const forged = await new Promise((resolve) => {
      const id = 987654321;
      const onAnswer = (e) => {
        const m = JSON.parse(e.detail);
        if (m.id !== id) return;
        document.removeEventListener('__hml_answer', onAnswer);
        resolve(m);
      };
      document.addEventListener('__hml_answer', onAnswer);
      document.dispatchEvent(new CustomEvent('__hml_request', { detail: JSON.stringify({ id, key: 'wrong', kind: 'command', command: 'close_splash', args: {} }) }));
    });
    report('forged-key', forged);

    // Events: every page hears what one page emits.
    const heard = new Set();
    await shell.event.listen('probe_event', (e) => {
      if (heard.has(e.payload.from)) return;
      heard.add(e.payload.from);
      report('heard', e.payload);
    });
    report('listening', true);

    // Leaving the app scheme is refused: no new window, no navigation.
    report('window-open', window.open('https://blocked.example/') === null);
    if (page === '/index.html') {
      setTimeout(() => { location.href = 'https://blocked.example/'; }, 100);
      setTimeout(() => report('still-here', location.href), 1500);
    }
    // Emitted until this page hears the other one: that page listens before it
    // emits, so the emission after that reaches it however late it started.
    const other = page === '/index.html' ? '/src/splash.html' : '/index.html';
    const timer = setInterval(() => {
      const last = heard.has(other);
      shell.event.emit('probe_event', { from: page });
      if (last) clearInterval(timer);
    }, 200);
  })();
})();
