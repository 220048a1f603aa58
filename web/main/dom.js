// The page's one element builder.

// A new `tag` element with `className` (when given) and `text` as its text (when given).
export function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}
