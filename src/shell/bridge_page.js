// The page world's interface object window.__HML__, injected into the top frame
// of every page of the app scheme. The shell puts the run's call key in place
// of the quoted marker. Calls travel to the relay (bridge_relay.js) as JSON
// texts on DOM events of the document, which both worlds share; objects would
// not cross the boundary.
(() => {
  if (window.__HML__ || window.top !== window || location.protocol !== 'hml:') return;
  const KEY = '@KEY@';
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  document.addEventListener('__hml_answer', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (err) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.value);
  });

  document.addEventListener('__hml_event', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (err) { return; }
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== m.event) continue;
      if (l.once) listeners.delete(id);
      try { l.handler({ event: m.event, id, payload: m.payload }); } catch (err) { console.error(err); }
    }
  });

  function send(message) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      message.id = id;
      message.key = KEY;
      document.dispatchEvent(new CustomEvent('__hml_request', { detail: JSON.stringify(message) }));
    });
  }

  const invoke = (command, args) => send({ kind: 'command', command: String(command), args: args === undefined ? {} : args });
  const call = (module, op, args) => send({ kind: 'module', module: String(module), op: String(op), args: args === undefined ? {} : args });

  function register(name, handler, once) {
    return call('Event', 'listen', { event: name }).then(() => {
      const id = nextId++;
      listeners.set(id, { event: name, handler, once });
      return () => { listeners.delete(id); return call('Event', 'unlisten', { event: name }).then(() => undefined); };
    });
  }

  const event = Object.freeze({
    listen: (name, handler) => register(name, handler, false),
    once: (name, handler) => register(name, handler, true),
    emit: (name, payload) => call('Event', 'emit', { event: name, payload: payload === undefined ? null : payload }).then(() => undefined),
  });

  const modules = new Map();
  function module(name) {
    if (!modules.has(name)) {
      modules.set(name, new Proxy({}, {
        get: (target, op) => (typeof op === 'string' && op !== 'then') ? (args) => call(name, op, args) : undefined,
      }));
    }
    return modules.get(name);
  }

  const api = { invoke, call, event, module };
  for (const name of ['App', 'Fs', 'Window', 'Shell', 'Event', 'Dialog', 'Notification', 'Http']) api[name] = module(name);
  Object.defineProperty(window, '__HML__', { value: Object.freeze(api), writable: false, configurable: false, enumerable: false });
})();
