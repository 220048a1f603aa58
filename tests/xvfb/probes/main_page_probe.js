// Drives the real main page in the real program and reports what it sees as
// console lines "HMLTEST <name> <json>" (tests/xvfb/demo/demo_page.sh reads them).
(() => {
  if (location.pathname !== '/index.html') return;
  const report = (name, value) => console.log(`HMLTEST ${name} ${JSON.stringify(value)}`);
  const t0 = performance.now();
  let shownAt = document.visibilityState === 'visible' ? t0 : null;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && shownAt === null) shownAt = performance.now();
  });
  const cardsAt = new Promise((ok) => {
    const seen = () => document.querySelectorAll('.news-feed .news-card').length > 0;
    const observer = new MutationObserver(() => {
      if (seen()) {
        observer.disconnect();
        ok(performance.now());
      }
    });
    const watch = () => {
      if (seen()) ok(performance.now());
      else observer.observe(document.querySelector('.news-feed'), { childList: true });
    };
    // Injected at the document's end: the content may have loaded already.
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
    else watch();
  });
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const dots = () =>
    ['login-server-status-dot', 'game-server-status-dot', 'anti-cheat-status-dot'].map((id) => document.getElementById(id).className);
  const video = () => {
    const v = document.getElementById('background-video');
    return {
      ready: v.classList.contains('ready'),
      time: v.currentTime,
      paused: v.paused,
      error: v.error && v.error.code,
      network: v.networkState,
      state: v.readyState,
      mp4: v.canPlayType('video/mp4; codecs="avc1.4D4028"'),
    };
  };
  (async () => {
    const cards = await cardsAt;
    await sleep(1000);
    report('timing', { loadedToCards: Math.round(cards - t0), shownToCards: shownAt === null ? null : Math.round(cards - shownAt) });
    report('cards', Array.from(document.querySelectorAll('.news-card .news-headline'), (h) => h.textContent));
    // Decoded pictures, not the fallback: width 0 is a broken image.
    const pictures = Array.from(document.querySelectorAll('.news-card .news-image img'));
    for (let i = 0; i < 50 && !pictures.every((img) => img.complete); i++) await sleep(100);
    report('card-images', pictures.map((img) => ({ origin: new URL(img.src).origin, width: img.naturalWidth })));
    await sleep(3000);
    report('video', video());
    report('dots-before', dots());
    document.getElementById('refresh-status').click();
    for (let i = 0; i < 100 && dots()[0].includes('checking'); i++) await sleep(100);
    report('dots-after', dots());
    document.querySelector('.settings-icon').click();
    await sleep(800);
    document.getElementById('game-path-input').value = '/tmp/hml-demo-game';
    document.getElementById('save-settings').click();
    for (let i = 0; i < 50 && !document.querySelector('.save-notification'); i++) await sleep(100);
    report('saved', { toast: Boolean(document.querySelector('.save-notification')), panelOpen: document.getElementById('settings-panel-overlay').classList.contains('active') });
    document.getElementById('toggle-background').click();
    await sleep(2500);
    const image = document.getElementById('image-background').style;
    report('background', { image: [image.opacity, image.display], stored: localStorage.getItem('drav_background_preference_84') });
    document.getElementById('toggle-background').click();
    await sleep(3000);
    report('video-again', video());
    report('done', true);
  })();
})();
