// The page's build settings with their shipped values, read from the one list
// of build settings (cmake/build_settings.cmake): {pageKey: value}.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const listFile = join(dirname(fileURLToPath(import.meta.url)), '../cmake/build_settings.cmake');

export function shippedPageSettings() {
  const text = readFileSync(listFile, 'utf8');
  const list = text.slice(text.indexOf('set(HML_BUILD_SETTINGS'));
  const settings = {};
  for (const [, row] of list.slice(0, list.indexOf(')\n')).matchAll(/^\s*"([^"]*)"/gm)) {
    const [, , page, value] = row.split('|');
    if (page !== '-') settings[page] = value;
  }
  if (!Object.keys(settings).length) throw new Error(`no page settings in ${listFile}`);
  return settings;
}
