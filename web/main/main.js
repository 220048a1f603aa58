// Entry of the main page script: what the module registers when it loads,
// and the start-up sequence that runs once the document has loaded.
import { launcherConfig, dravLog, listen } from './config.js';
import { lookupSettingsElements, initSettingsService } from './settings_panel.js';
import { initServerStatus, checkServerStatus, wireStatusBarLinks } from './status_bar.js';
import { wireNewsModals, loadNewsFeed } from './news.js';
import { initBackground, createParticles } from './background.js';
import { startMotion } from './motion.js';
import {
  registerGameExitedListener,
  registerPatchingListeners,
  registerInstallButton,
  registerManifestProbeShortcut,
  initLaunchButton,
  initInstallationService,
  autoPatchOnStartup,
  resetLaunchButton,
  checkForUpdates,
  initLauncherUpdater,
  startAutoDiagnostics,
  checkWhiteScreen,
  addLauncherVersionIndicator,
  showLauncherVersion,
  startAntiCheat,
} from './flows.js';

// Each step that can fail logs its own text; the sequence goes on.
async function guarded(step, onError) {
  try {
    return await step();
  } catch (e) {
    onError(e);
    return undefined;
  }
}

async function initServices() {
  dravLog('Initializing services...');
  wireNewsModals();
  dravLog('DEBUG: About to call initSettingsService');
  initSettingsService({ onWired: initLaunchButton });
  dravLog('DEBUG: initSettingsService completed');
  initServerStatus();
  initInstallationService();
  initBackground();
  dravLog('UI initialized successfully');
}

async function startUp() {
  console.log('DOM Content Loaded - START');
  dravLog('=== FRONTEND LOGGING TEST - DOM Content Loaded ===');
  dravLog('DOM Content Loaded');

  const safetyTimer = setTimeout(() => {
    dravLog('Initialization timeout reached - forcing UI to show', 'warning');
    document.body.style.opacity = '1';
    document.body.style.visibility = 'visible';
  }, 15000);

  setTimeout(() => {
    startAntiCheat();
  }, 8000);

  dravLog('GameService initialized - anti-cheat event listeners active');

  await guarded(
    () => {
      console.log('Initializing particle system...');
      createParticles();
      startMotion();
      console.log('Particle system initialized');
    },
    (e) => dravLog(`Failed to create particles: ${e}`, 'error'),
  );

  await guarded(
    async () => {
      await initServices();
      dravLog('Services initialized successfully', 'success');
    },
    (e) => dravLog(`Failed to initialize services: ${e}`, 'error'),
  );

  await guarded(
    async () => {
      await loadNewsFeed();
      dravLog('News fetched and rendered successfully', 'success');
    },
    (e) => dravLog(`Failed to load news: ${e}`, 'error'),
  );

  dravLog('About to call autoPatchOnStartup...');
  console.log('About to call autoPatchOnStartup...');
  await guarded(
    async () => {
      await autoPatchOnStartup();
      dravLog('autoPatchOnStartup completed');
      console.log('autoPatchOnStartup completed');
    },
    (e) => {
      dravLog(`autoPatchOnStartup failed: ${e}`, 'error');
      console.log('autoPatchOnStartup failed:', e);
    },
  );

  resetLaunchButton();

  setInterval(() => {
    checkForUpdates(true);
  }, launcherConfig.checkInterval);
  setInterval(() => {
    checkServerStatus(false);
  }, launcherConfig.serverCheckInterval);

  await guarded(
    async () => {
      await initLauncherUpdater();
      dravLog('Launcher auto-updater initialized', 'success');
    },
    (e) => dravLog(`Failed to initialize launcher updater: ${e}`, 'warning'),
  );

  await guarded(
    () => listen('settings_updated', () => resetLaunchButton()),
    (e) => dravLog(`Failed to listen for settings updates: ${e}`, 'error'),
  );

  clearTimeout(safetyTimer);
  dravLog('Orvanth initialized successfully', 'success');

  startAutoDiagnostics();
  dravLog('Auto-diagnostics started');

  setTimeout(async () => {
    if (!(await checkWhiteScreen())) {
      dravLog('Initial white screen check failed - potential UI issue detected', 'warning');
    }
  }, 2000);

  addLauncherVersionIndicator();
  const versionText = document.getElementById('launcher-version-text');
  if (versionText) showLauncherVersion(versionText);
  wireStatusBarLinks();
  resetLaunchButton();
}

// Module load, in this order.
lookupSettingsElements();
registerGameExitedListener();
registerPatchingListeners();
registerInstallButton();
registerManifestProbeShortcut();
document.addEventListener('DOMContentLoaded', startUp);
