// The page probes' shared part, put before a probe by probe_script (lib.sh):
// the shell's interface, one "HMLTEST <check> <outcome>" console line per
// check, and a call's outcome as {ok, value} or {ok: false, error}.
const hmlProbe = Object.freeze({
  shell: window.__HML__,
  onMainPage: location.pathname === '/index.html' && Boolean(window.__HML__),
  report: (check, outcome) => console.log('HMLTEST ' + check + ' ' + JSON.stringify(outcome)),
  settle: (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) })),
});
