// The play, install and repair flows, the launcher update notice, the
// diagnostics and the delayed anti-cheat start. main.js calls each of these
// at its place in the module load and the start-up sequence; until the flows
// exist they do nothing.

// Module load, step 2: the game-exited listener.
export function registerGameExitedListener() {}

// Module load, step 3: the patching screen's progress listeners.
export function registerPatchingListeners() {}

// Module load, step 4: the Install or Repair button.
export function wireInstallButton() {}

// Module load, step 5: the diagnostics shortcut.
export function registerDiagnosticsShortcut() {}

// Called once the settings are in the panel and the panel is wired.
export function initLaunchButton() {}

// Part of initServices.
export function initInstallationService() {}

// Start-up step 8 (awaited).
export async function autoPatchOnStartup() {}

// Start-up steps 9, 12 (on settings_updated) and 18.
export function resetLaunchButton() {}

// The silent game-file check of the 300000 ms interval.
export async function checkForUpdates() {}

// Start-up step 11 (awaited).
export async function initLauncherUpdater() {}

// Start-up step 14.
export function startAutoDiagnostics() {}

// Start-up step 15: answers whether the page shows what it should.
export async function checkWhiteScreen() {
  return true;
}

// Start-up step 16.
export function insertVersionIndicator() {}

// Runs 8000 ms after the document has loaded.
export async function startAntiCheat() {}
