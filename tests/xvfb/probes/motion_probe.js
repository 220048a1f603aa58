// Reports the frame rates the main page's endless animations ask for, once the
// 50 particles float and their pace has settled (or after a minute), and
// whether the engine says the desktop wants reduced motion:
// "HMLTEST motion {"reduced":B,"particles":N,"rates":[...]}".
(() => {
  if (!hmlProbe.onMainPage) return;
  const reduced = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  let tries = 0;
  const check = () => {
    const running = document
      .getAnimations()
      .filter((a) => a instanceof CSSAnimation && a.effect?.getTiming().iterations === Infinity)
      .filter((a) => a.effect.getComputedTiming().progress !== null);
    const particles = running.filter((a) => a.effect.target?.classList?.contains('particle')).length;
    const rates = [...new Set(running.map((a) => a.frameRate ?? null))];
    // The page paces an animation once the engine has started it: the state settles.
    const settled = reduced || (particles === 50 && rates.length === 1 && rates[0] === 10);
    if (!settled && ++tries < 300) return setTimeout(check, 200);
    hmlProbe.report('motion', { reduced, particles, rates });
  };
  if (document.readyState === 'complete') check();
  else window.addEventListener('load', check);
})();
