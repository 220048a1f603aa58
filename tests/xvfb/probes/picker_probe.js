// Injected by the test build into the main page, after probe_part.js: opens
// the game-folder picker twice and shows that other calls are answered while a
// picker is open.
(() => {
  if (!hmlProbe.onMainPage) return;
  const { shell, report, settle } = hmlProbe;
  (async () => {
    // After the hand-over, so showing `main` does not take the dialog's focus.
    await hmlProbe.shown();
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
