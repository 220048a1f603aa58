// The news grid, its two modals and the sanitizer of the operator's HTML.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness } from './harness.mjs';

const harness = pageHarness();

// Local times: the page and the test share the machine's time zone.
const NOW = '2026-03-01T09:00:00';
const item = (id, category, created_at, extra = {}) => ({
  id,
  title: `Title ${id} <b>not bold</b>`,
  subtitle: `Subtitle ${id}`,
  content: '<p>Plain</p>',
  image_url: '/assets/bg-BoeAszhZ.jpg',
  category,
  created_at,
  updated_at: created_at,
  ...extra,
});

async function openWith(items, options = {}) {
  const p = await harness.open({ commands: { fetch_news: () => items }, fixedTime: new Date(NOW), ...options });
  await p.waitForLog('News fetched and rendered successfully');
  return p;
}

const cards = (p) =>
  p.page.$$eval('.news-feed > article', (list) =>
    list.map((a) => ({
      classes: a.className,
      badge: a.querySelector('.news-category').className,
      category: a.querySelector('.news-category').textContent,
      headline: a.querySelector('.news-headline').textContent,
      headlineHtml: a.querySelector('.news-headline').innerHTML,
      description: a.querySelector('.news-description').textContent,
      time: a.querySelector('.news-time').textContent,
      veil: a.querySelector('.news-image .in-progress-overlay')?.textContent ?? null,
      image: a.querySelector('.news-image img').getAttribute('src'),
    })),
  );

test('the grid shows the first three items with their styles, veil and relative dates', async () => {
  const p = await openWith([
    item(1, 'Event', '2026-03-01T08:00:00'),
    item(2, 'MAJ', '2026-02-28T23:00:00'),
    item(3, 'WIP', '2026-02-26T09:00:00'),
    item(4, 'update', '2026-02-28T08:00:00'),
  ]);
  const shown = await cards(p);
  assert.equal(shown.length, 3);
  assert.deepEqual(
    shown.map((c) => [c.classes, c.badge, c.category, c.time, c.veil]),
    [
      ['news-card glass-pane', 'news-category event', 'EVENT', 'TODAY', null],
      ['news-card glass-pane', 'news-category update', 'MAJ', 'YESTERDAY', null],
      ['news-card glass-pane', 'news-category info', 'WIP', '2 DAYS AGO', 'IN PROGRESS...'],
    ],
  );
  // Item texts go in as text, never as markup.
  assert.equal(shown[0].headline, 'Title 1 <b>not bold</b>');
  assert.equal(shown[0].headlineHtml, 'Title 1 &lt;b&gt;not bold&lt;/b&gt;');
  assert.equal(shown[0].description, 'Subtitle 1');
  await p.close();
});

test('older items: days ago up to a week, then the locale date; patch is an update', async () => {
  const p = await openWith([
    item(1, 'patch', '2026-02-28T08:00:00'),
    item(2, 'info', '2026-02-22T10:00:00'),
    item(3, 'other', '2026-02-20T09:00:00'),
  ]);
  const shown = await cards(p);
  const localeDate = await p.page.evaluate(() => new Date('2026-02-20T09:00:00').toLocaleDateString());
  assert.deepEqual(
    shown.map((c) => [c.badge, c.time]),
    [
      ['news-category update', 'YESTERDAY'],
      ['news-category info', '6 DAYS AGO'],
      ['news-category info', localeDate],
    ],
  );
  await p.close();
});

test('a failed news call leaves only the error paragraph', async () => {
  const p = await harness.open({
    commands: {
      fetch_news: () => {
        throw 'news host unreachable';
      },
    },
  });
  await p.waitForLog('Failed to fetch or render news from backend: news host unreachable');
  assert.equal(
    await p.page.$eval('.news-feed', (f) => f.innerHTML),
    '<p class="error-message">Could not load news. Please try again later.</p>',
  );
  await p.close();
});

test('the news modal shows an item; the all-news modal lists every item and opens one', async () => {
  const items = [
    item(1, 'MAJ', '2026-02-28T23:05:00', { content: '<p>Body <strong>one</strong></p>' }),
    item(2, 'event', '2026-02-27T07:00:00'),
    item(3, 'info', '2026-02-26T07:00:00'),
    item(4, 'update', '2026-02-25T07:00:00', { subtitle: 'The fourth' }),
  ];
  const p = await openWith(items);
  await p.page.click('.news-feed > article >> nth=0');
  await p.page.waitForSelector('#newsModalOverlay.active');
  const modal = await p.page.evaluate(() => ({
    title: document.getElementById('modalTitle').textContent,
    subtitle: document.getElementById('modalSubtitle').textContent,
    date: document.getElementById('modalDate').textContent,
    category: document.getElementById('modalCategory').textContent,
    categoryClass: document.getElementById('modalCategory').className,
    image: document.querySelector('#modalContent > img.modal-news-image')?.getAttribute('src'),
    body: document.querySelector('#modalContent > p')?.outerHTML,
    overflow: document.body.style.overflow,
  }));
  assert.deepEqual(modal, {
    title: 'Title 1 <b>not bold</b>',
    subtitle: 'Subtitle 1',
    date: '28/02/2026 - 23h05',
    category: 'MAJ',
    categoryClass: 'meta-category info',
    image: '/assets/bg-BoeAszhZ.jpg',
    body: '<p>Body <strong>one</strong></p>',
    overflow: 'hidden',
  });
  await p.page.mouse.click(20, 400);
  await p.page.waitForSelector('#newsModalOverlay:not(.active)', { state: 'attached' });

  const fetches = (await p.calls('fetch_news')).length;
  await p.page.click('.news-more a');
  await p.page.waitForSelector('#allNewsModalOverlay.active');
  await p.waitForLog('Populated all news modal with 4 items');
  assert.equal((await p.calls('fetch_news')).length, fetches + 1, 'the list is fetched again');
  assert.equal(await p.page.textContent('#newsCount'), '4 NEWS');
  const rows = await p.page.$$eval('#allNewsContent .news-list-item', (list) =>
    list.map((r) => [r.querySelector('.news-list-category').className, r.querySelector('.news-list-date').textContent]),
  );
  assert.deepEqual(rows, [
    ['news-list-category info', '28/02/2026 - 23h05'],
    ['news-list-category event', '27/02/2026 - 07h00'],
    ['news-list-category info', '26/02/2026 - 07h00'],
    ['news-list-category update', '25/02/2026 - 07h00'],
  ]);
  await p.page.click('#allNewsContent .news-list-item >> nth=3');
  await p.page.waitForSelector('#allNewsModalOverlay:not(.active)', { state: 'attached' });
  await p.page.waitForSelector('#newsModalOverlay.active');
  assert.equal(await p.page.textContent('#modalSubtitle'), 'The fourth');
  await p.page.click('#modalCloseButton');
  await p.page.waitForSelector('#newsModalOverlay:not(.active)', { state: 'attached' });
  assert.equal(await p.page.evaluate(() => document.body.style.overflow), '');
  await p.close();
});

// Operator HTML that would run code, navigate, frame or restyle the page.
const payloads = [
  '<script>window.__pwned = "script"</script>',
  '<img src="x" onerror="window.__pwned = \'onerror\'">',
  '<a href="javascript:window.__pwned=\'js-link\'">click</a>',
  '<a href="JaVaScRiPt&colon;window.__pwned=1">click</a>',
  '<iframe src="javascript:parent.__pwned=\'iframe\'"></iframe>',
  '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>',
  '<object data="javascript:window.__pwned=1"></object><embed src="x.swf">',
  '<form action="https://evil.example/"><input name="q"><button>go</button></form>',
  '<meta http-equiv="refresh" content="0;url=https://evil.example/">',
  '<style>body { display: none !important; }</style>',
  '<div style="position:fixed;inset:0;background:red">overlay</div>',
  '<svg><script>window.__pwned="svg"</script><animate onbegin="window.__pwned=\'svg-animate\'"/></svg>',
  '<math><mtext><table><mglyph><style><img src=x onerror="window.__pwned=\'mxss\'">',
  '<details open ontoggle="window.__pwned=\'toggle\'">x</details>',
  '<a href="data:text/html,<script>alert(1)</script>">data</a>',
  '<img src="data:image/svg+xml,<svg onload=alert(1)>">',
  '<base href="https://evil.example/"><link rel="stylesheet" href="https://evil.example/x.css">',
  '<p class="modal-overlay active" id="launchButton" data-x="1">classes and ids</p>',
];

test('the sanitizer removes the classic payloads and keeps formatting, https links and images', async () => {
  const content =
    '<p><b>bold</b> <em>em</em> <u>u</u><br><a href="https://site.example/page" target="_blank">safe link</a>' +
    '<img src="https://img.example/pic.png" alt="pic"></p><ul><li>one</li></ul><h3>Heading</h3>' +
    payloads.join('\n');
  const p = await openWith([item(1, 'info', NOW, { content })]);
  await p.page.click('.news-feed > article');
  await p.page.waitForSelector('#newsModalOverlay.active');
  await p.page.waitForTimeout(300);
  const result = await p.page.evaluate(() => {
    const c = document.getElementById('modalContent');
    const attrs = [];
    for (const e of c.querySelectorAll('*')) for (const a of e.attributes) attrs.push(`${e.tagName.toLowerCase()}[${a.name}=${a.value}]`);
    return {
      pwned: window.__pwned ?? null,
      tags: Array.from(new Set(Array.from(c.querySelectorAll('*'), (e) => e.tagName.toLowerCase()))).sort(),
      attrs,
      text: c.textContent,
      bodyShown: getComputedStyle(document.body).display,
      head: document.head.querySelectorAll('meta[http-equiv], base').length,
    };
  });
  assert.equal(result.pwned, null);
  assert.equal(result.bodyShown, 'block');
  assert.equal(result.head, 0);
  for (const banned of ['script', 'iframe', 'object', 'embed', 'form', 'input', 'button', 'meta', 'style', 'svg', 'math', 'details', 'base', 'link', 'animate']) {
    assert.ok(!result.tags.includes(banned), `${banned} survived: ${result.tags}`);
  }
  for (const kept of ['a', 'b', 'em', 'u', 'br', 'img', 'ul', 'li', 'h3', 'p']) {
    assert.ok(result.tags.includes(kept), `${kept} was dropped: ${result.tags}`);
  }
  const allowedAttr = /^(a\[href=https:\/\/site\.example\/page\]|img\[src=(https:\/\/img\.example\/pic\.png|\/assets\/bg-BoeAszhZ\.jpg)\]|img\[alt=.*\]|img\[class=modal-news-image\])$/;
  for (const a of result.attrs) assert.match(a, allowedAttr);
  assert.equal(await p.page.locator('#modalContent a[href]').count(), 1, 'only the https link keeps an address');

  // A kept link opens in the system's browser through the shell, not in the page.
  const url = p.page.url();
  await p.page.click('#modalContent a');
  await p.waitForCall('Shell.open');
  assert.deepEqual((await p.calls('Shell.open'))[0].args, { path: 'https://site.example/page' });
  assert.equal(p.page.url(), url);
  assert.equal(p.page.context().pages().length, 1);
  await p.close();
});

test('pictures come only over https or from the page itself; any other address shows the fallback', async () => {
  const FALLBACK = '/src/assets/bg5.jpg';
  const flag = 'img.example/flag-icons/flags/4x3/us.svg';
  const rows = [
    [`https://${flag}`, `https://${flag}`],
    ['/assets/bg-BoeAszhZ.jpg', '/assets/bg-BoeAszhZ.jpg'],
    [`http://${flag}`, FALLBACK],
    [`HTTP://${flag}`, FALLBACK],
    [`//${flag}`, FALLBACK],
    [`/\\${flag}`, FALLBACK],
    [`/\t/${flag}`, FALLBACK],
    [' http://img.example/a.png', FALLBACK],
    ['data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg"/>', FALLBACK],
    ['ftp://img.example/a.png', FALLBACK],
    [null, FALLBACK],
  ];
  // The plain-http rows first, so that the grid shows them.
  const order = [2, 3, 4, 0, 1, 5, 6, 7, 8, 9, 10];
  const items = order.map((r, i) => item(i + 1, 'info', '2026-02-28T08:00:00', { image_url: rows[r][0] }));
  const p = await openWith(items);
  const plain = [];
  p.page.on('request', (r) => {
    if (new URL(r.url()).hostname === 'img.example' && !r.url().startsWith('https:')) plain.push(r.url());
  });
  assert.deepEqual(
    (await cards(p)).map((c) => c.image),
    order.slice(0, 3).map((r) => rows[r][1]),
  );
  await p.page.click('.news-more a');
  await p.page.waitForFunction((n) => document.querySelectorAll('#allNewsContent .news-list-item').length === n, rows.length);
  const listed = await p.page.$$eval('#allNewsContent .news-list-thumbnail img', (l) => l.map((i) => i.getAttribute('src')));
  assert.deepEqual(
    listed,
    order.map((r) => rows[r][1]),
  );
  // The modal shows no picture for such an address, as for one that fails.
  await p.page.click('#allNewsContent .news-list-item >> nth=0');
  await p.page.waitForSelector('#newsModalOverlay.active');
  const image = await p.page.$eval('#modalContent > img.modal-news-image', (i) => [i.getAttribute('src'), i.style.display]);
  assert.deepEqual(image, [null, 'none']);
  assert.deepEqual(plain, []);
  await p.close();
});
