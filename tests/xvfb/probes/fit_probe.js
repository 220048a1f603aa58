// Injected by the test build into the main page, after probe_part.js: whether
// every element of the launcher area lies inside the window, below the status
// bar and clear of the background switch, from the page's own geometry. The
// test build has no news service, so three cards of the page's own markup
// stand in for the news when the grid holds none.
(() => {
  if (!hmlProbe.onMainPage) return;
  const { report } = hmlProbe;
  // A frame, or a second where the engine draws none yet (a window just shown
  // may not have drawn): the boxes below force style and layout themselves.
  const frame = () =>
    new Promise((r) => {
      requestAnimationFrame(() => r());
      setTimeout(r, 1000);
    });
  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  function standInCards(feed) {
    for (const [category, title] of [['event', 'Winter festival'], ['update', 'Patch notes 8.4.1'], ['info', 'Server maintenance']]) {
      const card = el('article', 'news-card glass-pane');
      const image = el('div', 'news-image');
      image.append(el('img', ''));
      const content = el('div', 'news-card-content');
      content.append(
        el('span', `news-category ${category}`, category.toUpperCase()),
        el('h3', 'news-headline', title),
        el('p', 'news-description', 'A subtitle long enough to be cut at the edge of its card'),
        el('span', 'news-time', new Date(2026, 9, 30).toLocaleDateString()),
      );
      card.append(image, content);
      feed.append(card);
    }
  }
  // Where layout put a node, without the transforms of hover effects: the
  // pointer may rest on the page.
  const layoutBox = (node) => {
    let left = 0;
    let top = 0;
    for (let n = node; n; n = n.offsetParent) {
      left += n.offsetLeft;
      top += n.offsetTop;
    }
    return { left, top, right: left + node.offsetWidth, bottom: top + node.offsetHeight };
  };
  const box = (r) => ({ left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) });
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

  async function measure() {
    const feed = document.querySelector('.news-feed');
    if (!feed.querySelector('article')) {
      feed.replaceChildren();
      standInCards(feed);
    }
    // The logo floats: measure it at the top of its float (3 s into its 6 s), where it comes closest
    // to the status bar. The page steps its motion from performance.now(): stopped there, the next
    // step puts the logo at the top.
    const logo = document.querySelector('.zeph-logo');
    performance.now = () => 3000;
    while (getComputedStyle(logo).transform !== 'matrix(1, 0, 0, 1, 0, -10)') await frame();
    await frame();
    const bar = box(document.querySelector('.server-status-bar').getBoundingClientRect());
    const toggle = box(document.querySelector('.background-selector').getBoundingClientRect());
    const window_ = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const feedBox = layoutBox(feed);
    const checked = [
      ['logo', logo],
      ['news header', document.querySelector('.news-header')],
      ['more news', document.querySelector('.news-more a')],
      ...[...feed.querySelectorAll('article')].slice(0, 3).flatMap((card, i) => [
        [`news card ${i + 1}`, card],
        [`news card ${i + 1} date`, card.querySelector('.news-time')],
      ]),
      ['actions panel', document.querySelector('.actions-panel')],
      ['install button', document.getElementById('main-install-game-button')],
      ['play button', document.getElementById('launchButton')],
      ['update status', document.getElementById('updateStatusContainer')],
      ['client version line', document.querySelector('.update-status-info')],
      ['launcher version', document.getElementById('launcher-version-indicator')],
    ];
    const problems = [];
    const rects = {};
    for (const [name, node] of checked) {
      if (!node) {
        problems.push(`${name}: missing`);
        continue;
      }
      // The logo's float is part of its place; hover effects are not.
      const r = node === logo ? box(node.getBoundingClientRect()) : layoutBox(node);
      rects[name] = r;
      if (r.left < 0 || r.right > window_.right || r.bottom > window_.bottom) problems.push(`${name}: outside the window`);
      if (r.top < bar.bottom) problems.push(`${name}: under the status bar`);
      if (overlaps(r, toggle)) problems.push(`${name}: under the background switch`);
      if (name.startsWith('news card') && (r.left < feedBox.left || r.top < feedBox.top || r.right > feedBox.right || r.bottom > feedBox.bottom))
        problems.push(`${name}: cut by the news grid`);
    }
    report('fit', { width: window.innerWidth, height: window.innerHeight, problems, rects });
  }
  // After the start-up sequence has built the version indicator.
  const poll = setInterval(() => {
    if (!document.getElementById('launcher-version-indicator')) return;
    clearInterval(poll);
    measure();
  }, 200);
})();
