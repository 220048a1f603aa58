// Reports the background video's progress: "HMLTEST video-playing true" once it
// plays, and "HMLTEST video-rewinds N" after each rewind (the loop's).
(() => {
  if (!hmlProbe.onMainPage) return;
  let rewinds = 0;
  const hook = () => {
    const video = document.getElementById('background-video');
    if (!video) return;
    video.addEventListener('playing', () => hmlProbe.report('video-playing', true), { once: true });
    video.addEventListener('seeked', () => hmlProbe.report('video-rewinds', ++rewinds));
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', hook);
  else hook();
})();
