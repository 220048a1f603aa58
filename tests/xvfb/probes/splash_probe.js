// The splash page says when its own click handler is in place (the page adds
// it on DOMContentLoaded, which has run all its handlers once the navigation
// entry holds their end), when the pointer first moves over it, and when it
// first hears a click.
if (location.pathname === '/src/splash.html') {
  const navigation = () => performance.getEntriesByType('navigation')[0];
  const handled = () => (navigation()?.domContentLoadedEventEnd ?? 0) > 0;
  const waitForHandlers = () => (handled() ? hmlProbe.report('splash-listening', true) : setTimeout(waitForHandlers, 20));
  waitForHandlers();
  window.addEventListener('mousemove', () => hmlProbe.report('splash-pointer', true), { capture: true, once: true });
  window.addEventListener('click', () => hmlProbe.report('splash-clicked', { at: Date.now() }),
    { capture: true, once: true });
}
