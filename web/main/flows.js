// The play, install and repair flows, the launcher update notice, the
// diagnostics and the delayed anti-cheat start, under the names main.js calls
// at their places in the module load and the start-up sequence.
export {
  registerGameExitedListener,
  registerPatchingListeners,
  registerInstallButton as wireInstallButton,
  initLaunchButton,
  initInstallationService,
  autoPatchOnStartup,
  resetLaunchButton,
  checkForUpdates,
} from './play_install.js';
export { registerManifestProbeShortcut as registerDiagnosticsShortcut, startAutoDiagnostics, checkWhiteScreen } from './diagnostics.js';
export {
  initLauncherUpdater,
  addLauncherVersionIndicator as insertVersionIndicator,
  showLauncherVersion,
} from './update_notice.js';
export { startAntiCheat } from './anticheat_start.js';
