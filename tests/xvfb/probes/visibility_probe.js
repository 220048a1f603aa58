// Reports the main page's visibilityState at load and at every change, numbered,
// as "HMLTEST visibility {"n":N,"state":S}", and each time the background video
// starts playing, as "HMLTEST video-plays N".
(() => {
  if (!hmlProbe.onMainPage) return;
  let n = 0;
  const report = () => hmlProbe.report('visibility', { n: ++n, state: document.visibilityState });
  document.addEventListener('visibilitychange', report);
  report();
  let plays = 0;
  const hook = () => {
    const video = document.getElementById('background-video');
    video?.addEventListener('playing', () => hmlProbe.report('video-plays', ++plays));
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', hook);
  else hook();
})();
