// The relay in the shell's isolated world: forwards the page's calls to the
// native handler and its answers and events back into the page.
(() => {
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
