// Injected by the test build into the main page for the events benchmark
// (bench/scenario_events.sh puts `window.HML_BENCH = {tree, runs}` before it).
// Runs `install_game` over the tree `runs` times with no listener, then `runs`
// times listening to the three install events the way the real page does (a
// bar and a line of text), and prints one "HMLTEST install_ms=N page=WHO
// events=E" line per run, the time from the call to its answer.
(() => {
  if (location.pathname !== '/index.html' || !window.__HML__ || !window.HML_BENCH) return;
  const shell = window.__HML__;
  const { tree, runs } = window.HML_BENCH;
  const report = (line) => console.log('HMLTEST ' + line);
  const bar = document.createElement('div');
  const text = document.createElement('div');
  document.body.append(bar, text);
  let events = 0;
  const handlers = {
    install_progress: (e) => { text.textContent = e.payload; ++events; },
    install_percent: (e) => { bar.style.width = e.payload + '%'; ++events; },
    install_complete: (e) => { text.textContent = e.payload; ++events; },
  };
  const one = async (who) => {
    events = 0;
    const started = performance.now();
    try {
      await shell.invoke('install_game', { installPath: tree });
    } catch (e) {
      report('error ' + String(e));
      return;
    }
    report(`install_ms=${Math.round(performance.now() - started)} page=${who} events=${events}`);
  };
  (async () => {
    await new Promise((r) => setTimeout(r, 6000));  // after the hand-over
    for (let i = 0; i < runs; ++i) await one('silent');
    for (const [name, handler] of Object.entries(handlers)) await shell.event.listen(name, handler);
    for (let i = 0; i < runs; ++i) await one('listening');
    report('done');
  })();
})();
