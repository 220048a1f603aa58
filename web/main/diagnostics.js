// Blank-screen watch, the diagnostic report and the manifest probe shortcut.
// The report goes to the web view's console only.
import { dravLog, invoke } from './config.js';

const FIRST_CHECK_DELAY_MS = 5000;
const CHECK_INTERVAL_MS = 30000;
const SHELL_NAME = 'HML';

const launcherArea = () => document.querySelector('.launcher-container');

export function checkWhiteScreen() {
  try {
    const area = launcherArea();
    const body = document.body;
    if (!area || !body) {
      dravLog('White screen detected: Missing main elements', 'error');
      return false;
    }
    const areaStyle = getComputedStyle(area);
    if (areaStyle.display === 'none' || areaStyle.visibility === 'hidden') {
      dravLog('White screen detected: Launcher container hidden', 'error');
      return false;
    }
    const background = getComputedStyle(body).backgroundColor;
    if (background === 'rgba(0, 0, 0, 0)' || background === 'transparent') {
      dravLog('White screen detected: No background styling', 'warning');
    }
    dravLog('White screen check passed');
    return true;
  } catch (e) {
    dravLog(`White screen check failed: ${e}`, 'error');
    return false;
  }
}

export function startAutoDiagnostics() {
  setTimeout(async () => {
    if (checkWhiteScreen()) return;
    dravLog('Auto-diagnostic detected potential white screen issue', 'warning');
    logDiagnosticReport(await generateDiagnosticReport());
  }, FIRST_CHECK_DELAY_MS);
  // The later checks only write their own log lines.
  setInterval(checkWhiteScreen, CHECK_INTERVAL_MS);
}

export function checkWebViewHealth() {
  try {
    if (!document.body) return 'critical - no body element';
    if (!launcherArea()) return 'warning - launcher container missing';
    const background = getComputedStyle(document.body).backgroundColor;
    if (!background || background === 'rgba(0, 0, 0, 0)') return 'warning - CSS may not be loaded';
    if (!window.__HML__) return `error - ${SHELL_NAME} API not available`;
    return 'healthy';
  } catch (e) {
    return `error - ${e}`;
  }
}

function isEmptyAnswer(answer) {
  if (answer === null || answer === undefined || answer === '') return true;
  return typeof answer === 'object' && Object.keys(answer).length === 0;
}

export async function generateDiagnosticReport() {
  const report = {
    timestamp: new Date().toISOString(),
    launcher_version: '8.4',
    webview_status: 'unknown',
    anticheat_status: 'unknown',
    memory_usage: 'unknown',
    running_processes: [],
    errors: [],
    recommendations: [],
  };
  try {
    report.webview_status = checkWebViewHealth();
    try {
      const status = await invoke('get_anticheat_status');
      report.anticheat_status = isEmptyAnswer(status) ? 'not running' : 'running';
    } catch (e) {
      report.anticheat_status = 'not running';
      report.errors.push(`Anti-cheat not running: ${e}`);
    }
    const memory = performance.memory;
    if (memory && typeof memory.usedJSHeapSize === 'number' && typeof memory.totalJSHeapSize === 'number') {
      const mib = (bytes) => Math.round(bytes / 1048576);
      report.memory_usage = `Used: ${mib(memory.usedJSHeapSize)}MB, Total: ${mib(memory.totalJSHeapSize)}MB`;
    }
    try {
      report.running_processes = [await invoke('list_running_processes')];
    } catch (e) {
      report.errors.push(`Could not get process list: ${e}`);
    }
    addDiagnosticRecommendations(report);
  } catch (e) {
    report.errors.push(`Diagnostic generation failed: ${e}`);
  }
  return report;
}

export function addDiagnosticRecommendations(report) {
  const add = (text) => report.recommendations.push(text);
  const webview = String(report.webview_status);
  if (webview.includes('critical')) add('Critical WebView issue detected. Try restarting the launcher.');
  else if (webview.includes('warning')) add('WebView warning detected. Check if antivirus is blocking resources.');
  else if (webview.includes('error')) {
    add('WebView error detected. Try running as administrator or check Windows WebView2 installation.');
  }
  if (report.anticheat_status === 'not running') add('Anti-cheat is not running. This may indicate initialization issues.');
  const memory = String(report.memory_usage);
  if (memory.includes('MB')) {
    const used = parseFloat(memory.split('Used: ')[1]);
    if (used > 500) add('High memory usage detected. Consider restarting the launcher.');
  }
  if (report.errors.length > 0) add('Errors detected. Check the logs for more details.');
  if (report.recommendations.length === 0) {
    add('System appears healthy. If experiencing issues, try restarting the launcher.');
  }
}

export function logDiagnosticReport(report) {
  console.log('=== DIAGNOSTIC REPORT ===');
  console.log(JSON.stringify(report, null, 2));
  console.log('=== END DIAGNOSTIC REPORT ===');
  dravLog('Diagnostic report generated');
  dravLog(`WebView Status: ${report.webview_status}`);
  dravLog(`Anti-cheat Status: ${report.anticheat_status}`);
  if (report.errors.length > 0) dravLog(`Errors found: ${report.errors.join(', ')}`, 'error');
  if (report.recommendations.length > 0) dravLog(`Recommendations: ${report.recommendations.join(', ')}`);
}

// Ctrl+Shift+T runs the back end's manifest probe.
export function registerManifestProbeShortcut() {
  document.addEventListener('keydown', async (event) => {
    if (!event.ctrlKey || !event.shiftKey || event.key !== 'T') return;
    console.log('Testing manifest access...');
    try {
      const answer = await invoke('test_manifest_access');
      console.log('Manifest test result:', answer);
      alert(`Manifest test result: ${answer}`);
    } catch (e) {
      console.log('Manifest test failed:', e);
      alert(`Manifest test failed: ${e}`);
    }
  });
}
