// For the focus scenario: the main page's visibilityState at load and at every
// change, numbered ("HMLTEST visibility {"n":N,"state":S}"); the places of the
// settings cog and, once the panel has slid in, of its path field
// ("HMLTEST cog-at {"x":X,"y":Y}", "HMLTEST path-at ..."); the field's
// text after every key ("HMLTEST typed {"value":V}"); and whether keys go to
// the field, at every change ("HMLTEST keys ...").
(() => {
  if (!hmlProbe.onMainPage) return;
  let n = 0;
  const report = () => hmlProbe.report('visibility', { n: ++n, state: document.visibilityState });
  document.addEventListener('visibilitychange', report);
  report();
  const centre = (e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  const path = document.getElementById('game-path-input');
  path.addEventListener('input', () => hmlProbe.report('typed', { value: path.value }));
  // Whether keys would land in the field now, numbered, at every focus change
  // of the field or the page ("HMLTEST keys {"n":N,"field":B}").
  let k = 0;
  const keys = () => hmlProbe.report('keys', { n: ++k, field: document.hasFocus() && document.activeElement === path });
  for (const [target, name] of [[path, 'focus'], [path, 'blur'], [window, 'focus'], [window, 'blur']]) {
    target.addEventListener(name, keys);
  }
  // The cog once the page is shown; the field once it stands still in the open panel.
  hmlProbe.shown().then(() => hmlProbe.report('cog-at', centre(document.getElementById('settings-button'))));
  let last = '';
  const watch = () => {
    const open = document.getElementById('settings-panel-overlay')?.classList.contains('active');
    const inside = path.getBoundingClientRect().right <= innerWidth;
    const at = JSON.stringify(centre(path));
    if (open && inside && at === last) return hmlProbe.report('path-at', JSON.parse(at));
    last = open && inside ? at : '';
    setTimeout(watch, 300);
  };
  watch();
})();
