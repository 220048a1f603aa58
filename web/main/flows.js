// The play, install and repair flows, the launcher update notice, the
// diagnostics and the delayed anti-cheat start, which main.js calls at their
// places in the module load and the start-up sequence.
export {
  registerGameExitedListener,
  registerPatchingListeners,
  registerInstallButton,
  initLaunchButton,
  initInstallationService,
  autoPatchOnStartup,
  resetLaunchButton,
  checkForUpdates,
} from './play_install.js';
export { registerManifestProbeShortcut, startAutoDiagnostics, checkWhiteScreen } from './diagnostics.js';
export { initLauncherUpdater, addLauncherVersionIndicator, showLauncherVersion } from './update_notice.js';
export { startAntiCheat } from './anticheat_start.js';
