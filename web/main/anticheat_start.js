// The anti-cheat monitor's start, 8 s after the document has loaded, when the
// page has settled; it runs beside whatever start-up step is then in progress.
import { dravLog, invoke } from './config.js';

export async function startAntiCheat() {
  dravLog('Initializing anti-cheat system after UI stabilization...');
  try {
    const settings = await invoke('load_settings');
    if (settings.game_path) {
      await invoke('initialize_anticheat', { gamePath: settings.game_path });
      dravLog('Anti-cheat system initialized successfully after delay', 'success');
    } else {
      dravLog('No game path found in settings, initializing minimal anti-cheat', 'warning');
      await invoke('initialize_anticheat_minimal');
      dravLog('Minimal anti-cheat system initialized successfully', 'success');
    }
  } catch (e) {
    dravLog(`Failed to initialize anti-cheat after delay: ${e}`, 'error');
    dravLog('Attempting minimal anti-cheat initialization as fallback...');
    try {
      await invoke('initialize_anticheat_minimal');
      dravLog('Fallback anti-cheat initialization successful', 'success');
    } catch (fallbackError) {
      dravLog(`Fallback anti-cheat initialization also failed: ${fallbackError}`, 'error');
    }
  }
}
