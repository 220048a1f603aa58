// Injected by the test build into the main page for bench/play_latency.sh:
// installs the demo game into BENCH folder once, then per round times one
// install_game called directly and one PLAY click through to the answer of
// launch_game_with_settings (the client process exists by then). The bridge's
// own request and answer events give the moments each command leaves and returns.
(() => {
  if (location.pathname !== '/index.html' || !window.__HML__) return;
  const shell = window.__HML__;
  const folder = '@FOLDER@';
  const rounds = Number('@ROUNDS@');
  const report = (check, value) => console.log('HMLTEST ' + check + ' ' + JSON.stringify(value));
  const requests = new Map(); // id -> {command, at}
  const waiting = new Map(); // command -> resolve({sent, answered})
  document.addEventListener('__hml_request', (e) => {
    try {
      const m = JSON.parse(e.detail);
      if (m.kind === 'command') requests.set(m.id, { command: m.command, at: performance.now() });
    } catch (err) {
      report('probe-error', String(err));
    }
  });
  document.addEventListener('__hml_answer', (e) => {
    const at = performance.now();
    const m = JSON.parse(e.detail);
    const r = requests.get(m.id);
    if (!r) return;
    const w = waiting.get(r.command);
    if (w) w({ sent: r.at, answered: at, ok: m.ok });
  });
  const next = (command) => new Promise((resolve) => waiting.set(command, resolve));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    while (!document.getElementById('launcher-version-indicator')) await sleep(100);
    await shell.invoke('install_game', { installPath: folder });
    document.getElementById('game-path-input').value = folder;
    await sleep(1500);
    for (let i = 0; i < rounds; i++) {
      let t = performance.now();
      await shell.invoke('install_game', { installPath: folder });
      report('direct_install_ms', performance.now() - t);
      await sleep(1500);
      const install = next('install_game');
      const launch = next('launch_game_with_settings');
      t = performance.now();
      document.getElementById('launchButton').click();
      const a = await install;
      const b = await launch;
      report('play', {
        total_ms: b.answered - t,
        to_install_request_ms: a.sent - t,
        install_ms: a.answered - a.sent,
        between_ms: b.sent - a.answered,
        launch_ms: b.answered - b.sent,
        ok: a.ok && b.ok,
      });
      await sleep(2000);
    }
    report('done', true);
  })().catch((e) => report('probe-error', String(e)));
})();
