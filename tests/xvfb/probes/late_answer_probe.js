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
    // The calls whose ticks reached the page; each round judges its own calls only.
    const heard = new Set();
    await shell.event.listen('hmltest_tick', (e) => { heard.add(e.payload.tag); });
    report('late-listening', true);
    for (let r = 0; r < rounds.length; r++) {
      heard.clear();
      const tags = rounds[r].map((_, i) => 'r' + r + 'c' + i);
      const calls = rounds[r].map(([quiet, busy], i) =>
        settle(shell.invoke('hmltest_answer_later', { quiet, busy, tag: tags[i] })));
      const answers = await Promise.all(calls);
      report('late-round-' + r, answers.map((a) => (a.ok ? a.value.tag : 'failed: ' + a.error)));
      report('late-heard-' + r, tags.every((tag) => heard.has(tag)));
    }
    report('late-done', rounds.length);
  })();
})();
