// The real window on the trader's own TWS, played by the fake gateway in the
// direct mode, one scenario of tests/fixtures/gateway per case: what the
// page shows of TWS's notices (the status bar with its hint, the stale mark
// of a broken farm and its recovery), of a halt, the short-sale restriction
// and an auction, and that bad input shows nothing raw and is logged once.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  VIEWER, freePort, removeHome, startProcess, stopProcess, viewerEnv, waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

const FAKE_GATEWAY = process.env.LADDERSCOPE_FAKE_GATEWAY;
const skip = FAKE_GATEWAY ? false : 'LADDERSCOPE_FAKE_GATEWAY not set';
const SCENARIOS = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'gateway');

async function startGateway(scenario) {
  const gateway = startProcess(FAKE_GATEWAY, ['--listen-port', '0', '--depth-rate', '50',
    '--scenario', join(SCENARIOS, scenario)]);
  const line = await waitFor('the fake gateway to listen', () => {
    if (gateway.exit) throw new Error(`fake gateway exited: ${gateway.stderr}`);
    return gateway.stdout.match(/listening 127\.0\.0\.1:(\d+)/);
  }, { timeout: 10000, interval: 20 });
  gateway.port = Number(line[1]);
  return gateway;
}

// A private home whose settings select the direct mode at the gateway's port.
async function directHome(port, extra = {}) {
  const home = await mkdtemp(join(tmpdir(), 'ladderscope-window-'));
  const dir = join(home, 'config', 'orvane', 'ladderscope-gui', 'config');
  await mkdir(dir, { recursive: true });
  await mkdir(join(home, 'run'), { recursive: true, mode: 0o700 });
  await writeFile(join(dir, 'settings.json'), JSON.stringify({
    remote: '', api_key: null, protocol: 'direct', quic_url: null, depth: null, tunnel_quic_url: null,
    tunnel_ibkr_host: null, ibkr_host: '127.0.0.1', ibkr_port: port, ...extra,
  }, null, 2));
  return home;
}

const running = [];
after(async () => {
  for (const stop of running.reverse()) await stop();
});

// The viewer on `scenario`'s gateway, watching ABAT.
async function open(scenario, settings = {}) {
  const gateway = await startGateway(scenario);
  const home = await directHome(gateway.port, settings);
  const driver = await startDriver(await freePort(), viewerEnv(home));
  const session = await Session.create(driver, VIEWER(), ['--automation', 'abat']);
  const stop = async () => {
    await session.delete().catch(() => {});
    await stopDriver(driver);
    await stopProcess(gateway);
    await removeHome(home);
  };
  running.push(stop);
  const look = () => session.execute(`
    const el = (id) => document.getElementById(id);
    const shown = (id) => !!el(id) && el(id).offsetParent !== null && !el(id).classList.contains('hidden');
    return {
      rows: document.querySelectorAll('#book-body tr').length,
      status: shown('depth-status-bar') ? el('depth-status-bar').textContent : null,
      mark: el('feed-mark').textContent,
      stale: el('book-side').classList.contains('feed-stale'),
      halt: shown('halt-badge') ? el('halt-badge').textContent : null,
      ssr: shown('ssr-mark'),
      auction: shown('auction-group')
        ? [el('stat-auction-price').textContent, el('stat-auction-imbalance').textContent] : null,
      tape: Array.from(document.querySelectorAll('#tas-body tr td:last-child')).map((td) => td.textContent),
    };`);
  await waitFor('the ladder', async () => (await look()).rows > 0, { timeout: 20000 });
  return { look, driver, session, stop };
}

test('a farm broken while the socket stays open: the notice with its hint, STALE, then back', { skip }, async () => {
  const v = await open('farm-broken.txt');
  const broken = await waitFor('the stale feed', async () => {
    const s = await v.look();
    return s.stale && s.status ? s : null;
  }, { timeout: 10000 });
  assert.match(broken.status, /^TWS 2103: Market data farm connection is broken \(usfarm\) \u2014 TWS reconnects/);
  assert.equal(broken.mark, 'STALE');
  const back = await waitFor('the feed back', async () => {
    const s = await v.look();
    return !s.stale && s.status === null ? s : null;
  }, { timeout: 10000 });
  assert.equal(back.mark, '');
  const log = v.driver.stdout;
  assert.equal(log.split('IBKR notice 2103 for ABAT').length - 1, 1, 'the repeats are not logged');
  // The fake gateway names Nasdaq NASDAQ in its prints; the tape shows the venue's code.
  assert.ok(!back.tape.includes('NASDAQ') && !back.tape.includes('DRCTEDGE'), back.tape.join(' '));
  await v.stop();
});

for (const [scenario, pattern] of [
  ['depth-limit.txt', /^TWS 309: Max number \(3\) of market depth requests has been reached \u2014 close another depth window in TWS or another viewer/],
  ['no-deep-book.txt', /^TWS 10092: Deep market data is not supported .* \u2014 this contract has no deep book at IBKR$/],
  ['not-subscribed.txt', /^TWS 354: Requested market data is not subscribed\. \u2014 subscribe to the data in Client Portal/],
  ['competing-session.txt', /^TWS 10197: No market data during competing live session \u2014 the account is logged in elsewhere/],
]) {
  test(`${scenario}: the notice and its hint on the status bar`, { skip }, async () => {
    const v = await open(scenario);
    const s = await waitFor('the notice', async () => {
      const now = await v.look();
      return now.status ? now : null;
    }, { timeout: 10000 });
    assert.match(s.status, pattern);
    if (scenario === 'competing-session.txt') {
      await waitFor('the stale mark', async () => (await v.look()).mark === 'STALE', { timeout: 5000 });
    }
    await v.stop();
  });
}

test('a volatility halt, the SSR mark and the auction in the statistics bar', { skip }, async () => {
  const v = await open('halt-ssr-auction.txt');
  const s = await waitFor('the market state', async () => {
    const now = await v.look();
    return now.halt && now.ssr && now.auction ? now : null;
  }, { timeout: 10000 });
  assert.equal(s.halt, 'HALTED \u00b7 volatility');
  assert.deepEqual(s.auction, ['100.02', 'Sell 25K']);
  await v.stop();
});

test('bad input: an unknown code and out-of-range ticks show nothing and are logged once', { skip }, async () => {
  const v = await open('bad-input.txt');
  await waitFor('the warnings', () => /Ignoring IBKR tick 46 for ABAT/.test(v.driver.stdout), { timeout: 10000 });
  await new Promise((resolve) => setTimeout(resolve, 500));
  const s = await v.look();
  assert.equal(s.status, null, 'nothing raw on the status bar');
  assert.equal(s.halt, null);
  assert.equal(s.ssr, false);
  const log = v.driver.stdout;
  assert.equal(log.split('IBKR message 4242 for ABAT (logged once)').length - 1, 1);
  assert.equal(log.split('Ignoring IBKR tick 49 for ABAT: value 7 is out of range').length - 1, 1);
  await v.stop();
});

// The ladder as levels: each starts at a row with a price and takes the
// sub-rows below it until the next price.
const ladderLevels = (session) => session.execute(`
  const levels = { bids: [], asks: [] };
  for (const tr of document.querySelectorAll('#book-body tr')) {
    const c = Array.from(tr.cells).map((td) => td.textContent);
    for (const [side, size, mm, price] of [['bids', c[0], c[1], c[2]], ['asks', c[6], c[5], c[4]]]) {
      if (price) levels[side].push({ price: Number(price), rows: [] });
      if (mm && levels[side].length) levels[side][levels[side].length - 1].rows.push([mm, size]);
    }
  }
  return { ...levels, step: document.getElementById('price-grouping').value,
    bid: Number(document.getElementById('tob-bid').textContent),
    ask: Number(document.getElementById('tob-ask').textContent) };`);

test('a saved 0.25 step: the ladder in quarter buckets, one sub-row per market maker', { skip }, async () => {
  const v = await open('halt-ssr-auction.txt', { price_grouping: '0.25' });
  const s = await waitFor('a grouped ladder on both sides', async () => {
    const now = await ladderLevels(v.session);
    // The page shows the saved step once it has read the settings; a ladder
    // drawn before that (or one whose levels merely hold several makers at
    // one price) is not yet the grouped one.
    return now.step === '0.25' && now.bids.length > 0 && now.asks.length > 0 &&
      now.bids.some((l) => l.rows.length > 1) ? now : null;
  }, { timeout: 15000 });
  assert.equal(s.step, '0.25');
  const quarter = (p) => Math.round(p * 100) % 25 === 0;
  for (const [side, levels] of [['bid', s.bids], ['ask', s.asks]]) {
    for (const level of levels) {
      assert.ok(quarter(level.price), `${side} ${level.price} is a bucket`);
      const makers = level.rows.map(([mm]) => mm);
      assert.equal(new Set(makers).size, makers.length, `one sub-row per maker at ${level.price}: ${makers}`);
    }
  }
  // Bids round down and asks up: the best buckets hold the exact best prices.
  assert.ok(s.bids[0].price <= s.bid && s.bid < s.bids[0].price + 0.25, `${s.bids[0].price} holds ${s.bid}`);
  assert.ok(s.asks[0].price >= s.ask && s.ask > s.asks[0].price - 0.25, `${s.asks[0].price} holds ${s.ask}`);
  for (let i = 1; i < s.bids.length; i++) assert.ok(s.bids[i].price < s.bids[i - 1].price);
  for (let i = 1; i < s.asks.length; i++) assert.ok(s.asks[i].price > s.asks[i - 1].price);
  await v.stop();
});
