// Reports the main page's visibilityState at load and at every change, numbered,
// as "HMLTEST visibility {"n":N,"state":S}".
(() => {
  if (!hmlProbe.onMainPage) return;
  let n = 0;
  const report = () => hmlProbe.report('visibility', { n: ++n, state: document.visibilityState });
  document.addEventListener('visibilitychange', report);
  report();
})();
