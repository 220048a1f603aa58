// Page-side command module: the shell's global interface as ES module exports.
const shell = window.__HML__;

function missing() {
  return Promise.reject('the launcher shell is not available on this page');
}

export function invoke(command, args = {}) {
  return shell ? shell.invoke(command, args) : missing();
}

export function listen(event, handler) {
  return shell ? shell.event.listen(event, handler) : missing();
}

export function once(event, handler) {
  return shell ? shell.event.once(event, handler) : missing();
}

export function emit(event, payload) {
  return shell ? shell.event.emit(event, payload) : missing();
}

// The shell's own modules (App, Fs, Window, Shell, Event, Dialog, Notification, Http).
export function module(name) {
  return shell ? shell.module(name) : new Proxy({}, { get: () => missing });
}

// The shell's updater: pages emit `check` and `install` (payload null) and
// listen for the other three.
export const updaterEvents = {
  check: 'hml-updater-check',
  install: 'hml-updater-install',
  updateAvailable: 'hml-updater-update-available',
  status: 'hml-updater-status',
  downloadProgress: 'hml-updater-download-progress',
};

// Asks the shell to relaunch the application. The context offers pages no
// process interface, so the shell always refuses.
export function relaunch() {
  return shell ? shell.module('Process').relaunch() : missing();
}

export default { invoke, listen, once, emit, module, updaterEvents, relaunch };
