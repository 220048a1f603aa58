// Page test harness: serves the built page tree on loopback, opens it in
// Debian's Chromium (playwright-core, never a downloaded browser) with a fake
// shell object in place of the launcher's window.__HML__, and records every
// command, module call and emitted event the page makes.
//
//   const harness = await startHarness();          // once per test file
//   const p = await harness.open({ commands, modules, storage, clock, path });
//   p.calls / p.callsOf('save_settings') / await p.waitForCall('fetch_news')
//   await p.deliver('install_progress', payload)   // an event from the back end
//   p.logs                                          // console lines, in order
//   await harness.close();
//
// A command handler receives the arguments object and answers a value, or
// throws (or rejects) with the error text the page should see. Commands
// without a handler answer from `defaultCommands`, then reject with the
// dispatcher's "command {name} not found".
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repoDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = process.env.HML_WEB_OUT ?? join(repoDir, 'build/dev/web');

// The build settings the page was bundled with (CTest passes them).
export const built = {
  serverIp: process.env.HML_DEFAULT_SERVER_IP ?? '198.51.100.84',
  contentHost: (process.env.HML_CONTENT_HOST ?? 'https://content.orvanth.example').replace(/\/+$/, ''),
  communityInvite: process.env.HML_COMMUNITY_INVITE ?? 'https://community.orvanth.example/invite',
};

// The back end's default record, as load_settings answers it for a new file.
export function defaultSettings(overrides = {}) {
  return {
    game_path: '',
    auto_update: true,
    language: 'en',
    last_check: 0,
    username: null,
    architecture: '32',
    win10_mouse_fix: true,
    dev_mode: false,
    background_preference: 'video',
    server_ip: built.serverIp,
    server_port: 2106,
    ...overrides,
  };
}

export const defaultCommands = {
  load_settings: () => defaultSettings(),
  save_settings: () => null,
  fetch_news: () => [],
  get_servers_status: () => ({ login_server: { online: true }, game_server: { online: true } }),
};

// Outside resources come from the npm packages the demo service serves.
const outside = [
  { prefix: '/inter/', dir: 'node_modules/@fontsource/inter', compose: 'inter.css' },
  { prefix: '/fontawesome-free/6.0.0/', dir: 'node_modules/@fortawesome/fontawesome-free' },
  { prefix: '/flag-icons/', dir: 'node_modules/flag-icons' },
];

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.mp4': 'video/mp4',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
};

function fileIfAny(path) {
  try {
    return statSync(path).isFile() ? path : null;
  } catch {
    return null;
  }
}

// The shell's fallback order: P, P.html, P/index.html, /index.html.
function resolveAsset(urlPath) {
  const safe = normalize(decodeURIComponent(urlPath)).replace(/^(\.\.[/\\])+/, '');
  for (const candidate of [safe, safe + '.html', join(safe, 'index.html'), '/index.html']) {
    const found = fileIfAny(join(webDir, candidate));
    if (found) return found;
  }
  return null;
}

function startServer() {
  const server = createServer((req, res) => {
    const path = resolveAsset(new URL(req.url, 'http://x').pathname);
    if (!path) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    res.end(readFileSync(path));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

function interSheet() {
  const dir = join(repoDir, 'node_modules/@fontsource/inter');
  return [300, 400, 500, 600, 700].map((w) => readFileSync(join(dir, `${w}.css`), 'utf8')).join('\n');
}

async function serveOutside(route) {
  const url = new URL(route.request().url());
  for (const o of outside) {
    if (!url.pathname.startsWith(o.prefix)) continue;
    const rel = url.pathname.slice(o.prefix.length);
    if (o.compose && rel === o.compose) {
      return route.fulfill({ status: 200, contentType: types['.css'], body: interSheet() });
    }
    const path = fileIfAny(join(repoDir, o.dir, normalize(rel).replace(/^(\.\.[/\\])+/, '')));
    if (path) {
      return route.fulfill({
        status: 200,
        contentType: types[extname(path)] ?? 'application/octet-stream',
        headers: { 'Access-Control-Allow-Origin': '*' },
        body: readFileSync(path),
      });
    }
  }
  return route.abort('addressunreachable');
}

// Runs in the page before its scripts: the fake shell object.
function installFakeShell() {
  const listeners = new Map();
  let nextId = 1;
  const call = async (message) => {
    const answer = await window.__hmlFakeCall(message);
    if (!answer.ok) throw answer.value;
    return answer.value;
  };
  function register(name, handler, once) {
    return call({ kind: 'module', module: 'Event', op: 'listen', args: { event: name } }).then(() => {
      const id = nextId++;
      listeners.set(id, { name, handler, once });
      return () => {
        listeners.delete(id);
        return Promise.resolve();
      };
    });
  }
  window.__hmlDeliver = (name, payload) => {
    for (const [id, l] of Array.from(listeners)) {
      if (l.name !== name) continue;
      if (l.once) listeners.delete(id);
      try {
        l.handler({ event: name, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  const event = {
    listen: (name, handler) => register(name, handler, false),
    once: (name, handler) => register(name, handler, true),
    emit: (name, payload) =>
      call({ kind: 'emit', event: name, payload: payload === undefined ? null : payload }).then(() => {
        // The shell broadcasts to every window, this page included.
        window.__hmlDeliver(name, payload === undefined ? null : payload);
      }),
  };
  const modules = new Map();
  const module = (name) => {
    if (!modules.has(name)) {
      modules.set(
        name,
        new Proxy(
          {},
          { get: (t, op) => (typeof op === 'string' && op !== 'then' ? (args) => call({ kind: 'module', module: name, op, args: args ?? {} }) : undefined) },
        ),
      );
    }
    return modules.get(name);
  };
  const api = {
    invoke: (command, args) => call({ kind: 'command', command: String(command), args: args === undefined ? {} : args }),
    event,
    module,
  };
  for (const name of ['App', 'Fs', 'Window', 'Shell', 'Event', 'Dialog', 'Notification', 'Http']) api[name] = module(name);
  Object.defineProperty(window, '__HML__', { value: Object.freeze(api) });
}

// The shell's module operations as the launcher's context answers them.
export const defaultModules = {
  'Event.listen': () => null,
  'Dialog.message': () => null,
  'Shell.open': () => null,
};

function errorText(e) {
  return typeof e === 'string' ? e : (e?.message ?? String(e));
}

export async function startHarness() {
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  // launch() gives the browser a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: process.env.HML_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--autoplay-policy=no-user-gesture-required',
      // Nothing but loopback resolves: the outside hosts are answered by routes.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });

  async function open(options = {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const calls = [];
    const logs = [];
    const waiters = [];
    const commands = { ...defaultCommands, ...(options.commands ?? {}) };
    const modules = { ...defaultModules, ...(options.modules ?? {}) };
    page.on('console', (m) => logs.push(m.text()));
    page.on('pageerror', (e) => logs.push(`PAGEERROR ${e.message}`));
    await context.route((url) => url.origin !== origin, serveOutside);
    await page.exposeFunction('__hmlFakeCall', async (message) => {
      const name = message.kind === 'command' ? message.command : message.kind === 'emit' ? `emit:${message.event}` : `${message.module}.${message.op}`;
      const record = { name, args: message.kind === 'emit' ? message.payload : message.args, at: Date.now() };
      calls.push(record);
      for (const w of waiters.splice(0)) w();
      let handler;
      if (message.kind === 'command') {
        handler = commands[name] ?? (() => Promise.reject(`command ${name} not found`));
      } else if (message.kind === 'emit') {
        handler = () => null;
      } else {
        handler = modules[name] ?? (() => Promise.reject(`module ${message.module} is not available`));
      }
      try {
        const value = await handler(record.args, record);
        return { ok: true, value: value === undefined ? null : value };
      } catch (e) {
        return { ok: false, value: errorText(e) };
      }
    });
    await page.addInitScript(installFakeShell);
    if (options.storage) {
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem('__hml_seeded')) return;
        sessionStorage.setItem('__hml_seeded', '1');
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, options.storage);
    }
    if (options.clock) await page.clock.install(options.clock);
    if (options.fixedTime) await page.clock.setFixedTime(options.fixedTime);
    if (options.beforeLoad) await options.beforeLoad(page);
    await page.goto(origin + (options.path ?? '/index.html'), { waitUntil: options.waitUntil ?? 'domcontentloaded' });

    const callsOf = (name) => calls.filter((c) => c.name === name);
    async function waitForCall(name, count = 1, timeout = 10000) {
      const end = Date.now() + timeout;
      while (callsOf(name).length < count) {
        if (Date.now() > end) throw new Error(`${name} was called ${callsOf(name).length} times, waited for ${count}`);
        await new Promise((ok) => {
          waiters.push(ok);
          setTimeout(ok, 50);
        });
      }
      return callsOf(name)[count - 1];
    }
    async function waitForLog(text, timeout = 10000) {
      const end = Date.now() + timeout;
      while (!logs.some((l) => l.includes(text))) {
        if (Date.now() > end) throw new Error(`the page never logged: ${text}\n${logs.join('\n')}`);
        await new Promise((ok) => setTimeout(ok, 25));
      }
    }
    const deliver = (name, payload) => page.evaluate(([n, p]) => window.__hmlDeliver(n, p), [name, payload]);
    return { page, context, calls, logs, callsOf, waitForCall, waitForLog, deliver, close: () => context.close() };
  }

  return {
    origin,
    open,
    async close() {
      await browser.close();
      await new Promise((ok) => server.close(ok));
    },
  };
}
