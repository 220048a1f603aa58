// The splash page says when its own click handler is in place (the page adds
// it on DOMContentLoaded, which has run all its handlers once the navigation
// entry holds their end) and when it hears a click.
if (location.pathname === '/src/splash.html') {
  const handled = () => (performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd ?? 0) > 0;
  const waitForHandlers = () => (handled() ? hmlProbe.report('splash-listening', true) : setTimeout(waitForHandlers, 20));
  waitForHandlers();
  document.addEventListener('click', () => hmlProbe.report('splash-clicked', true), { once: true });
}
