// Builds the served page tree: bundles the main page's script from web/main/,
// fills the build settings into the main page and its style sheet, and copies
// the files of web/assets/ and web/src/ beside them. The output folder is what
// the program embeds and what the page tests serve.
//
//   node web/build.mjs --out DIR [--asset PATH ...] [--command-module PATH] [--setting NAME=VALUE ...]
//
// Given the embedded assets' paths (--asset, from cmake/assets.cmake), the
// build fails before writing anything when the tree it would make holds other
// paths than those: the program embeds only the listed files. Given the
// command module's path, it fails when the main page preloads another.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, posix, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { shippedPageSettings } from './build_settings.mjs';

const webDir = dirname(fileURLToPath(import.meta.url));
const repoDir = dirname(webDir);

// The page's build settings, with the values of an unconfigured build.
const settings = shippedPageSettings();

let out = null;
let listed = null;
let expectedCommandModule = null;
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--out') {
    out = argv[++i];
  } else if (argv[i] === '--command-module') {
    expectedCommandModule = argv[++i] ?? '';
  } else if (argv[i] === '--asset') {
    (listed ??= []).push(argv[++i] ?? '');
  } else if (argv[i] === '--setting') {
    const text = argv[++i] ?? '';
    const eq = text.indexOf('=');
    const name = text.slice(0, eq);
    if (eq < 0 || !(name in settings)) throw new Error(`unknown build setting: ${text}`);
    settings[name] = text.slice(eq + 1);
  } else {
    throw new Error(`unknown argument: ${argv[i]}`);
  }
}
if (!out) throw new Error('--out DIR is required');
// The hosts are origins: no trailing slash.
for (const key of Object.keys(settings).filter((k) => k.endsWith('Host'))) {
  settings[key] = settings[key].replace(/\/+$/, '');
}

// The icon style sheet the page names with its integrity digest; the demo
// service serves this very file, and a real icon host serves the same release.
const iconSheet = join(repoDir, 'node_modules/@fortawesome/fontawesome-free/css/all.min.css');
const iconIntegrity = 'sha512-' + createHash('sha512').update(readFileSync(iconSheet)).digest('base64');

const htmlEscape = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
const cssEscape = (s) => s.replace(/["\\\n]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ');
function fill(text, table) {
  return text.replace(/@HML_([A-Z_]+)@/g, (whole, name) => {
    if (!(name in table)) throw new Error(`unknown placeholder ${whole}`);
    return table[name];
  });
}

function write(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

// The main page names its module script, its own style sheet and the shell's
// command module (the preload link); the tree serves them under those names.
const indexSource = readFileSync(join(webDir, 'index.html'), 'utf8');
function namedByPage(pattern, what) {
  const found = [...indexSource.matchAll(pattern)].map((m) => m[1]).filter((p) => p.startsWith('/'));
  if (found.length !== 1) throw new Error(`web/index.html names ${found.length} ${what}, expected one`);
  return found[0];
}
const mainScript = namedByPage(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/g, 'local module scripts');
const mainStyle = namedByPage(/<link\b[^>]*\brel="stylesheet"[^>]*\bhref="([^"]+)"/g, 'local style sheets');
const commandModule = namedByPage(/<link\b[^>]*\brel="modulepreload"[^>]*\bhref="([^"]+)"/g, 'preloaded modules');

// Request path -> how it is made.
const plan = new Map();
function planAdd(path, make) {
  if (plan.has(path)) throw new Error(`two sources for ${path}`);
  plan.set(path, make);
}
planAdd('/index.html', (file) =>
  write(
    file,
    fill(indexSource, {
      ICON_HOST: htmlEscape(settings.iconHost),
      ICON_INTEGRITY: iconIntegrity,
      FLAG_HOST: htmlEscape(settings.flagHost),
    }),
  ),
);
planAdd(mainStyle, (file) =>
  write(file, fill(readFileSync(join(webDir, 'main/main.css'), 'utf8'), { FONT_HOST: cssEscape(settings.fontHost) })),
);
planAdd(mainScript, (file) =>
  build({
    entryPoints: [join(webDir, 'main/main.js')],
    outfile: file,
    bundle: true,
    format: 'esm',
    target: 'es2020',
    // The shell's page module is its own asset, shared with the shell's global interface.
    external: [commandModule],
    define: { __HML_BUILD__: JSON.stringify(settings) },
    legalComments: 'none',
    logLevel: 'warning',
  }),
);
for (const folder of ['assets', 'src']) {
  for (const entry of readdirSync(join(webDir, folder), { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const source = join(entry.parentPath ?? entry.path, entry.name);
    const path = posix.join('/', ...relative(webDir, source).split(sep));
    planAdd(path, (file) => {
      mkdirSync(dirname(file), { recursive: true });
      copyFileSync(source, file);
    });
  }
}
if (!plan.has(commandModule)) throw new Error(`the preloaded ${commandModule} is not in web/assets/`);
if (expectedCommandModule !== null && commandModule !== expectedCommandModule) {
  throw new Error(`web/index.html preloads ${commandModule}, the build names ${expectedCommandModule} the command module`);
}

if (listed) {
  const unlisted = [...plan.keys()].filter((p) => !listed.includes(p));
  const unmade = listed.filter((p) => !plan.has(p));
  if (unlisted.length || unmade.length) {
    throw new Error(
      'the page tree and the embedded-asset list (cmake/assets.cmake) differ:' +
        (unmade.length ? ` listed but not made: ${unmade.join(' ')};` : '') +
        (unlisted.length ? ` made but not listed: ${unlisted.join(' ')};` : ''),
    );
  }
}

for (const [path, make] of plan) await make(join(out, ...path.split('/')));
