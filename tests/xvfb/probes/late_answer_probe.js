// Injected by the test build into the main page, after probe_part.js: calls
// that are answered 10 to 20 s later while the back end broadcasts events,
// round after round, as long failing installs do. Prints one
// "HMLTEST <check> <outcome>" line per round.
(() => {
  if (!hmlProbe.onMainPage) return;
  const { shell, report, settle } = hmlProbe;
  // [quiet, busy] seconds per call: quiet spells longer than the engine's idle
// time, then events until the answer.
  const rounds = [[[11, 2], [12, 4], [14, 5]], [[10, 8], [13, 7]], [[11, 1], [15, 3], [12, 7]], [[16, 2], [10, 4]]];
  (async () => {
    let heard = 0;
    await shell.event.listen('hmltest_tick', () => { heard++; });
    report('late-listening', true);
    for (let r = 0; r < rounds.length; r++) {
      const calls = rounds[r].map(([quiet, busy], i) =>
        settle(shell.invoke('hmltest_answer_later', { quiet, busy, tag: 'r' + r + 'c' + i })));
      const answers = await Promise.all(calls);
      report('late-round-' + r, answers.map((a) => (a.ok ? a.value.tag : 'failed: ' + a.error)));
      report('late-heard-' + r, heard > 0);
    }
    report('late-done', rounds.length);
  })();
})();
