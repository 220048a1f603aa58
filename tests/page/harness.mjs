// Page test harness: serves the built page tree on loopback with the shell's
// asset fallback order, opens it in Debian's Chromium (playwright-core, never a
// downloaded browser) with the shell's bridge over a fake native handler, and records
// every command, module call, emitted event, alert and page log line.
//
//   const harness = pageHarness();               // at the top of a test file
//   const p = await harness.open({ commands, modules, storage, clock, pauseAt, fixedTime, heap });
//   const p = await harness.openFlow(commands);  // a set-up player, time standing still
//   await p.calls('save_settings'); await p.waitForCall('fetch_news');
//   await p.fire('install_percent', 42);         // an event from the back end
//   await p.settleCall('install_game', { value: null });
//   await p.messages('error'); await p.waitForLog('Settings loaded');
//
// An answer is data the fake answers inside the page, so a chain of awaited
// calls runs without round trips to the test: { value }, { error } or
// 'pending' (held until settleCall). Or it is a function run in the test: it
// gets the arguments and returns the value, or throws (or rejects) with the
// error text the page should see. Commands without an answer are refused with
// the dispatcher's "command {name} not found", module operations without one
// with the script interface's refusal.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { shippedPageSettings } from '../../web/build_settings.mjs';

const repoDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// The build settings the page was bundled with (CTest passes them).
const shipped = shippedPageSettings();
export const built = {
  serverIp: process.env.HML_DEFAULT_SERVER_IP ?? shipped.defaultServerIp,
  contentHost: (process.env.HML_CONTENT_HOST ?? shipped.contentHost).replace(/\/+$/, ''),
  communityInvite: process.env.HML_COMMUNITY_INVITE ?? shipped.communityInvite,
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

// A first start: a new settings file, no news, both servers up.
// The default game folder the fake back end names.
export const defaultGameFolder = '/home/player/.local/share/Orvanth 8.4';

export const firstStartAnswers = () => ({
  get_default_game_path: { value: defaultGameFolder },
  load_settings: { value: defaultSettings() },
  save_settings: { value: null },
  fetch_news: { value: [] },
  get_servers_status: { value: { login_server: { online: true }, game_server: { online: true } } },
});

// The record of a player whose game is installed, automatic repair off.
export const playerSettings = () =>
  defaultSettings({ game_path: '/games/orvanth', auto_update: false, background_preference: 'image', server_ip: '127.0.0.1' });

// Answers with which the flows' page starts without errors; a test overrides rows.
export const playerAnswers = () => ({
  get_default_game_path: { value: defaultGameFolder },
  load_settings: { value: playerSettings() },
  save_settings: { value: null },
  fetch_news: { value: [] },
  get_servers_status: { value: null },
  install_game: { value: null },
  check_manifest_for_updates: {
    value: { needs_update: false, files_to_update: [], total_update_size: 0, reasons: {} },
  },
  launch_game_with_settings: { value: '{"status":"success","command":"zeph.bin"}' },
  initialize_anticheat: { value: null },
  initialize_anticheat_minimal: { value: 'Minimal anti-cheat initialized' },
  get_anticheat_status: { value: { is_running: true, last_scan: 0, violations: [] } },
  list_running_processes: { value: 'init\nhmlauncher' },
  test_manifest_access: { value: 'manifest ok' },
  select_game_folder: { value: '/games/new' },
  verify_game_path: { value: true },
});

// The shell's module operations the launcher's context allows and the pages use.
const moduleAnswers = () => ({
  'Event.listen': { value: null },
  'Event.unlisten': { value: null },
  'Event.emit': { value: null },
  'Dialog.message': { value: null },
  'Shell.open': { value: null },
  'App.getVersion': { value: '0.1.0' },
});

// The instant the flows' clock starts from; it stands at one minute later.
const flowStart = new Date('2026-12-16T10:00:00Z');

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

const contentType = (path) => types[extname(path)] ?? 'application/octet-stream';
const withoutUpward = (path) => normalize(path).replace(/^(\.\.[/\\])+/, '');

function fileIfAny(path) {
  try {
    return statSync(path).isFile() ? path : null;
  } catch {
    return null;
  }
}

// The shell's fallback order: P, P.html, P/index.html, /index.html.
function resolveAsset(webDir, urlPath) {
  const safe = withoutUpward(decodeURIComponent(urlPath));
  for (const candidate of [safe, safe + '.html', join(safe, 'index.html'), '/index.html']) {
    const found = fileIfAny(join(webDir, candidate));
    if (found) return found;
  }
  return null;
}

function startServer(webDir) {
  const server = createServer((req, res) => {
    const path = resolveAsset(webDir, new URL(req.url, 'http://x').pathname);
    if (!path) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': contentType(path) });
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
    const path = fileIfAny(join(repoDir, o.dir, withoutUpward(rel)));
    if (path) {
      return route.fulfill({
        status: 200,
        contentType: contentType(path),
        headers: { 'Access-Control-Allow-Origin': '*' },
        body: readFileSync(path),
      });
    }
  }
  return route.abort('addressunreachable');
}

// The shell's bridge, as the program links it in: the page world's interface
// and the relay to the native handler (src/shell/bridge_*.js).
const bridgeSource = (name) => readFileSync(join(repoDir, 'src/shell', name), 'utf8');
const callKey = 'page-test-key';

// Runs in the page before its scripts: the shipped bridge over a fake native
// channel. `runBridge` runs the bridge's two scripts with the app scheme's
// location; `config` is plain data, its answers table keyed by command name
// or "Module.op". The web view has no script-heap figures unless the test
// gives `heap`.
function installFakeShell(config, runBridge) {
  const fake = { answers: config.answers, calls: [], pending: [], listening: new Map(), alerts: [], lines: [] };
  function answer(kind, name, args) {
    fake.calls.push({ kind, name, args: JSON.parse(JSON.stringify(args)) });
    const a = fake.answers[name];
    if (a === undefined) return Promise.reject(kind === 'command' ? `command ${name} not found` : `\`${name}\` is not allowed`);
    if (a === 'pending') return new Promise((resolve, reject) => fake.pending.push({ name, resolve, reject }));
    if (a === 'test') return window.__hmlTestAnswer(name, args).then((r) => (r.ok ? r.value : Promise.reject(r.value)));
    return 'error' in a ? Promise.reject(a.error) : Promise.resolve(a.value);
  }
  // Delivers one event as the shell does. Handler errors are the page's
  // console errors, as in the shell; the test's own deliveries get them back.
  fake.fire = (event, payload) => {
    const errors = [];
    const consoleError = console.error;
    console.error = (...args) => {
      errors.push(String(args[0]?.stack ?? args[0]));
      consoleError(...args);
    };
    try {
      window.__hmlDeliverEvents([JSON.stringify({ event, payload })]);
    } finally {
      console.error = consoleError;
    }
    return errors;
  };
  fake.settle = (name, outcome) => {
    const i = fake.pending.findIndex((p) => p.name === name);
    if (i < 0) throw new Error(`no pending ${name}`);
    const [p] = fake.pending.splice(i, 1);
    if ('error' in outcome) p.reject(outcome.error);
    else p.resolve(outcome.value);
  };
  // The native handler: one JSON text in, the answer's JSON text out.
  function handle(message) {
    if (message.key !== config.key) return Promise.reject('the call carries no valid call key');
    if (message.kind === 'command') return answer('command', message.command, message.args);
    const name = `${message.module}.${message.op}`;
    const answered = answer('module', name, message.args);
    const event = message.args?.event;
    if (name === 'Event.listen') fake.listening.set(event, (fake.listening.get(event) ?? 0) + 1);
    if (name === 'Event.unlisten') fake.listening.set(event, (fake.listening.get(event) ?? 0) - 1);
    // The shell broadcasts an emitted event to every window, this page
    // included, before the emit's answer.
    if (name === 'Event.emit') return answered.then((v) => (fake.fire(event, message.args.payload), v));
    return answered;
  }
  // As the shell does: the message's own reply carries nothing, and the
  // answer comes to the relay as a call naming the page that asked.
  const postMessage = (text) => {
    const message = JSON.parse(text);
    const deliver = (answerText) => window.__hmlDeliverAnswer(message.page, answerText);
    handle(message).then(
      (value) => deliver(JSON.stringify({ id: message.id, ok: true, value: value === undefined ? null : value })),
      (error) => deliver(JSON.stringify({ id: message.id, ok: false, value: String(error) })),
    );
    return Promise.resolve(undefined);
  };
  window.webkit = { messageHandlers: { hml: { postMessage } } };
  runBridge({ protocol: 'hml:' });

  window.alert = (text) => fake.alerts.push(String(text));
  Object.defineProperty(performance, 'memory', { configurable: true, get: () => config.heap ?? undefined });
  // Page log lines: "%c[Orvanth {time}] {message}" with the level's style.
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      const first = typeof args[0] === 'string' ? args[0] : '';
      const m = /^%c\[Orvanth [^\]]*\] ([\s\S]*)$/.exec(first);
      if (m) fake.lines.push({ kind: 'log', message: m[1], style: String(args[1] ?? '') });
      else fake.lines.push({ kind: 'console', message: args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ') });
      original(...args);
    };
  }
  window.__fake = fake;
}

const levelOfStyle = {
  'color: #3498db': 'info',
  'color: #2ecc71': 'success',
  'color: #e74c3c': 'error',
  'color: #f39c12': 'warning',
};

function errorText(e) {
  return typeof e === 'string' ? e : (e?.message ?? String(e));
}

// Polls `read` until `done` holds for its value, and returns that value.
async function until(read, done, failure, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > end) throw new Error(failure(value));
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

// One harness per test file: the hooks start the server and the browser
// before the file's tests and stop them after.
export function pageHarness() {
  const harness = new PageHarness();
  before(() => harness.start());
  after(() => harness.stop());
  return harness;
}

export class PageHarness {
  // `headless: false` shows the browser on the X display (the idle benchmark).
  async start({ headless = true } = {}) {
    // The built tree of the build under test, or a fresh build of the sources.
    this.webDir = process.env.HML_WEB_OUT;
    if (!this.webDir) {
      this.ownedDir = mkdtempSync(join(tmpdir(), 'hml-page-'));
      execFileSync(process.execPath, [join(repoDir, 'web/build.mjs'), '--out', this.ownedDir], { stdio: 'inherit' });
      this.webDir = this.ownedDir;
    }
    this.server = await startServer(this.webDir);
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    // launch() gives the browser a fresh temporary profile of its own.
    this.browser = await chromium.launch({
      executablePath: process.env.HML_CHROMIUM ?? '/usr/bin/chromium',
      headless,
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
  }

  async stop() {
    await this.browser?.close();
    if (this.server) await new Promise((ok) => this.server.close(ok));
    if (this.ownedDir) rmSync(this.ownedDir, { recursive: true, force: true });
  }

  // Whether the served shell module offers a name (the updater's names, the relaunch request).
  shellOffers(name) {
    const text = readFileSync(join(this.webDir, 'assets/invoke-7Rk2pQxe.js'), 'utf8');
    return text.includes(`export const ${name}`) || text.includes(`export function ${name}`);
  }

  // Opens the main page. `commands` and `modules` override the `defaults`
  // answers and the module answers; `storage` seeds local storage once;
  // `routes` ([match, handler] pairs) answer requests of the page's own origin;
  // `init` is a function run in the page before its own scripts;
  // `clock` installs Playwright's fake clock, `pauseAt` then stops it there,
  // `fixedTime` fixes the page's Date; `media` is emulated (page.emulateMedia).
  async open(options = {}) {
    const { commands = {}, modules = {}, defaults = firstStartAnswers } = options;
    const context = await this.browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.route((url) => url.origin !== this.origin, serveOutside);
    for (const [match, handler] of options.routes ?? []) await context.route(match, handler);
    const page = await context.newPage();
    const p = new OpenPage(context, page);
    const answers = { ...defaults(), ...moduleAnswers() };
    for (const [name, a] of Object.entries({ ...commands, ...modules })) answers[name] = p.keep(name, a);
    // The fake clock first: it brings its own performance object, which the
    // fake shell then gives the heap figures.
    if (options.clock) await page.clock.install(options.clock);
    if (options.pauseAt) await page.clock.pauseAt(options.pauseAt);
    if (options.fixedTime) await page.clock.setFixedTime(options.fixedTime);
    await page.exposeFunction('__hmlTestAnswer', (name, args) => p.answerInTest(name, args));
    if (options.media) await page.emulateMedia(options.media);
    const config = { answers, heap: options.heap ?? null, key: callKey };
    const bridge = bridgeSource('bridge_page.js').replace("'@KEY@'", JSON.stringify(callKey));
    await page.addInitScript({
      content: `(${installFakeShell})(${JSON.stringify(config)}, (location) => {\n${bridgeSource('bridge_relay.js')}\n${bridge}\n});`,
    });
    if (options.init) await page.addInitScript(options.init);
    if (options.storage) {
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem('__hml_seeded')) return;
        sessionStorage.setItem('__hml_seeded', '1');
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, options.storage);
    }
    await page.goto(`${this.origin}/index.html`);
    return p;
  }

  // The flows' page: a player with an installed game, on a clock that stands
  // still unless the test moves it (tick); `commands` override playerAnswers.
  openFlow(commands = {}, { heap } = {}) {
    return this.open({
      defaults: playerAnswers,
      commands,
      heap,
      clock: { time: flowStart },
      pauseAt: new Date(flowStart.getTime() + 60000),
    });
  }

  // A flows' page whose start-up has finished.
  async openStarted(commands = {}) {
    const p = await this.openFlow(commands);
    await p.settle();
    assert.ok(await p.hasLog('Orvanth initialized successfully', 'success'), 'start-up finished');
    return p;
  }
}

class OpenPage {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.testAnswers = new Map();
    this.pageErrors = [];
    page.on('pageerror', (e) => this.pageErrors.push(e.message));
  }

  close() {
    return this.context.close();
  }

  // The page-side form of an answer: functions stay here and run in the test.
  keep(name, answer) {
    if (typeof answer !== 'function') return answer;
    this.testAnswers.set(name, answer);
    return 'test';
  }

  async answerInTest(name, args) {
    try {
      const value = await this.testAnswers.get(name)(args);
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, value: errorText(e) };
    }
  }

  setAnswer(name, answer) {
    return this.page.evaluate(([n, a]) => {
      window.__fake.answers[n] = a;
    }, [name, this.keep(name, answer)]);
  }

  // Lets awaited calls and event handlers run; timers only move with tick().
  async settle() {
    for (let i = 0; i < 5; i++) await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  }

  async tick(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  // The calls of a command or module operation ("Dialog.message"), or all of them.
  calls(name) {
    return this.page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);
  }

  commandOrder() {
    return this.page.evaluate(() => window.__fake.calls.filter((c) => c.kind === 'command').map((c) => c.name));
  }

  // Resolves with the count-th call of `name`.
  async waitForCall(name, count = 1, timeout = 10000) {
    const calls = await until(
      () => this.calls(name),
      (list) => list.length >= count,
      (list) => `${name} was called ${list.length} times, waited for ${count}`,
      timeout,
    );
    return calls[count - 1];
  }

  async settleCall(name, outcome) {
    await this.page.evaluate(([n, o]) => window.__fake.settle(n, o), [name, outcome]);
    await this.settle();
  }

  pendingCount(name) {
    return this.page.evaluate((n) => window.__fake.pending.filter((p) => p.name === n).length, name);
  }

  // Delivers an event from the back end; a listener that throws fails the test.
  async fire(event, payload = null) {
    const errors = await this.page.evaluate(([e, p]) => window.__fake.fire(e, p), [event, payload]);
    if (errors.length) throw new Error(`a ${event} listener threw: ${errors[0]}`);
    await this.settle();
  }

  // The listeners of an event the shell knows of: the page's listens less its unlistens.
  listenerCount(event) {
    return this.page.evaluate((e) => window.__fake.listening.get(e) ?? 0, event);
  }

  // The events the page emitted, as {event, payload}, of one name or all.
  async emitted(event) {
    return (await this.calls('Event.emit')).map((c) => c.args).filter((e) => !event || e.event === event);
  }

  waitForEmit(event, timeout = 10000) {
    return until(
      () => this.emitted(event),
      (list) => list.length > 0,
      () => `the page never emitted ${event}`,
      timeout,
    );
  }

  alerts() {
    return this.page.evaluate(() => window.__fake.alerts);
  }

  // Whether the page asked the shell (a module operation or a command) to relaunch.
  async askedRelaunch() {
    return (await this.calls()).some((c) => /relaunch|restart/i.test(c.name));
  }

  // The page log as {level, message}; plain console lines have level 'console'.
  async log() {
    const lines = await this.page.evaluate(() => window.__fake.lines);
    return lines.map((l) => ({ level: l.kind === 'console' ? 'console' : (levelOfStyle[l.style] ?? 'none'), message: l.message }));
  }

  async messages(level) {
    return (await this.log()).filter((l) => !level || l.level === level).map((l) => l.message);
  }

  async hasLog(message, level) {
    return (await this.messages(level)).includes(message);
  }

  // Waits for a log or console line that holds `text`.
  async waitForLog(text, timeout = 10000) {
    await until(
      () => this.messages(),
      (lines) => lines.some((l) => l.includes(text)),
      (lines) => `the page never logged: ${text}\n${lines.join('\n')}`,
      timeout,
    );
  }

  text(selector) {
    return this.page.locator(selector).first().evaluate((e) => e.textContent);
  }

  display(selector) {
    return this.page.locator(selector).first().evaluate((e) => getComputedStyle(e).display);
  }

  async click(selector) {
    await this.page.locator(selector).first().evaluate((e) => e.click());
    await this.settle();
  }
}
