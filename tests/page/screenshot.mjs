// Renders the page with a realistic session into test-artifacts/page.png, for a
// person to look at. Run with:
//   node screenshot.mjs [output.png] [--states DIR] [--liquidity FILE] [--size WxH]
// With --states, also one picture of each feed-health state into DIR:
// feed-normal.png, feed-stale.png, feed-reconnecting.png, feed-gap.png.
// With --liquidity, also one of the same session with the liquidity columns
// shown into FILE (docs/liquidity-columns.png when last without a name).
import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { depthUpdate, launchBrowser, level, openViewer, PAGE_DIR, startServer } from './harness.mjs';

const args = process.argv.slice(2);
const statesAt = args.indexOf('--states');
const statesDir = statesAt >= 0 ? resolve(args[statesAt + 1] || join(PAGE_DIR, '..', 'docs')) : null;
if (statesAt >= 0) args.splice(statesAt, 2);
const liquidityAt = args.indexOf('--liquidity');
const liquidityFile = liquidityAt >= 0
  ? resolve(args[liquidityAt + 1] || join(PAGE_DIR, '..', 'docs', 'liquidity-columns.png')) : null;
if (liquidityAt >= 0) args.splice(liquidityAt, 2);
const sizeAt = args.indexOf('--size');
const [width, height] = sizeAt >= 0 ? args[sizeAt + 1].split('x').map(Number) : [1000, 700];
if (sizeAt >= 0) args.splice(sizeAt, 2);
const output = resolve(args[0] || join(PAGE_DIR, '..', 'test-artifacts', 'page.png'));

// A "feed-health" report of a healthy relay session; fields given replace its own.
function health(fields = {}) {
  return {
    protocol: 'ws', link: 'up', messages_per_sec: 1234, depth_messages_per_sec: 1100, applied_per_sec: 1234,
    depth_applied_per_sec: 1100, messages: 18342, applied: 18342, gaps: 0, missed: 0, undecodable: 0,
    reconnects: 0, datagrams_dropped: 0, idle_ms: 0, final: false, ...fields,
  };
}
const VENUES = ['NSDQ', 'ARCA', 'EDGX', 'BATS', 'MEMX', 'IEX', 'NYSE', 'CHX', ''];

function sidePairs(seed) {
  return [0, 1, 2].map((k) => [VENUES[(seed * 3 + k) % VENUES.length], 100 * ((seed * 7 + k * 5) % 23 + 1)]);
}

const bids = Array.from({ length: 10 }, (_, i) => level(2.45 - i * 0.01, sidePairs(i)));
const asks = Array.from({ length: 10 }, (_, i) => level(2.46 + i * 0.01, sidePairs(i + 4)));

// A "liquidity-update" for those levels: most trading near the top, and the
// market makers of each level with what they added, had filled and pulled.
function liquidityLevels(levels, seed) {
  return levels.map((l, i) => ({
    price: l.price,
    traded: i < 6 ? Math.round(48000 / (i + 1) ** 1.6 / 100) * 100 * (1 + ((seed + i) % 3) / 4) : 0,
    rows: l.exchanges.map(([mm, size], k) => {
      const churn = (seed * 5 + i * 3 + k * 7) % 11;
      return {
        mm, added: size + 100 * churn,
        filled: i < 5 && churn % 3 !== 0 ? 100 * ((churn * 7 + k) % 9 + 1) * (i < 2 ? 6 : 1) : 0,
        pulled: churn > 2 ? 100 * ((churn * 3 + k * 5) % 13 + 1) : 0,
      };
    }),
  }));
}

const { server, url } = await startServer();
const browser = await launchBrowser();
try {
  const v = await openViewer(browser.context, url, { state: { symbol: 'ABAT' }, clock: true });
  await v.page.setViewportSize({ width, height });
  await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'ws' });
  await v.emit('company-info', { long_name: 'American Battery Technology Company', industry: 'Basic Materials',
    category: 'Metal Fabrication' });
  await v.emit('luld-update', { symbol: 'ABAT', limit_up: 2.7, limit_down: 2.21, indicator: null });
  await v.emit('depth-status', 'Depth limited to 10 rows by the relay');
  await v.emit('depth-update', depthUpdate({
    bids, asks, spread: 0.01, best_bid: 2.45, best_ask: 2.46, update_count: 18342,
    pressure: 1.18, pressure_z: -1.42, cum100: 3.4, cum20: -0.7, cum5: 0.2, upticks: 8, downticks: 4,
    total_volume: 4823117, vwap: 2.4371,
  }));
  const prices = [2.45, 2.46, 2.46, 2.45, 2.44, 2.45, 2.46, 2.47, 2.47, 2.46, 2.46, 2.45];
  for (const [i, price] of prices.entries()) {
    await v.emit('trade-update', { time: `10:41:${String(10 + i * 3).padStart(2, '0')}`, price,
      size: 100 * ((i * 7) % 11 + 1), exchange: VENUES[i % VENUES.length] });
  }
  await v.emit('feed-health', health());
  await mkdir(dirname(output), { recursive: true });
  await v.page.screenshot({ path: output });
  console.log(`screenshot: ${output}`);

  if (liquidityFile) {
    await v.page.click('#more-btn');
    await v.page.locator('#liquidity-checkbox').check();
    await v.page.click('#more-btn');
    await v.emit('liquidity-update', { window: '60s', bids: liquidityLevels(bids, 1),
      asks: liquidityLevels(asks, 2), off_venue: 3400 });
    await mkdir(dirname(liquidityFile), { recursive: true });
    await v.page.screenshot({ path: liquidityFile });
    console.log(`screenshot: ${liquidityFile}`);
    await v.page.evaluate(() => document.getElementById('liquidity-checkbox').click());
  }

  if (statesDir) {
    await mkdir(statesDir, { recursive: true });
    const shoot = async (name) => {
      const path = join(statesDir, name);
      await v.page.screenshot({ path });
      console.log(`screenshot: ${path}`);
    };
    await shoot('feed-normal.png');
    // Five seconds without a message (the page counts on by its own clock).
    await v.emit('feed-health', health({ messages_per_sec: 0, depth_messages_per_sec: 0, applied_per_sec: 0,
      depth_applied_per_sec: 0, idle_ms: 4000 }));
    await v.page.clock.runFor(1000);
    await shoot('feed-stale.png');
    await v.emit('feed-health', health({ link: 'reconnecting', messages_per_sec: 0, depth_messages_per_sec: 0,
      applied_per_sec: 0, depth_applied_per_sec: 0, reconnects: 1, idle_ms: 6000 }));
    await shoot('feed-reconnecting.png');
    // Back up, and a run of missed messages: the segment flashes.
    await v.emit('feed-health', health({ reconnects: 1 }));
    await v.emit('feed-health', health({ reconnects: 1, gaps: 2, missed: 17 }));
    await shoot('feed-gap.png');
  }
  await v.close();
} finally {
  await browser.close();
  server.close();
}
