// The shell module's updater names and relaunch request. Read through the
// module namespace so a shell without them leaves the rest of the page working.
import * as shellModule from '/assets/invoke-7Rk2pQxe.js';

export const updaterEvents = shellModule.updaterEvents;

// The application context enables no process interface: the shell refuses.
export function relaunchApplication() {
  if (typeof shellModule.relaunch !== 'function') return Promise.reject(new Error('relaunch is not available'));
  return shellModule.relaunch();
}
