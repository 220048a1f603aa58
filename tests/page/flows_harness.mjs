// Runs the built main page in Debian's Chromium with a scripted fake of the
// shell's global interface. Commands answer from a table the test sets (or stay
// pending until the test settles them), events are fired by the test, and the
// page's timers run on Playwright's fake clock.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../..');

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.mp4': 'video/mp4',
};

// The fake shell, installed before any page script. `config` is plain data.
function installFakeShell(config) {
  const fake = {
    answers: config.answers,
    calls: [],
    pending: [],
    listeners: [],
    emitted: [],
    moduleCalls: [],
    alerts: [],
    lines: [],
  };
  let nextId = 1;
  const answer = (command, args) => {
    fake.calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
    const a = fake.answers[command];
    if (a === undefined) return Promise.reject(`command ${command} not found`);
    if (a === 'pending') {
      return new Promise((resolve, reject) => fake.pending.push({ command, args, resolve, reject }));
    }
    if (Array.isArray(a.sequence)) {
      const next = a.sequence.length > 1 ? a.sequence.shift() : a.sequence[0];
      return 'error' in next ? Promise.reject(next.error) : Promise.resolve(next.value);
    }
    return 'error' in a ? Promise.reject(a.error) : Promise.resolve(structuredClone(a.value));
  };
  fake.settle = (command, outcome) => {
    const i = fake.pending.findIndex((p) => p.command === command);
    if (i < 0) throw new Error(`no pending ${command}`);
    const [p] = fake.pending.splice(i, 1);
    if ('error' in outcome) p.reject(outcome.error);
    else p.resolve(outcome.value);
  };
  fake.fire = (event, payload) => {
    for (const l of [...fake.listeners]) {
      if (l.event !== event) continue;
      if (l.once) fake.listeners.splice(fake.listeners.indexOf(l), 1);
      l.handler({ event, id: l.id, payload });
    }
  };
  const register = (event, handler, once) => {
    const l = { event, handler, once, id: nextId++ };
    fake.listeners.push(l);
    return Promise.resolve(() => {
      const i = fake.listeners.indexOf(l);
      if (i >= 0) fake.listeners.splice(i, 1);
      return Promise.resolve();
    });
  };
  const call = (module, op, args) => {
    fake.moduleCalls.push({ module, op, args: args ?? {} });
    if (module === 'Event' && op === 'emit') {
      fake.emitted.push({ event: args.event, payload: args.payload });
      fake.fire(args.event, args.payload);
      return Promise.resolve(null);
    }
    return Promise.reject(`\`${module}.${op}\` is not allowed`);
  };
  const module = (name) =>
    new Proxy({}, { get: (t, op) => (typeof op === 'string' && op !== 'then' ? (args) => call(name, op, args) : undefined) });
  window.__HML__ = Object.freeze({
    invoke: answer,
    call,
    module,
    event: Object.freeze({
      listen: (name, handler) => register(name, handler, false),
      once: (name, handler) => register(name, handler, true),
      emit: (name, payload) => call('Event', 'emit', { event: name, payload: payload ?? null }),
    }),
  });
  window.alert = (text) => fake.alerts.push(String(text));
  // Page log lines: "%c[Orvanth {time}] {message}" with the level's style.
  for (const level of ['log', 'warn', 'error']) {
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

export const defaultSettings = () => ({
  game_path: '/games/orvanth',
  auto_update: false,
  language: 'en',
  last_check: 0,
  username: null,
  architecture: '32',
  win10_mouse_fix: true,
  dev_mode: false,
  background_preference: 'image',
  server_ip: '127.0.0.1',
  server_port: 2106,
});

// Answers with which the page starts without errors; a test overrides rows.
export const defaultAnswers = () => ({
  load_settings: { value: defaultSettings() },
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

export class PageHarness {
  // Whether the served shell module offers the updater's names and the relaunch request.
  shellOffers(name) {
    return readFileSync(join(this.out, 'assets/invoke-7Rk2pQxe.js'), 'utf8').includes(`export const ${name}`) ||
      readFileSync(join(this.out, 'assets/invoke-7Rk2pQxe.js'), 'utf8').includes(`export function ${name}`);
  }

  static async start() {
    // The built tree of the build under test, or a fresh build of the sources.
    let out = process.env.HML_WEB_OUT;
    let owned = false;
    if (!out) {
      out = mkdtempSync(join(tmpdir(), 'hml-page-'));
      owned = true;
      execFileSync('node', [join(repo, 'web/build.mjs'), '--out', out], { stdio: 'inherit' });
    }
    const server = createServer((req, res) => {
      let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (path === '/') path = '/index.html';
      const file = normalize(join(out, path));
      if (!file.startsWith(out) || !existsSync(file)) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    return new PageHarness(out, owned, server, browser);
  }

  constructor(out, owned, server, browser) {
    this.out = out;
    this.owned = owned;
    this.server = server;
    this.browser = browser;
    this.origin = `http://127.0.0.1:${server.address().port}`;
  }

  async stop() {
    await this.browser.close();
    await new Promise((resolve) => this.server.close(resolve));
    if (this.owned) rmSync(this.out, { recursive: true, force: true });
  }

  // Opens the page with the fake clock installed; `answers` override the defaults.
  // `heap`, when given, stands for the web view's script heap figures in bytes.
  async open(answers = {}, { heap } = {}) {
    const context = await this.browser.newContext({ viewport: { width: 1280, height: 800 } });
    // Outside resources (fonts, icons, flag) are not needed by the flows.
    await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
    const page = await context.newPage();
    // Time stands still unless the test moves it.
    const start = new Date('2026-12-16T10:00:00Z');
    await page.clock.install({ time: start });
    await page.clock.pauseAt(new Date(start.getTime() + 60000));
    await page.addInitScript(installFakeShell, { answers: { ...defaultAnswers(), ...answers } });
    await page.addInitScript((h) => {
      Object.defineProperty(performance, 'memory', { configurable: true, get: () => h ?? undefined });
    }, heap ?? null);
    await page.goto(`${this.origin}/`);
    return new OpenPage(context, page);
  }
}

export class OpenPage {
  constructor(context, page) {
    this.context = context;
    this.page = page;
  }

  close() {
    return this.context.close();
  }

  // Lets awaited calls and event handlers run; timers only move with tick().
  async settle() {
    for (let i = 0; i < 5; i++) await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  }

  async tick(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  calls(command) {
    return this.page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.command === c), command);
  }

  commandOrder() {
    return this.page.evaluate(() => window.__fake.calls.map((c) => c.command));
  }

  setAnswer(command, answer) {
    return this.page.evaluate(([c, a]) => {
      window.__fake.answers[c] = a;
    }, [command, answer]);
  }

  async settleCall(command, outcome) {
    await this.page.evaluate(([c, o]) => window.__fake.settle(c, o), [command, outcome]);
    await this.settle();
  }

  pendingCount(command) {
    return this.page.evaluate((c) => window.__fake.pending.filter((p) => p.command === c).length, command);
  }

  async fire(event, payload = null) {
    await this.page.evaluate(([e, p]) => window.__fake.fire(e, p), [event, payload]);
    await this.settle();
  }

  listenerCount(event) {
    return this.page.evaluate((e) => window.__fake.listeners.filter((l) => l.event === e).length, event);
  }

  alerts() {
    return this.page.evaluate(() => window.__fake.alerts);
  }

  moduleCalls() {
    return this.page.evaluate(() => window.__fake.moduleCalls);
  }

  // Whether the page asked the shell (a module operation or a command) to relaunch.
  async askedRelaunch() {
    const asked = [...(await this.moduleCalls()).map((c) => `${c.module}.${c.op}`), ...(await this.commandOrder())];
    return asked.some((name) => /relaunch|restart/i.test(name));
  }

  emitted() {
    return this.page.evaluate(() => window.__fake.emitted);
  }

  // The page log as {level, message}; plain console lines have level 'console'.
  async log() {
    const lines = await this.page.evaluate(() => window.__fake.lines);
    return lines.map((l) => ({ level: l.kind === 'console' ? 'console' : levelOfStyle[l.style] ?? 'none', message: l.message }));
  }

  async messages(level) {
    return (await this.log()).filter((l) => !level || l.level === level).map((l) => l.message);
  }

  async hasLog(message, level) {
    return (await this.messages(level)).includes(message);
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
