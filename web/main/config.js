// What the whole main page script shares: the configuration, the page log,
// the bridges to the shell and the local-storage keys.
// Build settings arrive at bundle time as __HML_BUILD__ (web/build.mjs).
import {
  invoke as shellInvoke,
  listen as shellListen,
  once as shellOnce,
  emit as shellEmit,
  module as shellModule,
} from '/assets/invoke-7Rk2pQxe.js';

export const buildSettings = Object.freeze({ ...__HML_BUILD__ });

export const launcherConfig = Object.freeze({
  system: Object.freeze({
    enableUpdates: true,
    devMode: false,
    forceClientUpToDate: false,
    showDebugModal: false,
  }),
  checkInterval: 300000,
  serverCheckInterval: 30000,
  server: Object.freeze({
    ip: buildSettings.defaultServerIp,
    port: 2106,
    loginPort: 2106,
  }),
  backgroundPreference: 'video',
  storageKeys: Object.freeze({
    backgroundPreference: 'drav_background_preference_84',
    language: 'drav_language_preference_84',
    architecture: 'drav_architecture_preference_84',
    gamePath: 'drav_game_path_84',
    devMode: 'drav_developer_mode_84',
    win10MouseFix: 'drav_win10_mouse_fix_84',
  }),
  defaults: Object.freeze({
    language: 'en',
    architecture: '32',
  }),
});

// The game folder while the player has chosen none. The back end names it
// (a folder of the player's own); empty until it has answered.
let defaultGamePath = '';
export const gameFolderDefault = () => defaultGamePath;

export async function loadDefaultGamePath() {
  try {
    defaultGamePath = String(await invoke('get_default_game_path'));
  } catch (e) {
    dravLog(`Could not get the default game folder: ${e}`, 'warning');
  }
  return defaultGamePath;
}

// The launcher's own version text, as the shell's context carries it (the
// build's version): asked once, shared by every text that shows it.
let versionAnswer = null;
export function launcherVersion() {
  versionAnswer ??= shellModule('App')
    .getVersion({})
    .then((v) => String(v));
  return versionAnswer;
}

// The three status-bar links.
export const siteLinks = Object.freeze({
  Website: buildSettings.contentHost + '/',
  Shop: buildSettings.contentHost + '/gamestore',
  Discord: buildSettings.communityInvite,
});

const levelStyles = {
  info: 'color: #3498db',
  success: 'color: #2ecc71',
  error: 'color: #e74c3c',
  warning: 'color: #f39c12',
};

// The page log: the web view's console only, with the local time of day.
export function dravLog(message, level = 'info') {
  const line = `%c[Orvanth ${new Date().toLocaleTimeString()}] ${message}`;
  console.log(line, levelStyles[level] ?? '');
}

// Command and event bridges. Rejections carry the command's error text.
export const invoke = (command, args = {}) => shellInvoke(command, args);
export const listen = (event, handler) => shellListen(event, handler);
export const once = (event, handler) => shellOnce(event, handler);
export const emit = (event, payload) => shellEmit(event, payload);

// The shell's own operations the page uses, by role. A module the page
// script interface does not offer (paths, processes) rejects like a command.
export const shell = {
  message: (message, title, kind) => shellModule('Dialog').message({ message, title, kind }),
  openLink: (link) => shellModule('Shell').open({ path: link }),
  desktopDir: () => shellModule('Path').desktopDir({}),
  appLogDir: () => shellModule('Path').appLogDir({}),
  writeTextFile: (path, contents) => shellModule('Fs').writeTextFile({ path, contents }),
};

// Local storage that may be missing or refuse writes.
export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  window.localStorage.setItem(key, String(value));
}
