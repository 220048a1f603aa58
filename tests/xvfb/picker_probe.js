// Injected by the test build into the main page: opens the game-folder picker
// twice and shows that other calls are answered while a picker is open.
(() => {
  if (location.pathname !== '/index.html' || !window.__HML__) return;
  const shell = window.__HML__;
  const report = (check, outcome) => console.log('HMLTEST ' + check + ' ' + JSON.stringify(outcome));
  const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }));
  (async () => {
    // After the hand-over, so showing `main` does not take the dialog's focus.
    await new Promise((r) => setTimeout(r, 5000));
    for (const round of ['first', 'second']) {
      const picked = settle(shell.invoke('select_game_folder'));
      report(round + '-opened', true);
      // The picker blocks only its own task: these are answered meanwhile.
      await new Promise((r) => setTimeout(r, 300));
      report(round + '-meanwhile-app', await settle(shell.App.getName()));
      report(round + '-meanwhile-command', await settle(shell.invoke('check_file_exists', { path: '/' })));
      report(round + '-picked', await picked);
    }
  })();
})();
