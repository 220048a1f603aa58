// The page probes' shared part, put before a probe by probe_script (lib.sh):
// the shell's interface, one "HMLTEST <check> <outcome>" console line per
// check, and a call's outcome as {ok, value} or {ok: false, error}.
const hmlProbe = Object.freeze({
  shell: window.__HML__,
  onMainPage: location.pathname === '/index.html' && Boolean(window.__HML__),
  report: (check, outcome) => console.log('HMLTEST ' + check + ' ' + JSON.stringify(outcome)),
  settle: (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) })),
  // Resolves a second after the page's window is shown (the hand-over), however
  // long that takes; the page is hidden while its window is.
  shown: () =>
    new Promise((resolve) => {
      const check = () => (document.visibilityState === 'visible' ? setTimeout(resolve, 1000) : setTimeout(check, 100));
      check();
    }),
});
