// Renders the page with a realistic session into test-artifacts/page.png, for a
// person to look at. Run with: node screenshot.mjs [output.png]
import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { depthUpdate, launchBrowser, level, openViewer, PAGE_DIR, startServer } from './harness.mjs';

const output = resolve(process.argv[2] || join(PAGE_DIR, '..', 'test-artifacts', 'page.png'));
const VENUES = ['NSDQ', 'ARCA', 'EDGX', 'BATS', 'MEMX', 'IEX', 'NYSE', 'CHX', ''];

function sidePairs(seed) {
  return [0, 1, 2].map((k) => [VENUES[(seed * 3 + k) % VENUES.length], 100 * ((seed * 7 + k * 5) % 23 + 1)]);
}

const bids = Array.from({ length: 10 }, (_, i) => level(2.45 - i * 0.01, sidePairs(i)));
const asks = Array.from({ length: 10 }, (_, i) => level(2.46 + i * 0.01, sidePairs(i + 4)));

const { server, url } = await startServer();
const browser = await launchBrowser();
try {
  const v = await openViewer(browser.context, url, { state: { symbol: 'ABAT' } });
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
  await mkdir(dirname(output), { recursive: true });
  await v.page.screenshot({ path: output });
  await v.close();
  console.log(`screenshot: ${output}`);
} finally {
  await browser.close();
  server.close();
}
