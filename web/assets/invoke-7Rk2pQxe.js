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

export default { invoke, listen, once, emit, module };
