// The news grid and its two modals. Item texts go in as text; only the
// operator's HTML `content` is inserted as markup, after the sanitizer.
import DOMPurify from 'dompurify';
import { dravLog, invoke, shell } from './config.js';
import { element } from './dom.js';

const FAILED_IMAGE = '/src/assets/bg5.jpg';
const DAY_MS = 24 * 60 * 60 * 1000;

// The page's bridge can start programs, so operator HTML keeps only text
// formatting, https links (opened through the shell) and https images.
const purify = DOMPurify(window);
const SANITIZE = {
  ALLOWED_TAGS: [
    'a', 'b', 'blockquote', 'br', 'code', 'del', 'div', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i',
    'img', 'li', 'mark', 'ol', 'p', 'pre', 's', 'small', 'span', 'strong', 'sub', 'sup', 'u', 'ul',
  ],
  ALLOWED_ATTR: ['href', 'src', 'alt', 'title'],
  ALLOWED_URI_REGEXP: /^https:\/\//i,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  RETURN_DOM_FRAGMENT: true,
};

export function sanitizeNewsContent(html) {
  return purify.sanitize(String(html ?? ''), SANITIZE);
}

function cardStyleClass(category) {
  const c = String(category ?? '').toLowerCase();
  if (c === 'event') return 'event';
  if (c === 'update' || c === 'patch' || c === 'maj') return 'update';
  return 'info';
}

function modalStyleClass(category) {
  const c = String(category ?? '').toLowerCase();
  if (c === 'event') return 'event';
  if (c === 'update' || c === 'patch') return 'update';
  return 'info';
}

const sameDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function formatRelativeDate(text) {
  const d = new Date(text);
  const n = new Date();
  const k = Math.ceil(Math.abs(n - d) / DAY_MS);
  if (k <= 1 && sameDay(d, n)) return 'TODAY';
  const dayBefore = new Date(n.getFullYear(), n.getMonth(), n.getDate() - 1);
  if (k <= 2 && sameDay(d, dayBefore)) return 'YESTERDAY';
  if (k <= 7) return `${k - 1} DAYS AGO`;
  return d.toLocaleDateString();
}

const two = (v) => String(v).padStart(2, '0');

export function formatNewsDate(text) {
  const d = new Date(text);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} - ${two(d.getHours())}h${two(d.getMinutes())}`;
}

// Pictures come over https or from the page's own assets; any other address
// (plain http, another scheme, another host without a scheme) is never
// requested. Tabs and line breaks go first, as the URL parser drops them.
export function pictureAllowed(address) {
  const text = String(address ?? '').replace(/[\t\n\r]/g, '').trim();
  return /^https:\/\//i.test(text) || /^\/(?![/\\])/.test(text);
}

function imageWithFallback(item) {
  const img = element('img');
  img.alt = item.title ?? '';
  img.addEventListener('error', function onError() {
    console.log('[DEBUG] Failed to load image:', img.src);
    img.removeEventListener('error', onError);
    img.src = FAILED_IMAGE;
  });
  img.src = pictureAllowed(item.image_url) ? item.image_url : FAILED_IMAGE;
  return img;
}

function newsCard(item) {
  console.log('[DEBUG] Rendering news item:', item);
  console.log('[DEBUG] Image URL:', item.image_url);
  const card = element('article', 'news-card glass-pane');
  const imageBlock = element('div', 'news-image');
  imageBlock.appendChild(imageWithFallback(item));
  if (String(item.category ?? '').toLowerCase() === 'wip') {
    imageBlock.appendChild(element('div', 'in-progress-overlay', 'IN PROGRESS...'));
  }
  const content = element('div', 'news-card-content');
  content.append(
    element('span', `news-category ${cardStyleClass(item.category)}`, String(item.category ?? '').toUpperCase()),
    element('h3', 'news-headline', item.title ?? ''),
    element('p', 'news-description', item.subtitle ?? ''),
    element('span', 'news-time', formatRelativeDate(item.created_at)),
  );
  card.append(imageBlock, content);
  card.addEventListener('click', () => openNewsModal(item));
  return card;
}

export async function loadNewsFeed() {
  const feed = document.querySelector('.news-feed');
  if (!feed) {
    dravLog('News feed container not found!', 'error');
    return;
  }
  try {
    dravLog('Fetching news via backend...');
    const items = await invoke('fetch_news');
    console.log('[DEBUG] News items fetched:', items);
    dravLog(`Fetched ${items.length} news items from backend.`);
    feed.replaceChildren(...items.slice(0, 3).map(newsCard));
    dravLog('News feed updated successfully.', 'success');
  } catch (e) {
    dravLog(`Failed to fetch or render news from backend: ${e}`, 'error');
    feed.replaceChildren(element('p', 'error-message', 'Could not load news. Please try again later.'));
    console.log('[DEBUG] Failed to fetch news:', e);
  }
}

const modal = {};

export function wireNewsModals() {
  for (const id of [
    'newsModalOverlay', 'modalTitle', 'modalSubtitle', 'modalContent', 'modalCloseButton', 'modalDate',
    'modalCategory', 'allNewsModalOverlay', 'allNewsContent', 'allNewsCloseButton', 'newsCount',
  ]) {
    modal[id] = document.getElementById(id);
  }
  modal.moreLink = document.querySelector('.news-more a');
  modal.modalCloseButton?.addEventListener('click', closeNewsModal);
  modal.allNewsCloseButton?.addEventListener('click', closeAllNewsModal);
  modal.moreLink?.addEventListener('click', (e) => {
    e.preventDefault();
    openAllNewsModal();
  });
  modal.newsModalOverlay?.addEventListener('click', (e) => {
    if (e.target === modal.newsModalOverlay) closeNewsModal();
  });
  // Links in operator content open in the system's browser, never in the page.
  modal.modalContent?.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link) return;
    e.preventDefault();
    const href = link.getAttribute('href');
    if (href && /^https:\/\//i.test(href)) {
      shell.openLink(href).catch((err) => dravLog(`Could not open ${href}: ${err}`, 'error'));
    }
  });
}

export function openNewsModal(item) {
  const { newsModalOverlay, modalTitle, modalSubtitle, modalContent, modalDate, modalCategory } = modal;
  if (!newsModalOverlay || !modalTitle || !modalSubtitle || !modalContent || !modalDate || !modalCategory) return;
  console.log('[DEBUG] Opening modal for news item:', item);
  console.log('[DEBUG] Modal image URL:', item.image_url);
  dravLog(`Opening modal for news item: ${item.title}`);
  modalTitle.textContent = item.title ?? '';
  modalSubtitle.textContent = item.subtitle ?? '';
  modalDate.textContent = formatNewsDate(item.created_at);
  modalCategory.textContent = String(item.category ?? '').toUpperCase();
  modalCategory.classList.remove('event', 'update', 'info');
  modalCategory.classList.add(modalStyleClass(item.category));
  const image = element('img', 'modal-news-image');
  image.alt = item.title ?? '';
  image.addEventListener('error', () => {
    image.style.display = 'none';
  });
  // As a picture that fails to load: none.
  if (pictureAllowed(item.image_url)) image.src = item.image_url;
  else image.style.display = 'none';
  modalContent.replaceChildren(image, sanitizeNewsContent(item.content));
  newsModalOverlay.classList.add('active');
  document.body.style.overflow = 'hidden';
}

export function closeNewsModal() {
  dravLog('Closing news modal');
  modal.newsModalOverlay?.classList.remove('active');
  document.body.style.overflow = '';
}

export function openAllNewsModal() {
  if (!modal.allNewsModalOverlay) {
    dravLog('All news modal overlay not found', 'error');
    return;
  }
  dravLog('Opening all news modal');
  populateAllNews();
  modal.allNewsModalOverlay.classList.add('active');
  document.body.style.overflow = 'hidden';
}

export function closeAllNewsModal() {
  dravLog('Closing all news modal');
  modal.allNewsModalOverlay?.classList.remove('active');
  document.body.style.overflow = '';
}

function newsRow(item) {
  const row = element('div', 'news-list-item');
  const thumb = element('div', 'news-list-thumbnail');
  thumb.appendChild(imageWithFallback(item));
  const body = element('div', 'news-list-body');
  const meta = element('div', 'news-list-meta');
  meta.append(
    element('span', `news-list-category ${modalStyleClass(item.category)}`, String(item.category ?? '').toUpperCase()),
    element('span', 'news-list-date', formatNewsDate(item.created_at)),
  );
  body.append(meta, element('h4', 'news-list-title', item.title ?? ''), element('p', 'news-list-subtitle', item.subtitle ?? ''));
  row.append(thumb, body);
  row.addEventListener('click', () => {
    closeAllNewsModal();
    setTimeout(() => openNewsModal(item), 300);
  });
  return row;
}

export async function populateAllNews() {
  const { allNewsContent, newsCount } = modal;
  if (!allNewsContent || !newsCount) {
    dravLog('All news content container not found', 'error');
    return;
  }
  try {
    dravLog('Fetching all news for modal');
    const items = await invoke('fetch_news');
    newsCount.textContent = `${items.length} NEWS`;
    allNewsContent.replaceChildren(...items.map(newsRow));
    dravLog(`Populated all news modal with ${items.length} items`, 'success');
  } catch (e) {
    dravLog(`Failed to fetch all news: ${e}`, 'error');
    allNewsContent.replaceChildren(element('p', 'error-message', 'Failed to load news. Please try again later.'));
  }
}
