// The real window driven through WebKitWebDriver: what the page shows of a
// live market, the content security policy it runs under, the bridge's
// commands and errors, the page's zoom keys and their saved level, and the
// window commands that reach the native window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

import {
  API_KEY, VIEWER, findProcess, freePort, listWindows, makeHome, removeHome, startRelay, stopProcess,
  viewerEnv, waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

let relay;
let home;
let driver;
let session;
let version;
let viewerPid;

before(async () => {
  const { stdout } = await promisify(execFile)(VIEWER(), ['--version']);
  version = stdout.trim().replace(/^ladderscope /, '');
  relay = await startRelay();
  home = await makeHome(relay.url);
  driver = await startDriver(await freePort(), viewerEnv(home));
  session = await Session.create(driver, VIEWER(), ['--automation', 'abat', '--api-key', API_KEY]);
  viewerPid = await waitFor('the viewer process', () => findProcess([VIEWER(), '--automation']));
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  await stopDriver(driver);
  await stopProcess(relay);
  await removeHome(home);
  if (driver) assert.ok(!driver.stdout.includes(API_KEY), 'the API key appeared in the log');
});

// Runs `body` (an async function body) in the page and returns its result.
function inPage(body, ...args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((v) => done({ ok: v }), (e) => done({ err: typeof e === 'string' ? e : String(e) }));`,
    args,
  );
}

const readLadder = () => session.execute(`
  return Array.from(document.querySelectorAll('#book-body tr')).map((tr) => ({
    cls: tr.className,
    cells: Array.from(tr.cells).map((td) => td.textContent),
  }));`);

const readTape = () => session.execute(`
  return Array.from(document.querySelectorAll('#tas-body tr')).map((tr) => ({
    cls: tr.className,
    cells: Array.from(tr.cells).map((td) => td.textContent),
  }));`);

const text = (id) => session.execute(`return document.getElementById(arguments[0]).textContent;`, [id]);

const PRICE = /^\d+\.\d{2}$/;
const SIZE = /^[1-9]\d*$/;

test('the ladder and the tape show the live market', async () => {
  const rows = await waitFor('ladder rows and tape rows', async () => {
    const ladder = await readLadder();
    const tape = await readTape();
    return ladder.length >= 10 && tape.length >= 3 && ladder;
  });

  // Group sub-rows into levels: a level starts at a row with a price.
  const levels = [];
  for (const row of rows) {
    assert.equal(row.cells.length, 7, JSON.stringify(row));
    assert.equal(row.cells[3], '\u2502');
    if (row.cells[2] !== '' || row.cells[4] !== '') levels.push({ cls: row.cls, rows: [] });
    assert.ok(levels.length, 'the first ladder row carries the prices');
    const level = levels[levels.length - 1];
    assert.equal(row.cls, level.cls, 'sub-rows share their level colour');
    level.rows.push(row.cells);
  }
  assert.ok(levels.length >= 5, `only ${levels.length} levels`);
  levels.forEach((level, i) => assert.equal(level.cls, `price-color-${i % 6}`));

  const bids = levels.map((l) => l.rows[0][2]).filter(Boolean);
  const asks = levels.map((l) => l.rows[0][4]).filter(Boolean);
  assert.ok(bids.length >= 3 && asks.length >= 3);
  for (const p of [...bids, ...asks]) assert.match(p, PRICE);
  for (let i = 1; i < bids.length; i++) assert.ok(Number(bids[i]) < Number(bids[i - 1]), `bids ${bids}`);
  for (let i = 1; i < asks.length; i++) assert.ok(Number(asks[i]) > Number(asks[i - 1]), `asks ${asks}`);
  assert.ok(Number(bids[0]) < Number(asks[0]), `crossed book ${bids[0]} / ${asks[0]}`);

  // Every size has its exchange beside it.
  for (const level of levels) {
    for (const cells of level.rows) {
      for (const [size, exch] of [[cells[0], cells[1]], [cells[6], cells[5]]]) {
        if (size === '') continue;
        assert.match(size, SIZE);
        assert.match(exch, /^[A-Z0-9]{1,6}$/);
      }
    }
  }

  // The top of book matches the ladder's first level (both from one update).
  const top = await session.execute(`return ['tob-bid', 'tob-ask', 'update-count']
      .map((id) => document.getElementById(id).textContent)
      .concat([document.querySelector('#book-body tr').cells[2].textContent,
               document.querySelector('#book-body tr').cells[4].textContent]);`);
  assert.equal(top[0], top[3]);
  assert.equal(top[1], top[4]);
  const updates = Number(top[2].replace('Updates: ', ''));
  await waitFor('further depth updates', async () =>
    Number((await text('update-count')).replace('Updates: ', '')) > updates);

  const tape = await readTape();
  for (const row of tape) {
    assert.equal(row.cells.length, 4);
    assert.match(row.cells[0], /^\d\d:\d\d:\d\d/);
    assert.match(row.cells[1], PRICE);
    assert.match(row.cells[2], SIZE);
    assert.match(row.cls, /^tas-(up|down|flat)$/);
  }

  // The symbol when the session started before the page listened (init reads
  // it from "get_state"), the protocol when its "connection-status" arrived.
  assert.match(await text('status-text'), /^(ABAT|WebSocket)$/);
  assert.equal(await text('connect-btn'), 'Disconnect');
  assert.match(await text('company-info'), /^ABAT /);
});

test('the page runs under its content security policy', async () => {
  // The inline script that shows the version ran: its hash is in the policy.
  assert.equal(await waitFor('the version badge', () => text('version-badge')), `v${version}`);

  const result = await inPage(`
    const page = await fetch('/index.html');
    const missing = await Promise.all(['/bridge.js', '/favicon.ico', '/'].map((p) => fetch(p).then((r) => r.status)));
    const script = document.createElement('script');
    script.textContent = 'window.__injected = true;';
    document.body.appendChild(script);
    return {
      csp: page.headers.get('content-security-policy'),
      type: page.headers.get('content-type'),
      missing,
      injectedRan: window.__injected === true,
      secure: window.isSecureContext,
      origin: location.origin,
    };`);
  assert.ok(result.ok, result.err);
  const r = result.ok;
  assert.match(r.csp, /^default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=';$/);
  assert.equal(r.type, 'text/html; charset=utf-8');
  assert.deepEqual(r.missing, [404, 404, 404]);
  assert.equal(r.injectedRan, false, 'an inline script without a hash ran');
  assert.equal(r.secure, true);
});

test('commands cross the bridge with their results and error texts', async () => {
  const r = await inPage(`
    const outcome = (p) => p.then((v) => ({ v }), (e) => ({ e, type: typeof e }));
    const unlisten = await window.ladderscope.listen('depth-update', () => {});
    return {
      version: await window.ladderscope.invoke('get_version'),
      state: await window.ladderscope.invoke('get_state'),
      empty: await outcome(window.ladderscope.invoke('connect', { symbol: '   ', depth: 12 })),
      unknown: await outcome(window.ladderscope.invoke('no_such_command', {})),
      badArgs: await outcome(window.ladderscope.invoke('set_depth', { depth: 'deep' })),
      unsendable: await outcome(window.ladderscope.invoke('set_depth', { depth: 10n })),
      onTop: await outcome(window.ladderscope.invoke('set_always_on_top', { enabled: true })),
      unlisten: typeof unlisten,
      frozen: Object.isFrozen(window.ladderscope),
    };`);
  assert.ok(r.ok, r.err);
  const v = r.ok;
  assert.equal(v.version, version);
  assert.equal(v.state.symbol, 'ABAT');
  assert.equal(v.state.connected, true);
  assert.deepEqual(v.empty, { e: 'Symbol cannot be empty', type: 'string' });
  for (const key of ['unknown', 'badArgs', 'unsendable']) {
    assert.equal(v[key].type, 'string', key);
    assert.ok(v[key].e.length > 0, key);
  }
  assert.deepEqual(v.onTop, { v: null });
  assert.equal(v.unlisten, 'function');
  assert.equal(v.frozen, true);
});

// Presses `key` with Ctrl held, as the keyboard does, through WebDriver's actions.
async function pressWithCtrl(key) {
  const CONTROL = '\uE009';
  await session.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
    { type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: key },
    { type: 'keyUp', value: key }, { type: 'keyUp', value: CONTROL },
  ] }] });
}

test('Ctrl+Plus zooms the page and the level is saved in the settings file', async () => {
  const zoom = () => session.execute('return getComputedStyle(document.documentElement).zoom;');
  // WebKit reports element boxes in unzoomed pixels, so what the zoom does on
  // screen is read by hit-testing: the tape, 240 px wide at 100 %, reaches 252 px
  // in from the window's right edge only when zoomed (264 px at 110 %).
  const tapeReaches = (fromRight) => session.execute(`
    const el = document.elementFromPoint(innerWidth - arguments[0], innerHeight / 2);
    return el !== null && el.closest('#tas-panel') !== null;`, [fromRight]);
  const reported = async () => {
    const r = await inPage(`return (await window.ladderscope.invoke('get_settings')).zoom;`);
    assert.ok('ok' in r, r.err);
    return r.ok;
  };
  const settingsFile = join(home, 'config', 'orvane', 'ladderscope-gui', 'config', 'settings.json');
  const inFile = async () => JSON.parse(await readFile(settingsFile, 'utf8')).zoom;

  assert.equal(await reported(), 100, 'never saved');
  assert.equal(await zoom(), '1');
  assert.equal(await tapeReaches(252), false);

  await pressWithCtrl('=');
  await waitFor('the page at 110 %', async () => (await zoom()) === '1.1');
  assert.equal(await tapeReaches(252), true, 'the page did not grow on screen');
  assert.equal(await tapeReaches(276), false, 'the page grew too much');
  await waitFor('get_settings to report 110', async () => (await reported()) === 110);
  await waitFor('the settings file to hold 110', async () => (await inFile()) === 110);

  // Ctrl+0 goes back and is saved as well (the tests after this one see the page
  // at 100 %); the file may hold 100 or no level, which reads as 100.
  await pressWithCtrl('0');
  await waitFor('the page at 100 %', async () => (await zoom()) === '1');
  assert.equal(await tapeReaches(252), false);
  await waitFor('the settings file to hold 100', async () => [100, null].includes(await inFile()));
  assert.equal(await reported(), 100);
});

test('disconnect from the page resets the native window title', async () => {
  const sessionTitle = `ABAT \u2014 orvaneL2 v${version}`;
  await waitFor('the session title', async () =>
    (await listWindows()).some((w) => w.pid === viewerPid && w.title === sessionTitle));

  await session.click('#connect-btn');
  await waitFor('the page to show the disconnect', async () =>
    (await text('status-text')) === 'Disconnected' && (await text('connect-btn')) === 'Connect');
  await waitFor('the title after disconnect', async () =>
    (await listWindows()).some((w) => w.pid === viewerPid && w.title === `orvaneL2 v${version}`));
});

test('"close_window" closes the window and ends the program', async () => {
  // Invoked after the script has returned: the page goes away with the window.
  await session.execute(`setTimeout(() => window.ladderscope.invoke('close_window'), 100); return true;`);
  await waitFor('the viewer to exit', async () => !(await findProcess([VIEWER(), '--automation'])),
    { timeout: 15000 });
  // The driver still counts the session whose browser went away.
  await session.delete().catch(() => {});
  session = null;
});

test('ending the WebDriver session closes the window and ends the program', async () => {
  const again = await Session.create(driver, VIEWER(), ['--automation']);
  const pid = await waitFor('the second viewer', () => findProcess([VIEWER(), '--automation']));
  assert.equal(await again.execute('return location.href;'), 'ladderscope://app/index.html');
  await again.delete();
  await waitFor('the viewer to exit', async () => (await findProcess([VIEWER(), '--automation'])) !== pid,
    { timeout: 15000 });
});
