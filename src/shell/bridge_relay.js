// The relay in the shell's isolated world: forwards the page's calls to the
// native handler and its answers and events back into the page.
(() => {
  if (window.top !== window || location.protocol !== 'hml:') return;
  const handler = window.webkit.messageHandlers.hml;
  // The shell addresses each answer to the page that made the call; a page
  // loaded since in the same view has another name and ignores it.
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  const answer = (text) => document.dispatchEvent(new CustomEvent('__hml_answer', { detail: text }));
  document.addEventListener('__hml_request', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    let message;
    try { message = JSON.parse(text); } catch (err) { return; }
    if (message === null || typeof message !== 'object') return;
    message.page = page;
    // The message's own reply carries nothing; the answer comes as a script
    // (__hmlDeliverAnswer). A refused message is answered here.
    handler.postMessage(JSON.stringify(message))
      .catch((err) => answer(JSON.stringify({ id: message.id, ok: false, value: String(err) })));
  });
  window.__hmlDeliverAnswer = (to, text) => {
    if (to === page && typeof text === 'string') answer(text);
  };
  // One call carries several events; each reaches the page as its own DOM event, in order.
  window.__hmlDeliverEvents = (texts) => {
    for (const text of texts) document.dispatchEvent(new CustomEvent('__hml_event', { detail: text }));
  };
})();
