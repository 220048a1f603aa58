// The settings panel: loads the launcher settings into the panel, mirrors
// them into local storage, converts between the back end's field names and
// the page's, picks and checks a folder, and saves.
import {
  launcherConfig,
  dravLog,
  invoke,
  emit,
  shell,
  storageGet,
  storageSet,
  gameFolderDefault,
  loadDefaultGamePath,
} from './config.js';

const keys = launcherConfig.storageKeys;
const defaults = launcherConfig.defaults;

// Looked up once when the module loads (lookupSettingsElements).
const el = {};

export function lookupSettingsElements() {
  el.settingsButton = document.getElementById('settings-button');
  el.overlay = document.getElementById('settings-panel-overlay');
  el.closeButton = document.getElementById('close-settings');
  el.saveButton = document.getElementById('save-settings');
  el.languageOptions = document.querySelectorAll('.language-option');
  el.architectureOptions = document.querySelectorAll('.architecture-option');
  el.gamePathInput = document.getElementById('game-path-input');
  el.browseButton = document.getElementById('browse-button');
  el.devModeToggle = document.getElementById('dev-mode-toggle');
  el.win10MouseFixToggle = document.getElementById('win10-mouse-fix-toggle');
}

export function fallbackSettings() {
  return {
    language: defaults.language,
    architecture: defaults.architecture,
    game_path: gameFolderDefault(),
    dev_mode: false,
    win10_mouse_fix: true,
    background_preference: launcherConfig.backgroundPreference,
    auto_update: true,
    last_check: 0,
    username: null,
    server_ip: null,
    server_port: null,
  };
}

export function toFrontendSettings(r) {
  return { ...r, gamePath: r.game_path, devMode: r.dev_mode, backgroundPreference: r.background_preference };
}

const orNull = (v) => (v === undefined ? null : v);

export function toBackendSettings(s) {
  return {
    ...s,
    game_path: s.gamePath || s.game_path,
    dev_mode: s.devMode !== undefined ? s.devMode : s.dev_mode,
    win10_mouse_fix: s.win10_mouse_fix,
    background_preference: s.backgroundPreference || s.background_preference,
    auto_update: s.auto_update !== undefined ? s.auto_update : true,
    last_check: s.last_check || 0,
    username: orNull(s.username),
    server_ip: orNull(s.server_ip),
    server_port: orNull(s.server_port),
  };
}

// The choices a player can pick: the hidden, disabled 64-bit one is not.
const selectable = (option) => !option.classList.contains('disabled') && option.style.display !== 'none';

function markOnly(options, isChosen) {
  for (const option of options ?? []) option.classList.toggle('active', isChosen(option));
}

export function applySettingsToUi(record) {
  const r = 'gamePath' in record ? record : toFrontendSettings(record);
  markOnly(el.languageOptions, (o) => o.dataset.language === 'en');
  markOnly(el.architectureOptions, (o) => selectable(o) && o.dataset.architecture === r.architecture);
  const folder = r.gamePath ?? r.game_path;
  if (el.gamePathInput) el.gamePathInput.value = folder ?? '';
  if (el.win10MouseFixToggle && 'win10_mouse_fix' in r) el.win10MouseFixToggle.checked = Boolean(r.win10_mouse_fix);
  try {
    storageSet(keys.language, 'en');
    storageSet(keys.architecture, r.architecture);
    storageSet(keys.gamePath, folder);
    storageSet(keys.devMode, String(r.devMode ?? r.dev_mode));
    storageSet(keys.win10MouseFix, String(r.win10_mouse_fix));
    storageSet(keys.backgroundPreference, r.backgroundPreference ?? r.background_preference);
  } catch {
    dravLog('localStorage not available, settings will not persist in browser', 'warning');
  }
}

export async function loadSettingsFromBackend() {
  try {
    dravLog('Loading launcher settings from backend');
    const record = await invoke('load_settings');
    applySettingsToUi(record);
    dravLog('Settings loaded successfully from backend');
    return record;
  } catch (e) {
    dravLog(`Error loading settings from backend: ${e}`, 'error');
    const fallback = fallbackSettings();
    applySettingsToUi(fallback);
    return fallback;
  }
}

export function collectSettingsFromUi() {
  const active = Array.from(el.architectureOptions ?? []).filter((o) => o.classList.contains('active'));
  const folder = el.gamePathInput ? el.gamePathInput.value : '';
  return {
    language: 'en',
    architecture: active.length ? active[active.length - 1].dataset.architecture : '32',
    game_path: folder || gameFolderDefault(),
    dev_mode: el.devModeToggle ? el.devModeToggle.checked : false,
    win10_mouse_fix: el.win10MouseFixToggle ? el.win10MouseFixToggle.checked : false,
    background_preference: storageGet(keys.backgroundPreference) || 'video',
    auto_update: true,
    last_check: Date.now(),
    username: null,
    server_ip: null,
    server_port: null,
  };
}

export function toggleSettingsPanel() {
  el.overlay?.classList.toggle('active');
}

export function closeSettingsPanel() {
  el.overlay?.classList.remove('active');
}

const isShown = (node) => node && node.style.display !== 'none' && getComputedStyle(node).display !== 'none';

function initSettingsEvents() {
  el.settingsButton?.addEventListener('click', toggleSettingsPanel);
  el.closeButton?.addEventListener('click', closeSettingsPanel);
  el.overlay?.addEventListener('click', (e) => {
    if (e.target === el.overlay) closeSettingsPanel();
  });
  for (const option of el.languageOptions ?? []) {
    option.addEventListener('click', () => markOnly(el.languageOptions, (o) => o === option));
  }
  for (const option of el.architectureOptions ?? []) {
    if (!selectable(option)) continue;
    option.addEventListener('click', () => markOnly(el.architectureOptions, (o) => o === option));
  }
  el.browseButton?.addEventListener('click', () => {
    browseGameFolder(isShown(document.getElementById('install-game-button')));
  });
  el.saveButton?.addEventListener('click', () => saveSettingsToBackend());
}

export async function browseGameFolder(skipCheck = false) {
  try {
    dravLog('Opening folder selection dialog');
    const folder = await invoke('select_game_folder');
    if (!folder) {
      dravLog('Folder selection cancelled');
      return;
    }
    dravLog(`Selected folder: ${folder}`);
    if (!skipCheck) {
      const valid = await invoke('verify_game_path', { path: folder });
      if (!valid) {
        dravLog('Selected path does not appear to be a valid ZEPH installation', 'warning');
        let useAnyway;
        try {
          useAnyway = await invoke('ask_confirmation', {
            message: 'The selected folder does not appear to be a valid ZEPH installation. Use it anyway?',
            title: 'Invalid Game Path',
          });
        } catch {
          await shell.message('The selected folder does not appear to be a valid ZEPH installation.', 'Invalid Game Path', 'warning');
          return;
        }
        if (!useAnyway) return;
      }
    }
    if (el.gamePathInput) el.gamePathInput.value = folder;
  } catch (e) {
    dravLog(`Error browsing for game folder: ${e}`, 'error');
    await shell.message('Error selecting game folder', 'Folder Selection Error', 'error').catch(() => {});
  }
}

async function writeSaveAttemptCopy(text) {
  try {
    const folder = await shell.appLogDir();
    const path = folder + 'settings_save_attempt.log';
    await shell.writeTextFile(path, text);
    dravLog(`Settings data logged to: ${path}`);
  } catch (e) {
    dravLog(`Failed to write settings log file: ${e}`, 'error');
  }
}

export function showSaveNotification() {
  const toast = document.createElement('div');
  toast.className = 'save-notification';
  const icon = document.createElement('i');
  icon.className = 'fas fa-check-circle';
  const text = document.createElement('span');
  text.textContent = 'Settings saved successfully';
  toast.append(icon, text);
  document.body.appendChild(toast);
  setTimeout(() => toast.classList.add('show'), 100);
  setTimeout(() => {
    toast.classList.remove('show');
    setTimeout(() => toast.remove(), 300);
  }, 3000);
}

export async function saveSettingsToBackend() {
  dravLog('Saving launcher settings to backend');
  try {
    const record = toBackendSettings(collectSettingsFromUi());
    const text = JSON.stringify(record, null, 2);
    dravLog(`Attempting to save settings (console): ${text}`);
    await writeSaveAttemptCopy(text);
    await invoke('save_settings', { settings: record });
    await emit('settings_updated');
    dravLog('Settings saved successfully to backend', 'success');
    showSaveNotification();
    closeSettingsPanel();
  } catch (e) {
    dravLog(`Error saving settings to backend: ${e}`, 'error');
    await shell.message('Error saving settings', 'Settings Error', 'error').catch(() => {});
  }
}

// Loads the settings into the panel and wires it; onWired runs right after
// the wiring (the PLAY buttons). Started without waiting by initServices.
export async function initSettingsService({ onWired } = {}) {
  dravLog('DEBUG: initSettingsService called');
  dravLog('Initializing settings service');
  await loadDefaultGamePath();
  await loadSettingsFromBackend();
  try {
    if (el.gamePathInput && !el.gamePathInput.value) {
      try {
        const desktop = await shell.desktopDir();
        el.gamePathInput.value = String(desktop).replace(/\\$/, '') + '\\Orvanth';
      } catch (e) {
        dravLog(`Could not get Desktop path: ${e}`, 'warning');
      }
    }
    initSettingsEvents();
    onWired?.();
  } catch (e) {
    dravLog(`Error initializing settings: ${e}`, 'error');
  }
}
