// Injected by the test build into every app page: the main page starts the
// anti-cheat monitor through the bridge and reports the monitor's events and
// command answers as "HMLTEST <page> <check> <outcome>" console lines.
(() => {
  const page = location.pathname;
  const report = (check, outcome) => console.log('HMLTEST ' + page + ' ' + check + ' ' + JSON.stringify(outcome));
  const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }));
  const shell = window.__HML__;
  if (!shell || page !== '/index.html') return;

  (async () => {
    for (const name of ['cheat-detected', 'cheat-terminated', 'cheat-termination-failed']) {
      await shell.event.listen(name, (e) => report(name, e.payload));
    }
    report('debug-before', await settle(shell.invoke('debug_anticheat_status')));
    report('init', await settle(shell.invoke('initialize_anticheat', { gamePath: '/nonexistent' })));
    report('scan-in-delay', await settle(shell.invoke('force_anticheat_scan')));
    report('status', await settle(shell.invoke('get_anticheat_status')));
    // After the first cycle: the monitor runs and says so.
    setTimeout(async () => {
      report('scan-after', await settle(shell.invoke('force_anticheat_scan')));
      report('processes-after', await settle(shell.invoke('list_running_processes')));
    }, 6000);
  })();
})();
