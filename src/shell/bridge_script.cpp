#include "shell/bridge_script.h"

#include "main/strict_json.h"

namespace hml::shell {

namespace {

// Calls travel between the two worlds as JSON texts on DOM events of the
// document, which both worlds share; objects would not cross the boundary.
constexpr std::string_view kPageWorld = R"JS((() => {
  if (window.__HML__ || window.top !== window || location.protocol !== 'hml:') return;
  const KEY = @KEY@;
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
)JS";

constexpr std::string_view kRelayScript = R"JS((() => {
  if (window.top !== window || location.protocol !== 'hml:') return;
  const handler = window.webkit.messageHandlers.hml;
  const answer = (text) => document.dispatchEvent(new CustomEvent('__hml_answer', { detail: text }));
  document.addEventListener('__hml_request', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    let id;
    try { id = JSON.parse(text).id; } catch (err) { return; }
    handler.postMessage(text).then(answer, (err) => answer(JSON.stringify({ id, ok: false, value: String(err) })));
  });
  // One call carries several events; each reaches the page as its own DOM event, in order.
  window.__hmlDeliverEvents = (texts) => {
    for (const text of texts) document.dispatchEvent(new CustomEvent('__hml_event', { detail: text }));
  };
})();
)JS";

}  // namespace

std::string page_world_script(std::string_view key) {
  std::string s(kPageWorld);
  const std::string marker = "@KEY@";
  s.replace(s.find(marker), marker.size(), json(std::string(key)).dump());
  return s;
}

std::string bridge_world_script() { return std::string(kRelayScript); }

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string message = "{\"event\":";
  message += json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace);
  message += ",\"payload\":";
  message += payload_json;
  message += '}';
  return message;
}

std::vector<std::string> event_delivery_scripts(const std::vector<std::string>& messages, std::size_t max_bytes) {
  static constexpr std::string_view kHead = "window.__hmlDeliverEvents && window.__hmlDeliverEvents([";
  static constexpr std::string_view kTail = "]);";
  std::vector<std::string> scripts;
  std::string script;
  for (const std::string& message : messages) {
    const std::string quoted = json(message).dump(-1, ' ', false, json::error_handler_t::replace);
    if (!script.empty() && script.size() + 1 + quoted.size() + kTail.size() > max_bytes) {
      script += kTail;
      scripts.push_back(std::move(script));
      script.clear();
    }
    script += script.empty() ? kHead : std::string_view(",");
    script += quoted;
  }
  if (!script.empty()) {
    script += kTail;
    scripts.push_back(std::move(script));
  }
  return scripts;
}

}  // namespace hml::shell
