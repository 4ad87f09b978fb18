// Shared set-up of the page tests: a static server for page/ that sends the same
// content security policy as the application shell, Debian's Chromium driven by
// playwright-core, and a fake bridge standing in for the core.
import { after, afterEach, before } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'page');
export const VERSION = '1.2.3 (0a1b2c3d)';

const CHROMIUM = process.env.LADDERSCOPE_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The shell serves every file of page/ at its path, with the content type of
// its extension; the same table here.
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The file of page/ that `path` names, with its content type; null for
// anything else (outside page/, a folder, a missing file, an unknown type).
async function pageFile(path) {
  let name;
  try {
    name = decodeURIComponent(path);
  } catch {
    return null;
  }
  const file = join(PAGE_DIR, name);
  const inside = relative(PAGE_DIR, file);
  if (inside === '' || inside.startsWith('..' + sep) || inside === '..') return null;
  const type = Object.hasOwn(CONTENT_TYPES, extname(file)) ? CONTENT_TYPES[extname(file)] : null;
  if (!type) return null;
  const info = await stat(file).catch(() => null);
  return info?.isFile() ? { file, type } : null;
}

export const DEFAULT_STATE = {
  symbol: null, connected: false, depth: 10, ibkr_rows: 10,
  company_info: null, stats_visible: true, always_on_top: false,
};

export const DEFAULT_SETTINGS = {
  remote: 'wss://relay.test/api/ws/l2', api_key: '', protocol: 'quic',
  quic_url: 'quic://relay.test:4433', tunnel_quic_url: 'quic://relay.test:4433',
  tunnel_ibkr_host: '', ibkr_host: '', ibkr_port: 0, zoom: 100,
  liquidity_columns: false, liquidity_window: '60s', price_grouping: 'exact',
};

// The policy the shell sends: the fixed part plus the hash of every inline script,
// taken over exactly the text between the script tags.
export function contentSecurityPolicy(html) {
  const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)]
    .map((m) => `'sha256-${createHash('sha256').update(m[1], 'utf8').digest('base64')}'`);
  return `default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' ${hashes.join(' ')}`;
}

export async function startServer() {
  const html = await readFile(join(PAGE_DIR, 'index.html'), 'utf8');
  const csp = contentSecurityPolicy(html);
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const asset = await pageFile(path === '/' ? '/index.html' : path);
    if (!asset) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(asset.file);
    res.writeHead(200, { 'Content-Type': asset.type, 'Content-Security-Policy': csp, 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/index.html` };
}

// Runs in the page before its own scripts: records every invocation, answers the
// commands named in `auto` at once and keeps the others pending for the test.
function installFakeBridge(auto) {
  const calls = [];
  const listeners = {};
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`);
  });
  const finish = (call, outcome) => {
    call.pending = false;
    if ('error' in outcome) call.reject(outcome.error);
    else call.resolve(outcome.result === undefined ? null : outcome.result);
  };
  window.__fake = {
    calls,
    violations,
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler({ event, payload });
    },
    settle(cmd, outcome) {
      const call = calls.findLast((c) => c.cmd === cmd && c.pending);
      if (!call) throw new Error(`no pending "${cmd}"`);
      finish(call, outcome);
    },
  };
  window.ladderscope = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const call = { cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)),
          pending: true, resolve, reject };
        calls.push(call);
        if (auto[cmd]) finish(call, auto[cmd]);
      });
    },
    listen(event, handler) {
      (listeners[event] ||= []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

// One page under test with helpers to drive the fake core.
class Viewer {
  constructor(page) {
    this.page = page;
    this.pageErrors = [];
    this.dialogs = [];
    this.console = [];
    page.on('pageerror', (err) => this.pageErrors.push(String(err)));
    page.on('console', (msg) => this.console.push(msg.text()));
    page.on('dialog', async (dialog) => {
      this.dialogs.push(dialog.message());
      await dialog.accept();
    });
  }

  // Clicks a control of the toolbar's menu (the liquidity box, Rec, Open
  // recording...), opening the menu first as a trader would.
  async clickInMenu(css) {
    if (!(await this.page.isVisible('#more-menu'))) await this.page.click('#more-btn');
    await this.page.click(css);
  }

  async calls(cmd) {
    return this.page.evaluate((c) => window.__fake.calls
      .filter((x) => c === undefined || x.cmd === c)
      .map((x) => ({ cmd: x.cmd, args: x.args })), cmd);
  }

  async waitForCalls(cmd, count = 1) {
    await this.page.waitForFunction(([c, n]) => window.__fake.calls.filter((x) => x.cmd === c).length >= n,
      [cmd, count], { timeout: 5000 });
    return this.calls(cmd);
  }

  async resolve(cmd, result = null) {
    await this.page.evaluate(([c, r]) => window.__fake.settle(c, { result: r }), [cmd, result]);
  }

  async reject(cmd, error) {
    await this.page.evaluate(([c, e]) => window.__fake.settle(c, { error: e }), [cmd, error]);
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  async text(selector) {
    return this.page.locator(selector).textContent();
  }

  // Cell texts of every row of a table body, row by row.
  async rows(selector) {
    return this.page.locator(`${selector} tr`).evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  }

  async className(selector) {
    return this.page.locator(selector).getAttribute('class');
  }

  async problems() {
    const violations = await this.page.evaluate(() => window.__fake.violations);
    return [...violations, ...this.pageErrors];
  }

  // Closes the page, failing if it raised an error or broke the policy.
  async close() {
    if (this.page.isClosed()) return;
    const problems = await this.problems();
    await this.page.close();
    assert.deepEqual(problems, [], 'page errors or policy violations');
  }
}

// Debian's Chromium with a fresh profile; close() also removes the profile.
export async function launchBrowser() {
  const userDataDir = await mkdtemp(join(tmpdir(), 'ladderscope-page-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS,
    viewport: { width: 1000, height: 700 },
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

// Opens the page. `state` and `settings` answer "get_state" and "get_settings";
// `pending` names commands that the test settles itself; `clock` installs a
// controllable clock before the page's scripts run.
export async function openViewer(context, url, { state = {}, settings = {}, pending = [], clock = false } = {}) {
  const page = await context.newPage();
  const viewer = new Viewer(page);
  const auto = {
    get_version: { result: VERSION },
    get_state: { result: { ...DEFAULT_STATE, ...state } },
    get_settings: { result: { ...DEFAULT_SETTINGS, ...settings } },
    set_zoom: { result: null },
    set_liquidity_columns: { result: null },
    set_liquidity_window: { result: null },
  };
  for (const cmd of pending) delete auto[cmd];
  if (clock) await page.clock.install();
  await page.addInitScript(installFakeBridge, auto);
  await page.goto(url);
  // The inline script sets the badge at DOMContentLoaded, which comes only after
  // the page's modules have run, so its text shows the page is fully started.
  await page.locator('#version-badge').filter({ hasText: `v${VERSION}` }).waitFor({ timeout: 5000 });
  // An installed clock runs on its own until paused; from here on only the test moves it.
  if (clock) await page.clock.pauseAt(Date.now() + 1000);
  return viewer;
}

// Starts the server and the browser for one test file and checks after each
// test that the page raised no error and broke no rule of the policy.
export function useViewer() {
  let server;
  let url;
  let browser;
  let opened = [];

  before(async () => {
    ({ server, url } = await startServer());
    browser = await launchBrowser();
  });

  afterEach(async () => {
    const viewers = opened;
    opened = [];
    for (const viewer of viewers) await viewer.close();
  });

  after(async () => {
    await browser?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  });

  return {
    async open(options) {
      const viewer = await openViewer(browser.context, url, options);
      opened.push(viewer);
      return viewer;
    },
  };
}

// A depth level with its (exchange, size) pairs.
export function level(price, pairs) {
  return { price, total_size: pairs.reduce((n, p) => n + p[1], 0), exchanges: pairs };
}

// A "depth-update" payload; fields not given are those of a quiet book.
export function depthUpdate(fields = {}) {
  return {
    bids: [], asks: [], spread: null, best_bid: null, best_ask: null, update_count: 0,
    pressure: 1, pressure_z: null, cum100: 0, cum20: 0, cum5: 0, upticks: 0, downticks: 0,
    total_volume: 0, vwap: 0, ...fields,
  };
}
