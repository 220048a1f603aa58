// Injected by the test build into the main page, after probe_part.js: installs,
// repairs and game starts against the demo service, with bursts of light calls
// between quiet spells longer than the engine's idle time; then, once the
// service stalls (the scenario's "stall" file), the three calls that wait on
// it at once. Prints one "HMLTEST <check> <outcome>" line per step.
(() => {
  if (!hmlProbe.onMainPage) return;
  const { shell, report, settle, shown } = hmlProbe;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    await shown();
    const game = await shell.invoke('get_default_game_path', {});
    const quick = game.slice(0, game.lastIndexOf('/')) + '/quick';
    const settings = { ...(await shell.invoke('load_settings', {})), game_path: quick, architecture: '64' };
    const rounds = 3;
    for (let round = 0; round < rounds; round++) {
      const calls = [];
      for (let i = 0; i < 40; i++) {
        calls.push(settle(shell.invoke('check_file_exists', { path: `${quick}/none-${round}-${i}` })));
        calls.push(settle(shell.invoke('read_text_file', { path: `${quick}/notes.txt` })));
        calls.push(settle(shell.App.getVersion()));
      }
      for (const [command, args] of [
        ['install_game', { installPath: game }],
        ['launch_game_with_settings', { settings }],
        ['launch_game', { gamePath: quick, args: [] }],
        ['verify_game_path', { path: game }],
        ['check_manifest_for_updates', { gamePath: game }],
        ['fetch_news', {}],
        ['get_servers_status', { forceRefresh: true }],
        ['test_manifest_access', {}],
      ]) calls.push(settle(shell.invoke(command, args)));
      const answers = await Promise.all(calls);
      report('round-' + round, answers.filter((a) => a.ok).length);
      await sleep(11000);
    }
    report('calls-done', rounds);
    for (;;) {
      const r = await settle(shell.invoke('check_file_exists', { path: game + '/../stall-now' }));
      if (r.ok && r.value) break;
      await sleep(100);
    }
    const started = Date.now();
    const stalled = [['test_manifest_access', {}], ['check_manifest_for_updates', { gamePath: game }], ['fetch_news', {}]];
    await Promise.all(stalled.map(([command, args]) => settle(shell.invoke(command, args)).then((a) => {
      report('stalled-' + command, { ok: a.ok, error: a.ok ? null : String(a.error), seconds: Math.round((Date.now() - started) / 1000) });
    })));
    report('stalled-all-answered', true);
    // A quiet spell past the engine's idle release of its script context, then
    // the service (answering again by now) is asked once more.
    await sleep(12000);
    const news = await settle(shell.invoke('fetch_news', {}));
    report('recovered', news.ok);
  })();
})();
