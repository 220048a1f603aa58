// The status bar: the server status dots, the refresh button and the three links.
import { launcherConfig, siteLinks, buildSettings, dravLog, invoke, shell } from './config.js';

export function updateStatusIndicators(loginState, gameState, time, antiCheatState) {
  const loginDot = document.getElementById('login-server-status-dot');
  if (loginDot) {
    loginDot.className = `status-dot ${loginState}`;
    loginDot.title = `Login Server: ${loginState}`;
  } else {
    dravLog('Login server status dot element not found', 'error');
  }
  const gameDot = document.getElementById('game-server-status-dot');
  if (gameDot) {
    gameDot.className = `status-dot ${gameState}`;
    gameDot.title = `Game Server: ${gameState}`;
  } else {
    dravLog('Game server status dot element not found', 'error');
  }
  const lastCheck = document.getElementById('last-check-time');
  if (lastCheck && time) {
    const when = new Date(time);
    lastCheck.textContent = `Last check: ${when.toLocaleTimeString()}`;
    lastCheck.title = when.toLocaleString();
  } else if (lastCheck) {
    lastCheck.textContent = 'Last check: --:--';
  } else {
    dravLog('Last check time element not found', 'error');
  }
  const antiCheatDot = document.getElementById('anti-cheat-status-dot');
  if (antiCheatDot) {
    if (antiCheatState === 'checking') {
      antiCheatDot.className = 'status-dot checking';
      antiCheatDot.title = 'Anti-Cheat: Verifying...';
    } else if (antiCheatState === 'enabled') {
      antiCheatDot.className = 'status-dot anti-cheat-enabled';
      antiCheatDot.title = 'Anti-Cheat: Enabled';
    } else {
      antiCheatDot.className = 'status-dot anti-cheat-disabled';
      antiCheatDot.title = 'Anti-Cheat: Disabled';
    }
  }
}

export async function checkServerStatus(force = false) {
  updateStatusIndicators('checking', 'checking', Date.now(), 'checking');
  const serverIp = launcherConfig.server?.ip || buildSettings.defaultServerIp;
  const loginPort = launcherConfig.server?.loginPort || 2106;
  try {
    const status = await invoke('get_servers_status', { forceRefresh: force, serverIp, loginPort, gamePort: 7777 });
    updateStatusIndicators(
      status.login_server.online ? 'online' : 'offline',
      status.game_server.online ? 'online' : 'offline',
      Date.now(),
      'enabled',
    );
  } catch (e) {
    dravLog(`Error checking server status: ${e}`, 'error');
    updateStatusIndicators('offline', 'offline', Date.now(), 'disabled');
  }
}

export function initServerStatus() {
  const refresh = document.getElementById('refresh-status');
  if (!refresh) {
    dravLog('Server status refresh button not found', 'error');
    return;
  }
  refresh.addEventListener('click', () => {
    dravLog('Manual server status refresh requested');
    checkServerStatus(true);
  });
  dravLog('Server status refresh button initialized');
}

// Each link opens its address with the system's default handler.
export function wireStatusBarLinks() {
  for (const link of document.querySelectorAll('.menu-link')) {
    const target = siteLinks[link.textContent.trim()];
    link.addEventListener('click', (e) => {
      e.preventDefault();
      if (target) shell.openLink(target).catch((err) => dravLog(`Could not open ${target}: ${err}`, 'error'));
    });
  }
}
