// Builds the served page tree: bundles the main page's script from web/main/,
// fills the build settings into the main page and its style sheet, and copies
// the other assets beside them. The output folder is what the program embeds
// and what the page tests serve.
//
//   node web/build.mjs --out DIR [--setting NAME=VALUE ...]
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = dirname(fileURLToPath(import.meta.url));
const repoDir = dirname(webDir);

// The page's build settings, with the values of an unconfigured build.
const settings = {
  defaultServerIp: '198.51.100.84',
  contentHost: 'https://content.orvanth.example',
  serviceHost: 'https://service.orvanth.example',
  communityInvite: 'https://community.orvanth.example/invite',
  fontHost: 'https://fonts.orvanth.example',
  iconHost: 'https://icons.orvanth.example',
  flagHost: 'https://flags.orvanth.example',
};

let out = null;
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--out') {
    out = argv[++i];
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
for (const key of ['contentHost', 'serviceHost', 'fontHost', 'iconHost', 'flagHost']) {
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

const copied = [
  'src/splash.html',
  'assets/invoke-7Rk2pQxe.js',
  'assets/vendor-l0sNRNKZ.js',
  'assets/drav_logo_white-JOfVeJhv.png',
  'assets/bg-BoeAszhZ.jpg',
  'assets/bg_main-BWzt0VYt.mp4',
];
for (const rel of copied) {
  mkdirSync(dirname(join(out, rel)), { recursive: true });
  copyFileSync(join(webDir, rel), join(out, rel));
}

write(
  join(out, 'index.html'),
  fill(readFileSync(join(webDir, 'index.html'), 'utf8'), {
    ICON_HOST: htmlEscape(settings.iconHost),
    ICON_INTEGRITY: iconIntegrity,
    FLAG_HOST: htmlEscape(settings.flagHost),
  }),
);
write(
  join(out, 'assets/main-D3OQgNl6.css'),
  fill(readFileSync(join(webDir, 'main/main.css'), 'utf8'), { FONT_HOST: cssEscape(settings.fontHost) }),
);

await build({
  entryPoints: [join(webDir, 'main/main.js')],
  outfile: join(out, 'assets/main-DUIHWngV.js'),
  bundle: true,
  format: 'esm',
  target: 'es2020',
  // The shell's page module is its own asset, shared with the shell's global interface.
  external: ['/assets/invoke-7Rk2pQxe.js'],
  define: { __HML_BUILD__: JSON.stringify(settings) },
  legalComments: 'none',
  logLevel: 'warning',
});
