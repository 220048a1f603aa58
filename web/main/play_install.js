// PLAY, Install or Repair, the start-up repair and the silent game-file check.
// Everything runs on the page's one script thread; the flows interleave at
// each awaited call and coordinate only through the flags below and the two
// page-wide flags window.shouldShowPatchingUI / window.shouldShowInstallationUI.
import { launcherConfig, dravLog, invoke, listen } from './config.js';
import { collectSettingsFromUi, toBackendSettings, toggleSettingsPanel, unreadableSettings } from './settings_panel.js';
import { relaunchApplication } from './shell_extras.js';
import { element } from './dom.js';

let isGameLaunching = false;
let installationInProgress = false;
let installCancelled = false;
let lastPatchStatus = '';
let launchClickHandler = null;

const downloadState = {
  updateAvailable: false,
  filesToUpdate: [],
  totalUpdateSize: 0,
};

const PATCHING_FALLBACK_TEXT = 'Patching in progress...';

const byId = (id) => document.getElementById(id);
const launcherArea = () => document.querySelector('.launcher-container');
const playButtons = () => [byId('launchButton'), byId('actionLaunchButton')].filter(Boolean);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once what the page shows now has been drawn: after two animation
// frames, or after 100 ms where the view draws no frames (hidden).
const drawn = () =>
  Promise.race([
    new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
    sleep(100),
  ]);
const errorMessage = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

export function getDownloadState() {
  return downloadState;
}

export function setGameLaunching(value) {
  isGameLaunching = value;
  dravLog(`Setting isGameLaunching status to: ${value ? 'true' : 'false'}`);
}

// Both PLAY buttons (the visible one and the off-screen twin) share these states.
function setPlayButtons(text, launching) {
  for (const button of playButtons()) {
    button.textContent = text;
    button.classList.toggle('launching', launching);
  }
}

// The main PLAY button back to "PLAY" after a start-up repair or a failed start.
function resetPlayButtonAfterRun() {
  const button = byId('launchButton');
  if (!button) return;
  button.textContent = 'PLAY';
  button.classList.remove('launching', 'update-available');
  button.removeAttribute('style');
}

// --- Screens ---------------------------------------------------------------

export function showPatchProgress(text) {
  const splash = byId('patchingSplash');
  if (splash) {
    splash.style.display = 'flex';
    splash.style.flexDirection = 'column';
    splash.style.alignItems = 'center';
    splash.style.justifyContent = 'center';
  }
  const area = launcherArea();
  if (area) area.style.display = 'none';
  const status = byId('patchingSplashStatus');
  if (status) status.textContent = text || PATCHING_FALLBACK_TEXT;
  window.shouldShowPatchingUI = true;
  window.shouldShowInstallationUI = false;
}

export function updatePatchProgress(percent, text) {
  if (typeof percent === 'number' && !Number.isNaN(percent)) {
    const bar = byId('patchingSplashProgressBar');
    if (bar) bar.style.width = `${Math.min(100, Math.max(0, percent))}%`;
  }
  if (text !== undefined && text !== null) {
    const status = byId('patchingSplashStatus');
    if (status) status.textContent = text || PATCHING_FALLBACK_TEXT;
  }
}

export function hidePatchProgress() {
  const splash = byId('patchingSplash');
  if (splash) splash.style.display = 'none';
  const area = launcherArea();
  if (area) area.style.display = '';
  window.shouldShowPatchingUI = false;
}

export function updatePatchStatusMessage(text) {
  const shown = text || PATCHING_FALLBACK_TEXT;
  if (shown === lastPatchStatus) return;
  lastPatchStatus = shown;
  const status = byId('patchingSplashStatus');
  if (status) status.textContent = shown;
}

export function showInstallOverlay(text) {
  const overlay = byId('installOverlay');
  if (overlay) overlay.style.display = 'flex';
  const area = launcherArea();
  if (area) area.style.display = 'none';
  const fileName = byId('installFileName');
  if (fileName) fileName.textContent = text;
  window.shouldShowInstallationUI = true;
  window.shouldShowPatchingUI = false;
}

export function hideInstallOverlay() {
  const overlay = byId('installOverlay');
  if (overlay) overlay.style.display = 'none';
  const area = launcherArea();
  if (area) area.style.display = '';
  window.shouldShowInstallationUI = false;
}

// The update status block only ever shows "Up to date".
function setUpdateStatusUpToDate() {
  const container = byId('updateStatusContainer');
  if (!container) return;
  const badge = container.querySelector('.update-status-badge');
  const bar = container.querySelector('.update-progress-bar');
  const status = container.querySelector('.update-progress-status');
  if (!badge || !bar || !status) return;
  container.className = 'update-status-container up-to-date';
  badge.className = 'update-status-badge up-to-date';
  badge.replaceChildren(element('i', 'fas fa-check-circle'), document.createTextNode(' Up to date'));
  bar.className = 'update-progress-bar complete-animation';
  status.textContent = 'All files verified';
}

export function resetLaunchButton() {
  const button = byId('launchButton');
  if (button) {
    button.textContent = 'PLAY';
    button.classList.remove('update-available');
    button.removeAttribute('style');
  }
  setUpdateStatusUpToDate();
}

// --- PLAY ------------------------------------------------------------------

// Called once the settings are in the panel, so a click always collects them.
export function initLaunchButton() {
  dravLog('DEBUG: initLaunchButton called');
  const main = byId('launchButton');
  const action = byId('actionLaunchButton');
  dravLog(`DEBUG: Found buttons - main: ${Boolean(main)}, action: ${Boolean(action)}`);
  if (!main && !action) {
    dravLog('No launch buttons found!', 'error');
    return;
  }
  for (const button of [main, action]) {
    if (!button) continue;
    button.removeAttribute('style');
    button.classList.remove('update-available', 'launching');
    if (launchClickHandler) button.removeEventListener('click', launchClickHandler);
  }
  launchClickHandler = () => handleLaunchClick();
  if (main) {
    main.addEventListener('click', launchClickHandler);
    dravLog('Main launch button initialized with event listener');
  }
  if (action) {
    action.addEventListener('click', launchClickHandler);
    dravLog('Action launch button initialized with event listener');
  }
}

export async function handleLaunchClick() {
  dravLog('=== PLAY BUTTON CLICKED - handleLaunchClick called ===');
  dravLog('DEBUG: handleLaunchClick called');
  dravLog('[DEBUG] Play button clicked');
  if (isGameLaunching) {
    dravLog('[DEBUG] Game launch already in progress, ignoring click');
    return;
  }
  setGameLaunching(true);
  setPlayButtons('Launching...', true);
  try {
    const settings = await collectSettingsFromUi();
    const folder = settings.game_path;
    if (!folder) throw new Error('Game path not configured. Please set the game path in settings.');
    dravLog(`[DEBUG] Starting pre-launch verification and repair for: ${folder}`);
    setGameLaunching(false);
    setPlayButtons('PLAY', false);
    dravLog('[DEBUG] Showing splash screen for verification/repair...');
    showPatchProgress('Verifying game files...');
    dravLog('[DEBUG] Starting verification/repair with splash screen...');
    // Progress events are not shown here; install_complete hides the screen.
    await invoke('install_game', { installPath: folder });
    dravLog('[DEBUG] Verification/repair complete - launching game');
    await launchGameWithSettings();
  } catch (e) {
    dravLog(`[DEBUG] Error in launch button click handler: ${e}`, 'error');
    hidePatchProgress();
    setGameLaunching(false);
    setPlayButtons('PLAY', false);
  }
}

export async function launchGameWithSettings() {
  dravLog('=== launchGameWithSettings function called ===');
  dravLog('Launching game with selected settings');
  try {
    const settings = toBackendSettings(await collectSettingsFromUi());
    const button = byId('launchButton');
    if (button) {
      button.textContent = 'LAUNCHING...';
      button.classList.add('launching');
      button.removeAttribute('style');
    }
    const answer = await invoke('launch_game_with_settings', { settings });
    // The answer is a JSON text; nothing reads it beyond this point.
    try {
      JSON.parse(answer);
    } catch {
      // Not JSON: the text itself counts as the started command.
    }
  } catch (e) {
    dravLog(`Error launching game: ${e}`, 'error');
    resetPlayButtonAfterRun();
    setGameLaunching(false);
    dravLog('Game launch lock released due to error', 'warning');
    showLaunchErrorDialog(e);
  }
}

// First match wins; the tests are case-sensitive on purpose.
const LAUNCH_ERRORS = [
  {
    matches: (t) => t.includes('invalid') && t.includes('path'),
    title: 'Invalid game installation path',
    details:
      'Please check your game path in the settings panel. The specified directory does not contain a valid ZEPH installation.',
  },
  {
    matches: (t) => t.includes('not found') && t.includes('zeph.bin'),
    title: 'Game executable not found',
    details:
      'The ZEPH executable (zeph.bin) could not be found in the specified directory. Make sure your game is properly installed.',
  },
  {
    matches: (t) => t.includes('permission'),
    title: 'Permission denied',
    details:
      "The launcher doesn't have sufficient permissions to launch the game. Try running the launcher as administrator.",
  },
];

export function launchErrorText(error) {
  const text = String(error);
  const row = LAUNCH_ERRORS.find((r) => r.matches(text));
  return row
    ? { title: row.title, details: row.details }
    : { title: 'An unknown error occurred when launching the game.', details: text };
}

const ERROR_DIALOG_STYLE = `
.error-dialog { position: fixed; inset: 0; background: rgba(0,0,0,0.8); z-index: 10000;
  display: flex; align-items: center; justify-content: center; animation: errorDialogFadeIn 0.3s ease-out; }
@keyframes errorDialogFadeIn { from { opacity: 0; } to { opacity: 1; } }
.error-dialog-content { width: 500px; background: #1e1e1e; border-radius: 8px; overflow: hidden;
  box-shadow: 0 0 20px rgba(255,0,0,0.3); }
.error-header { background: #ff4656; color: #fff; padding: 15px 20px; display: flex; align-items: center; gap: 10px; }
.error-header .error-icon { font-size: 24px; }
.error-header h3 { font-size: 18px; margin: 0; flex: 1; }
.error-close { font-size: 18px; opacity: 0.8; cursor: pointer; }
.error-close:hover { opacity: 1; }
.error-body { padding: 20px; color: #fff; }
.error-title { font-size: 18px; font-weight: bold; color: #ff4656; margin-bottom: 10px; }
.error-details { font-size: 14px; line-height: 1.6; color: #cccccc; }
.error-actions { display: flex; justify-content: flex-end; gap: 10px; padding: 0 20px 20px; }
.error-actions button { color: #fff; font-weight: bold; padding: 8px 16px; border: none; border-radius: 4px; cursor: pointer; }
.error-settings-btn { background: #ff4656; }
.error-settings-btn:hover { background: #ff2a3d; }
.error-close-btn { background: #333333; }
.error-close-btn:hover { background: #444444; }
`;

export function showLaunchErrorDialog(error) {
  const { title, details } = launchErrorText(error);
  const style = element('style');
  style.textContent = ERROR_DIALOG_STYLE;
  const dialog = element('div', 'error-dialog');
  const content = element('div', 'error-dialog-content');
  const header = element('div', 'error-header');
  const closeIcon = element('i', 'fas fa-times error-close');
  header.append(element('i', 'fas fa-exclamation-triangle error-icon'), element('h3', '', 'Launch Error'), closeIcon);
  const body = element('div', 'error-body');
  body.append(element('div', 'error-title', title), element('div', 'error-details', details));
  const actions = element('div', 'error-actions');
  const settingsButton = element('button', 'error-settings-btn', 'Open Settings');
  const closeButton = element('button', 'error-close-btn', 'Close');
  actions.append(settingsButton, closeButton);
  content.append(header, body, actions);
  dialog.append(content);

  const remove = () => {
    dialog.remove();
    style.remove();
  };
  closeIcon.addEventListener('click', remove);
  closeButton.addEventListener('click', remove);
  settingsButton.addEventListener('click', () => {
    remove();
    toggleSettingsPanel();
  });
  document.head.append(style);
  document.body.append(dialog);
  return dialog;
}

export function onLaunchComplete(updateAvailable) {
  setGameLaunching(false);
  const button = byId('launchButton');
  if (!button) {
    dravLog('onLaunchComplete: Could not find launchButton element to re-enable!', 'error');
    return;
  }
  dravLog(`onLaunchComplete: Found button. Current state: disabled=${button.disabled}, text='${button.textContent}'`);
  button.textContent = updateAvailable ? 'Update & Play' : 'Play';
  button.classList.remove('launching');
  button.removeAttribute('style');
  void button.offsetHeight; // force the repaint of the new state
  dravLog(`onLaunchComplete: Button state after reset: disabled=${button.disabled}, text='${button.textContent}'`);
}

export function registerGameExitedListener() {
  listen('game-exited', () => {
    dravLog('Game process exited. Attempting to reset play button.');
    try {
      let updateAvailable = false;
      try {
        updateAvailable = Boolean(getDownloadState().updateAvailable);
      } catch (e) {
        dravLog(`Error getting download state in game-exited listener: ${e}`, 'error');
      }
      onLaunchComplete(updateAvailable);
      setGameLaunching(false);
    } catch (e) {
      dravLog(`Error executing onLaunchComplete from game-exited listener: ${e}`, 'error');
    }
  }).catch((e) => dravLog(`Error setting up game-exited listener: ${e}`, 'error'));
}

// The patching screen's own listeners; the patch_* events come from no back end
// today but are honoured while the screen is meant to be shown.
export function registerPatchingListeners() {
  const whilePatching = (handler) => (event) => {
    if (window.shouldShowPatchingUI) handler(event ? event.payload : undefined);
  };
  const report = (name) => (e) => dravLog(`Error setting up ${name} listener: ${e}`, 'error');
  listen('patch_percent', whilePatching((p) => updatePatchProgress(typeof p === 'number' ? p : 0))).catch(report('patch_percent'));
  listen('patch_progress', whilePatching((t) => updatePatchStatusMessage(t ?? ''))).catch(report('patch_progress'));
  listen('patching_complete', whilePatching(() => hidePatchProgress())).catch(report('patching_complete'));
  listen('install_complete', whilePatching(() => hidePatchProgress())).catch(report('install_complete'));
}

// --- Install or Repair ---------------------------------------------------------

export function registerInstallButton() {
  const button = byId('main-install-game-button');
  if (button) button.addEventListener('click', () => onInstallOrRepairClick());
}

export async function onInstallOrRepairClick() {
  let folder;
  try {
    folder = await invoke('select_game_folder');
  } catch {
    return; // the player cancelled the folder dialog: nothing to say
  }
  if (!folder) {
    alert('You must select a folder to install the game.');
    return;
  }
  try {
    const settings = await invoke('load_settings');
    settings.game_path = folder;
    await invoke('save_settings', { settings });
    const input = byId('game-path-input');
    if (input) input.value = folder;
  } catch {
    return; // the settings could not be stored: the installation does not start
  }
  await startInstallation(folder);
}

export async function startInstallation(folder) {
  if (installationInProgress) {
    dravLog('Installation already in progress', 'warning');
    return;
  }
  installationInProgress = true;
  installCancelled = false;
  showInstallOverlay('Preparing installation...');
  try {
    // The overlay first: a short install would otherwise end before it is ever drawn.
    await drawn();
    // Success is finished by the install_complete listener.
    await invoke('install_game', { installPath: folder });
  } catch (e) {
    const m = errorMessage(e);
    dravLog(`Installation failed: ${m}`, 'error');
    const fileName = byId('installFileName');
    if (fileName) {
      fileName.textContent = `Installation failed: ${m}`;
      fileName.style.color = '#ff4444';
    }
    setTimeout(() => {
      hideInstallOverlay();
      installationInProgress = false;
    }, 5000);
  }
}

const installOverlayOwnsEvents = () => !installCancelled && window.shouldShowInstallationUI;

export function initInstallationService() {
  dravLog('Initializing installation service');
  const report = (name) => (e) => dravLog(`Error setting up ${name} listener: ${e}`, 'error');
  listen('install_percent', (event) => {
    if (!installOverlayOwnsEvents()) return;
    const p = event.payload;
    const bar = byId('installProgressBar');
    if (bar) bar.style.width = `${p}%`;
    const percentage = byId('installPercentage');
    if (percentage) percentage.textContent = `${p}%`;
  }).catch(report('install_percent'));
  listen('install_progress', (event) => {
    if (!installOverlayOwnsEvents()) return;
    const fileName = byId('installFileName');
    if (fileName) fileName.textContent = event.payload;
  }).catch(report('install_progress'));
  // Every successful install_game ends here, whichever flow started it.
  listen('install_complete', async () => {
    if (installCancelled) return;
    hideInstallOverlay();
    installationInProgress = false;
    dravLog('Game installation completed successfully!', 'success');
    resetLaunchButton();
    await checkForUpdates(true);
    resetLaunchButton();
    try {
      await relaunchApplication();
    } catch {
      // The application context refuses the relaunch: the launcher keeps running.
    }
  }).catch(report('install_complete'));

  const cancel = byId('cancelInstallButton');
  if (cancel) {
    cancel.addEventListener('click', () => {
      // No command is sent: the back end runs on and its events are ignored.
      installCancelled = true;
      installationInProgress = false;
      hideInstallOverlay();
      dravLog('Installation cancelled by user', 'warning');
    });
  }
}

// --- Start-up repair -------------------------------------------------------

export async function autoPatchOnStartup() {
  const started = '=== AUTO-PATCH ON STARTUP STARTED ===';
  console.log(started);
  dravLog(started);
  try {
    const settings = await invoke('load_settings');
    dravLog(`Auto-patch: Game path is: ${settings.game_path}`);
    if (!settings.game_path) {
      dravLog('Auto-patch: No game path configured, skipping auto-patch', 'warning');
      return;
    }
    if (!settings.auto_update) {
      dravLog('Auto-patch: Auto-update is disabled in settings, skipping auto-patch');
      return;
    }
    dravLog('Auto-patch: Starting file verification and patching process...');
    showPatchProgress('Checking for missing or corrupted files...');
    dravLog('Auto-patch: Starting unified install/repair process...');
    let percent = 10;
    let status = 'Downloading manifest and checking files...';
    updatePatchProgress(percent, status);

    const mine = () => window.shouldShowPatchingUI && !window.shouldShowInstallationUI;
    const stopProgress = await listen('install_progress', (event) => {
      if (!mine() || typeof event.payload !== 'string' || event.payload === '') return;
      status = event.payload;
      updatePatchProgress(percent, status);
    });
    const stopPercent = await listen('install_percent', (event) => {
      if (!mine() || typeof event.payload !== 'number') return;
      percent = event.payload;
      updatePatchProgress(percent, status);
    });
    try {
      await invoke('install_game', { installPath: settings.game_path });
      dravLog('Auto-patch: Install/repair process completed successfully', 'success');
      updatePatchProgress(100, 'All files verified and repaired!');
      await sleep(2000);
    } finally {
      for (const stop of [stopProgress, stopPercent]) {
        Promise.resolve(stop()).catch((e) => console.error('Failed to remove auto-patch listener:', e));
      }
      window.shouldShowPatchingUI = false;
    }
    hidePatchProgress();
    resetPlayButtonAfterRun();
    dravLog('Auto-patch: Reset launch button state to normal');
  } catch (e) {
    const m = errorMessage(e);
    dravLog(`Auto-patch failed: ${m}`, 'error');
    console.error('Auto-patch error details:', e);
    try {
      hidePatchProgress();
    } catch (hideError) {
      console.error('Failed to hide patch progress:', hideError);
    }
    resetPlayButtonAfterRun();
    dravLog('Auto-patch: Reset launch button state after error');
    if (m.includes('Failed to download manifest') || m.includes('HTTP request failed')) {
      dravLog(
        'Auto-patch failed to download manifest - check your internet connection. You can manually repair by clicking Install Game.',
        'warning',
      );
    } else {
      dravLog('Auto-patch failed, but launcher will continue. You can manually repair by clicking Install Game.', 'warning');
    }
  }
  const finished = '=== AUTO-PATCH ON STARTUP FINISHED ===';
  console.log(finished);
  dravLog(finished);
}

// --- Silent game-file check ------------------------------------------------

async function loadSettingsOrDefaults() {
  try {
    return await invoke('load_settings');
  } catch (e) {
    dravLog(`Error loading settings: ${e}`, 'error');
    return unreadableSettings();
  }
}

// Only fills downloadState; nothing is shown. Answers the check's result or null.
export async function checkForUpdates(silent = true) {
  try {
    dravLog(`=== checkForUpdates called (silent: ${silent}) ===`);
    dravLog(`checkForUpdates: Update system enabled: ${launcherConfig.system.enableUpdates}`);
    dravLog('Checking for updates...');
    dravLog('checkForUpdates: Loading launcher settings...');
    const settings = await loadSettingsOrDefaults();
    dravLog(`checkForUpdates: Game path loaded: ${settings.game_path}`);
    if (!settings.game_path) {
      dravLog('checkForUpdates: No game path configured', 'warning');
      return null;
    }
    dravLog(`checkForUpdates: Calling check_manifest_for_updates with path: ${settings.game_path}`);
    const result = await invoke('check_manifest_for_updates', { gamePath: settings.game_path });
    const files = result.files_to_update;
    dravLog('checkForUpdates: Backend returned result:');
    dravLog(`  - needs_update: ${result.needs_update}`);
    dravLog(`  - files_to_update count: ${files.length}`);
    dravLog(`  - total_update_size: ${result.total_update_size}`);
    downloadState.updateAvailable = result.needs_update;
    downloadState.filesToUpdate = files.map((f) => ({
      file_path: f.path,
      name: f.name,
      path: f.path,
      version: f.version,
      size: f.size,
      hash: f.hash,
    }));
    downloadState.totalUpdateSize = result.total_update_size;
    return result;
  } catch {
    return null; // a failed check leaves downloadState as it was
  }
}
