// Injected by the test build into the main page, after probe_part.js: message
// and question dialogs.
(() => {
  if (!hmlProbe.onMainPage) return;
  const { shell, report, settle } = hmlProbe;
  (async () => {
    await hmlProbe.shown();
    report('message', await settle(shell.Dialog.message({ title: 'Probe message', message: 'Hello', kind: 'warning' })));
    report('ask-no', await settle(shell.Dialog.ask({ title: 'Probe question', message: 'Really?', kind: 'info' })));
    report('ask-yes', await settle(shell.Dialog.ask({ title: 'Probe question', message: 'Really?', kind: 'info' })));
  })();
})();
