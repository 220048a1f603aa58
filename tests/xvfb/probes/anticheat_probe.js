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
    // After the first cycle: the monitor runs and says so. The ended process
    // stays in the table until its parent, the scenario, reaps it, so the listing is
    // asked again until it is gone.
    let afterCycle = false;
    await shell.event.listen('cheat-terminated', async () => {
      if (afterCycle) return;
      afterCycle = true;
      report('scan-after', await settle(shell.invoke('force_anticheat_scan')));
      for (;;) {
        const listed = await settle(shell.invoke('list_running_processes'));
        if (!listed.ok || listed.value === 'No relevant processes found') {
          report('processes-after', listed);
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    });
    report('debug-before', await settle(shell.invoke('debug_anticheat_status')));
    report('init', await settle(shell.invoke('initialize_anticheat', { gamePath: '/nonexistent' })));
    report('scan-in-delay', await settle(shell.invoke('force_anticheat_scan')));
    report('status', await settle(shell.invoke('get_anticheat_status')));
  })();
})();
