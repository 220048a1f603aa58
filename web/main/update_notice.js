// The launcher's own version block and the launcher update notice. The shell's
// updater runs in its own-dialog mode: a check request makes it ask the player
// itself, and the page's notice appears only for an update-available event.
import { buildSettings, dravLog, listen, once, emit, launcherVersion } from './config.js';
import { relaunchApplication, updaterEvents } from './shell_extras.js';
import { element } from './dom.js';

const FIRST_CHECK_DELAY_MS = 10000;
const CHECK_INTERVAL_MS = 1800000;

// Settles on the update-available event or on an "UPTODATE" / error status;
// other statuses are ignored, so without either the check stays pending.
async function checkUpdate() {
  let settle;
  const outcome = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  await once(updaterEvents.updateAvailable, (event) => settle.resolve({ manifest: event.payload, shouldUpdate: true }));
  const stopStatus = await listen(updaterEvents.status, (event) => {
    const payload = event.payload || {};
    if (payload.error) settle.reject(payload.error);
    else if (payload.status === 'UPTODATE') settle.resolve({ shouldUpdate: false });
  });
  try {
    await emit(updaterEvents.check, null);
    return await outcome;
  } finally {
    stopStatus();
  }
}

async function installUpdate() {
  let settle;
  const outcome = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  const stopStatus = await listen(updaterEvents.status, (event) => {
    const payload = event.payload || {};
    if (payload.error) settle.reject(payload.error);
    else if (payload.status === 'DONE') settle.resolve();
  });
  try {
    await emit(updaterEvents.install, null);
    await outcome;
  } finally {
    stopStatus();
  }
}

export async function checkForLauncherUpdate() {
  dravLog('Checking for launcher updates...');
  const current = await launcherVersion().catch(() => '');
  // Informational only: the updater uses the endpoint of its own configuration.
  dravLog(`Update endpoint will be: ${buildSettings.serviceHost}/launcher-updates/windows-x86_64/${current}/update.json`);
  try {
    const answer = await checkUpdate();
    if (answer.shouldUpdate) {
      const manifest = answer.manifest || {};
      dravLog(`Launcher update available: ${manifest.version}`);
      return {
        available: true,
        currentVersion: current,
        latestVersion: manifest.version,
        body: manifest.body,
        date: manifest.date,
      };
    }
    dravLog('Launcher is up to date');
    return { available: false, currentVersion: current };
  } catch (e) {
    dravLog(`Failed to check for launcher updates: ${e}`, 'error');
    return { available: false, currentVersion: current };
  }
}

async function checkAndNotify() {
  const answer = await checkForLauncherUpdate();
  if (answer.available) showUpdateNotification(answer);
}

export async function initLauncherUpdater() {
  dravLog('Initializing launcher updater...');
  try {
    // Outstanding checks are never cancelled: a later tick starts another one beside them.
    setTimeout(checkAndNotify, FIRST_CHECK_DELAY_MS);
    setInterval(checkAndNotify, CHECK_INTERVAL_MS);
    dravLog('Launcher updater initialized successfully', 'success');
  } catch (e) {
    dravLog(`Failed to initialize launcher updater: ${e}`, 'error');
  }
}

const NOTICE_STYLE = `
.update-notification { position: fixed; top: 20px; right: 20px; background: linear-gradient(135deg, #667eea 0%, #764ba2 100%);
  color: white; padding: 20px; border-radius: 10px; box-shadow: 0 4px 20px rgba(0,0,0,0.3); z-index: 10000;
  max-width: 400px; animation: updateNoticeSlideIn 0.3s ease-out; }
@keyframes updateNoticeSlideIn { from { transform: translateX(100%); opacity: 0; } to { transform: translateX(0); opacity: 1; } }
.update-notification h3 { margin: 0 0 10px 0; font-size: 18px; }
.update-notification p { margin: 5px 0; font-size: 14px; }
.update-notification .update-notes { background: rgba(255,255,255,0.1); padding: 10px; border-radius: 5px; font-size: 13px; }
.update-notification .update-buttons { margin-top: 15px; display: flex; gap: 10px; }
.update-notification .btn { padding: 8px 16px; border: none; border-radius: 5px; font-size: 14px; cursor: pointer; }
.update-notification .btn-primary { background: #4CAF50; color: white; }
.update-notification .btn-primary:hover { background: #45a049; }
.update-notification .btn-secondary { background: rgba(255,255,255,0.2); color: white; }
.update-notification .btn-secondary:hover { background: rgba(255,255,255,0.3); }
.update-notification #update-status { margin-top: 10px; padding: 10px; background: rgba(255,255,255,0.1);
  border-radius: 5px; text-align: center; }
`;

// Every call adds one more notice with its own buttons, also beside an older one.
export function showUpdateNotification(answer) {
  if (!answer || !answer.available) return null;
  const notice = element('div', 'update-notification');
  notice.id = 'launcher-update-notification';
  const version = element('p');
  version.append(element('strong', '', `Version ${answer.latestVersion}`), document.createTextNode(' is now available.'));
  notice.append(element('h3', '', '🚀 Launcher Update Available!'), version);
  if (answer.body) notice.append(element('p', 'update-notes', answer.body));
  const buttons = element('div', 'update-buttons');
  const install = element('button', 'btn btn-primary', 'Update Now');
  install.id = 'install-update-btn';
  const later = element('button', 'btn btn-secondary', 'Later');
  later.id = 'dismiss-update-btn';
  buttons.append(install, later);
  const status = element('div');
  status.id = 'update-status';
  status.style.display = 'none';
  notice.append(buttons, status);

  const style = element('style');
  style.textContent = NOTICE_STYLE;
  document.head.append(style);
  document.body.append(notice);

  install.addEventListener('click', () => {
    install.disabled = true;
    later.disabled = true;
    installLauncherUpdate(status);
  });
  later.addEventListener('click', () => notice.remove());
  return notice;
}

export async function installLauncherUpdate(statusLine) {
  dravLog('Installing launcher update...');
  statusLine.textContent = 'Downloading update...';
  statusLine.style.display = 'block';
  try {
    await installUpdate();
    dravLog('Launcher update installed successfully, restarting...', 'success');
    statusLine.textContent = 'Update installed! Restarting launcher...';
    setTimeout(() => {
      relaunchApplication().catch(() => {
        // Refused by the application context (no process interface): nothing to do.
      });
    }, 2000);
    return true;
  } catch (e) {
    dravLog(`Failed to install launcher update: ${e}`, 'error');
    statusLine.style.display = 'none';
    return false;
  }
}

const INDICATOR_KEYFRAMES = `
@keyframes slideInUp { from { transform: translateY(30px); opacity: 0; } to { transform: translateY(0); opacity: 1; } }
@keyframes pulse { 0% { transform: scale(1); } 50% { transform: scale(1.02); } 100% { transform: scale(1); } }
`;

function styled(tag, css, text) {
  const e = element(tag, '', text);
  e.style.cssText = css;
  return e;
}

// Writes "v{version}" into `node` once the shell has answered.
export function showLauncherVersion(node) {
  launcherVersion().then(
    (v) => {
      node.textContent = `v${v}`;
    },
    (e) => dravLog(`Could not get the launcher version: ${e}`, 'warning'),
  );
}

// The launcher version block right after the update status block.
export function addLauncherVersionIndicator() {
  const anchor = document.getElementById('updateStatusContainer');
  if (!anchor || !anchor.parentNode) return null;
  const block = element('div', 'launcher-version-container glass-pane enhanced-blur glow-effect');
  block.id = 'launcher-version-indicator';
  block.style.cssText = [
    'margin: -18px 0 20px 0',
    'padding: 2px',
    'border-radius: 12px',
    'background: linear-gradient(135deg, rgba(102,126,234,0.15) 0%, rgba(118,75,162,0.15) 100%)',
    'border: 1px solid rgba(102,126,234,0.3)',
    'backdrop-filter: blur(10px)',
    'animation: slideInUp 0.6s ease-out',
    'cursor: pointer',
    'transition: all 0.3s ease',
    'overflow: hidden',
  ].join('; ');

  const row = styled('div', 'display: flex; justify-content: space-between; align-items: center;');
  const left = styled('div', 'display: flex; align-items: center; gap: 8px;');
  left.append(
    styled('i', 'color: #667eea; font-size: 13px;'),
    styled('span', 'font-size: 12px; font-weight: 600; color: rgba(255,255,255,0.9);', 'Launcher Version'),
  );
  left.firstChild.className = 'fas fa-rocket';
  const right = styled('div', 'display: flex; align-items: center; gap: 6px;');
  const version = styled('span', 'color: #FFD700; font-size: 12px; font-weight: 700;', '');
  showLauncherVersion(version);
  right.append(version, styled('span', 'font-size: 14px;', '🚀'));
  row.append(left, right);
  block.append(
    row,
    styled('div', 'margin-top: 4px; font-size: 10px; color: rgba(255,255,255,0.6);', 'Base version • Auto-updater ready'),
  );

  block.addEventListener('mouseenter', () => {
    block.style.transform = 'translateY(-2px)';
    block.style.boxShadow = '0 8px 25px rgba(102, 126, 234, 0.4)';
    block.style.borderColor = 'rgba(102,126,234,0.5)';
  });
  block.addEventListener('mouseleave', () => {
    block.style.transform = 'translateY(0)';
    block.style.boxShadow = '';
    block.style.borderColor = 'rgba(102,126,234,0.3)';
  });
  block.addEventListener('click', () => {
    block.style.animation = 'pulse 0.6s ease-in-out';
    setTimeout(() => {
      block.style.animation = 'slideInUp 0.6s ease-out';
    }, 600);
  });

  const keyframes = element('style');
  keyframes.textContent = INDICATOR_KEYFRAMES;
  document.head.append(keyframes);
  anchor.parentNode.insertBefore(block, anchor.nextSibling);
  return block;
}
