// The splash page says when its own click handler is in place (the page adds
// it on DOMContentLoaded, which has run all its handlers once the navigation
// entry holds their end), and when it first hears a click, with the wall-clock
// time its own 6 s hand-over timer fires at the earliest.
if (location.pathname === '/src/splash.html') {
  const navigation = () => performance.getEntriesByType('navigation')[0];
  const handled = () => (navigation()?.domContentLoadedEventEnd ?? 0) > 0;
  const waitForHandlers = () => (handled() ? hmlProbe.report('splash-listening', true) : setTimeout(waitForHandlers, 20));
  waitForHandlers();
  const timerAt = () => Math.round(performance.timeOrigin + navigation().domContentLoadedEventStart + 6000);
  window.addEventListener('click', () => hmlProbe.report('splash-clicked', { at: Date.now(), timerAt: timerAt() }),
    { capture: true, once: true });
}
