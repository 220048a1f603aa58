// Injected into the real main page by bench/page_idle.sh: switches off the
// sources of work the variant names (its name replaces __VARIANT__; several
// names joined by "+" switch off several, "static" all), reports when the
// news cards were rendered (seconds since the epoch, beside the shell's
// "window main shown" trace line) and, once the page has settled,
// "HMLBENCH idle" for the CPU sample to begin.
(() => {
  if (location.pathname !== '/index.html') return;
  const variant = '__VARIANT__';
  const report = (name, value) => console.log(`HMLBENCH ${name} ${JSON.stringify(value)}`);
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const style = (css) => document.head.appendChild(Object.assign(document.createElement('style'), { textContent: css }));
  const off = {
    video: () => {
      const v = document.getElementById('background-video');
      v.pause();
      v.addEventListener('play', () => v.pause());
    },
    particles: () => style('.particle { animation-play-state: paused !important; }'),
    animations: () => style('*:not(.particle), *::before, *::after { animation-play-state: paused !important; }'),
    blur: () => style('*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }'),
    // The looping animations of "animations" one by one.
    float: () => style('.float-animation { animation: none !important; }'),
    dots: () => style('.status-dot::before, .status-dot::after { animation: none !important; }'),
    bar: () => style('.update-progress-bar { animation: none !important; }'),
    ring: () => style('.pulse-glow { animation: none !important; }'),
    // Not switches: every animation in steps (about 8 a second for the slow
    // loops), so that the engine has a new frame to draw only at a step.
    stepped: () => style('*, *::before, *::after { animation-timing-function: steps(16) !important; }'),
    // Gives every animation a low frame rate (the engine's
    // WebAnimationsCustomFrameRate), as the page could.
    paced: (rate = 10) => {
      const pace = (a) => {
        if ('frameRate' in a) a.frameRate = rate;
      };
      document.getAnimations().forEach(pace);
      document.addEventListener('animationstart', (e) => e.target.getAnimations().forEach(pace));
      report('paced', { supported: 'frameRate' in (document.getAnimations()[0] ?? {}), count: document.getAnimations().length });
    },
  };
  off.paced5 = () => off.paced(5);
  const main = ['video', 'particles', 'animations', 'blur'];
  (async () => {
    const cardsAt = await new Promise((ok) => {
      const tick = () => (document.querySelector('.news-feed .news-card') ? ok(performance.now()) : setTimeout(tick, 20));
      tick();
    });
    report('cards', { epoch: ((performance.timeOrigin + cardsAt) / 1000).toFixed(3) });
    // The video's fade-in and the background's transition end within 2 s.
    await sleep(4000);
    const names = variant === 'static' ? main : variant.split('+');
    names.forEach((name) => off[name]?.());
    await sleep(1000);
    const v = document.getElementById('background-video');
    const images = Array.from(document.querySelectorAll('.news-card img'), (i) => i.naturalWidth);
    report('idle', { variant, ready: v.classList.contains('ready'), paused: v.paused, time: v.currentTime, images });
  })();
})();
