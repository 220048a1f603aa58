// Injected by the test build into the main page: reports what the player sees
// of the play and install flows, so the scenario can click like a player and
// check the screens. It never clicks or calls anything itself.
(() => {
  if (location.pathname !== '/index.html' || !window.__HML__) return;
  const report = (check, value) => console.log('HMLTEST ' + check + ' ' + JSON.stringify(value));
  const byId = (id) => document.getElementById(id);
  const shown = (id) => {
    const e = byId(id);
    return Boolean(e) && getComputedStyle(e).display !== 'none';
  };
  const text = (id) => (byId(id) ? byId(id).textContent.trim() : null);
  const rect = (id) => {
    const e = byId(id);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  let last = {};
  const watch = () => {
    const state = {
      ready: Boolean(byId('launcher-version-indicator')),
      install: shown('installOverlay'),
      installPercent: text('installPercentage'),
      installFile: text('installFileName'),
      patching: shown('patchingSplash'),
      patchStatus: text('patchingSplashStatus'),
      play: text('launchButton'),
      launching: Boolean(byId('launchButton') && byId('launchButton').classList.contains('launching')),
      errorDialog: Boolean(document.querySelector('.error-dialog')),
      // Which of the buttons the scenario clicks has the pointer over it.
      hovered: ['main-install-game-button', 'launchButton'].find((id) => byId(id)?.matches(':hover')) ?? null,
      // The off-window row and version block reach into the window.
      offWindowRowsInView: ['.action-buttons', '.version-info'].some((sel) => {
        const e = document.querySelector(sel);
        return Boolean(e) && e.getBoundingClientRect().top < innerHeight;
      }),
    };
    for (const [key, value] of Object.entries(state)) {
      if (last[key] !== value) report(key, value);
    }
    // The buttons' places, again whenever the layout moves them (news and
    // fonts arrive after the page is ready); the scenario clicks the latest.
    if (state.ready) {
      for (const [check, id] of [['install-button-at', 'main-install-game-button'], ['play-button-at', 'launchButton']]) {
        const place = rect(id);
        state[check] = JSON.stringify(place);
        if (last[check] !== state[check]) report(check, place);
      }
    }
    last = state;
  };
  const start = () => setInterval(watch, 50);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
