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
import { element } from './dom.js';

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

// The launcher settings record, one row per field in the record's key order:
// `page` the page-side name of a field the page renames; `fallback` the
// panel's value when the back end's record cannot be read; `unreadable` the
// silent game-file check's value then; `panel` how the panel's state gives
// the value to save; `backend` how the value is read back from a page-side
// record (fields without one keep theirs); `stored` the local-storage key the
// panel mirrors the field to and `mirror` the value it writes there.
const fromPage = (field) => (s) => (field.page ? (s[field.page] ?? s[field.key]) : s[field.key]);
const fields = [
  { key: 'language', fallback: () => defaults.language, unreadable: 'en', panel: () => 'en', stored: keys.language, mirror: () => 'en' },
  { key: 'architecture', fallback: () => defaults.architecture, panel: () => chosenArchitecture(), stored: keys.architecture },
  {
    key: 'game_path',
    page: 'gamePath',
    fallback: () => gameFolderDefault(),
    unreadable: '',
    panel: () => (el.gamePathInput ? el.gamePathInput.value : '') || gameFolderDefault(),
    backend: (s) => s.gamePath || s.game_path,
    stored: keys.gamePath,
  },
  {
    key: 'dev_mode',
    page: 'devMode',
    fallback: false,
    panel: () => (el.devModeToggle ? el.devModeToggle.checked : false),
    backend: (s) => (s.devMode !== undefined ? s.devMode : s.dev_mode),
    stored: keys.devMode,
  },
  {
    key: 'win10_mouse_fix',
    fallback: true,
    panel: () => (el.win10MouseFixToggle ? el.win10MouseFixToggle.checked : false),
    backend: (s) => s.win10_mouse_fix,
    stored: keys.win10MouseFix,
  },
  {
    key: 'background_preference',
    page: 'backgroundPreference',
    fallback: () => launcherConfig.backgroundPreference,
    panel: () => storageGet(keys.backgroundPreference) || 'video',
    backend: (s) => s.backgroundPreference || s.background_preference,
    stored: keys.backgroundPreference,
  },
  { key: 'auto_update', fallback: true, unreadable: true, panel: () => true, backend: (s) => (s.auto_update !== undefined ? s.auto_update : true) },
  { key: 'last_check', fallback: 0, unreadable: 0, panel: () => Date.now(), backend: (s) => s.last_check || 0 },
  { key: 'username', fallback: null, panel: () => null, backend: (s) => orNull(s.username) },
  { key: 'server_ip', fallback: null, panel: () => null, backend: (s) => orNull(s.server_ip) },
  { key: 'server_port', fallback: null, panel: () => null, backend: (s) => orNull(s.server_port) },
];

const orNull = (v) => (v === undefined ? null : v);
const valueOf = (v) => (typeof v === 'function' ? v() : v);

// The record of one column's values, in the table's order; rows without the column are left out.
function recordOf(column) {
  const record = {};
  for (const field of fields) if (column in field) record[field.key] = valueOf(field[column]);
  return record;
}

export const fallbackSettings = () => recordOf('fallback');

// What the silent game-file check works with when the settings cannot be read.
export const unreadableSettings = () => recordOf('unreadable');

export function toFrontendSettings(r) {
  const record = { ...r };
  for (const field of fields) if (field.page) record[field.page] = r[field.key];
  return record;
}

export function toBackendSettings(s) {
  const record = { ...s };
  for (const field of fields) if (field.backend) record[field.key] = field.backend(s);
  return record;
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
    for (const field of fields) {
      if (field.stored) storageSet(field.stored, field.mirror ? field.mirror() : fromPage(field)(r));
    }
  } catch {
    dravLog('localStorage not available, settings will not persist in browser', 'warning');
  }
}

export async function loadSettingsFromBackend(defaultFolder = Promise.resolve()) {
  try {
    dravLog('Loading launcher settings from backend');
    const record = await invoke('load_settings');
    applySettingsToUi(record);
    dravLog('Settings loaded successfully from backend');
    return record;
  } catch (e) {
    dravLog(`Error loading settings from backend: ${e}`, 'error');
    await defaultFolder;
    const fallback = fallbackSettings();
    applySettingsToUi(fallback);
    return fallback;
  }
}

// The architecture the panel shows chosen: the last active choice, 32-bit without one.
function chosenArchitecture() {
  const active = Array.from(el.architectureOptions ?? []).filter((o) => o.classList.contains('active'));
  return active.length ? active[active.length - 1].dataset.architecture : '32';
}

export const collectSettingsFromUi = () => recordOf('panel');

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
  const toast = element('div', 'save-notification');
  toast.append(element('i', 'fas fa-check-circle'), element('span', '', 'Settings saved successfully'));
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
  // Asked beside the settings, not before them: start-up keeps its order.
  const defaultFolder = loadDefaultGamePath();
  await loadSettingsFromBackend(defaultFolder);
  await defaultFolder;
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
