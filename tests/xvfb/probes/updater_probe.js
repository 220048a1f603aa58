// Injected by the test build into the main page: reports the updater's status
// events and the bytes its progress events add up to, and asks it to check once.
(() => {
  if (location.pathname !== '/index.html' || !window.__HML__) return;
  const shell = window.__HML__;
  const report = (what, value) => console.log('HMLTEST ' + what + ' ' + JSON.stringify(value));
  let received = 0;
  let announced = null;
  shell.event.listen('hml-updater-download-progress', (e) => {
    received += e.payload.chunkLength;
    announced = e.payload.contentLength;
  });
  shell.event.listen('hml-updater-status', (e) => {
    report('updater-status', e.payload);
    if (e.payload.status === 'DOWNLOADED' || e.payload.status === 'ERROR') report('updater-progress', { received, announced });
  });
  shell.event.listen('hml-updater-update-available', (e) => report('updater-offered', e.payload));
  setTimeout(() => shell.event.emit('hml-updater-check', null).then(() => report('updater-check-sent', true)), 3000);
  // The version texts of the page, once both are written.
  const versions = () => [
    document.getElementById('launcher-version-text')?.textContent ?? '',
    (document.getElementById('launcher-version-indicator')?.textContent.match(/Launcher Version\s*(v[\d.]+)/) ?? [])[1] ?? '',
  ];
  const poll = setInterval(() => {
    const [block, indicator] = versions();
    if (!block || !indicator) return;
    clearInterval(poll);
    report('page-versions', { block, indicator });
  }, 200);
})();
