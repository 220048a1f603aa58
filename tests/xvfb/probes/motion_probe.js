// Reports, once the 50 particles float and the page's motion has stepped a few
// times (or after a minute), how the main page moves in the real engine:
// whether the desktop wants reduced motion, how many particles move, how many
// endless CSS animations run (the page steps its motion from a timer, so none
// should), and whether the logo's float and a particle moved between two looks:
// "HMLTEST motion {"reduced":B,"particles":N,"endless":N,"moving":B}".
(() => {
  if (!hmlProbe.onMainPage) return;
  const reduced = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const look = () => {
    const particle = document.querySelector('.particle');
    return `${document.querySelector('.float-animation')?.style.transform}|${particle?.style.transform}`;
  };
  let tries = 0;
  let first = null;
  const check = () => {
    const particles = [...document.querySelectorAll('.particle')].filter((e) => e.style.transform !== '').length;
    const endless = document.getAnimations().filter((a) => a.effect?.getTiming().iterations === Infinity).length;
    const now = look();
    if (first === null && particles === 50) first = now;
    const moving = first !== null && now !== first;
    const settled = reduced ? document.querySelectorAll('.particle').length === 50 : moving;
    if (!settled && ++tries < 300) return setTimeout(check, 200);
    hmlProbe.report('motion', { reduced, particles, endless, moving });
  };
  if (document.readyState === 'complete') check();
  else window.addEventListener('load', check);
})();
