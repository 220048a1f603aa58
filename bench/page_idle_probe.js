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
    // The page's stepped motion (motion.js): its elements leave the page or
    // lose the classes it steps, so its timer finds nothing to write.
    motion: () => {
      document.querySelectorAll('.particle').forEach((e) => e.remove());
      for (const name of ['float-animation', 'pulse-glow', 'complete-animation', 'status-dot', 'glow-effect']) {
        document.querySelectorAll(`.${name}`).forEach((e) => e.classList.remove(name));
      }
    },
    blur: () => style('*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }'),
  };
  const main = ['video', 'motion', 'blur'];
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
