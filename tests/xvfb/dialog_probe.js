// Injected by the test build into the main page: message and question dialogs.
(() => {
  if (location.pathname !== '/index.html' || !window.__HML__) return;
  const shell = window.__HML__;
  const report = (check, outcome) => console.log('HMLTEST ' + check + ' ' + JSON.stringify(outcome));
  const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }));
  (async () => {
    await new Promise((r) => setTimeout(r, 5000));  // after the hand-over
    report('message', await settle(shell.Dialog.message({ title: 'Probe message', message: 'Hello', kind: 'warning' })));
    report('ask-no', await settle(shell.Dialog.ask({ title: 'Probe question', message: 'Really?', kind: 'info' })));
    report('ask-yes', await settle(shell.Dialog.ask({ title: 'Probe question', message: 'Really?', kind: 'info' })));
  })();
})();
