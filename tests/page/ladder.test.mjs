// The depth ladder, the top of book and the footer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';

const env = useViewer();
const SEP = '\u2502';

test('a level renders one sub-row per pair of its busier side, prices on the first only', async () => {
  const v = await env.open();
  await v.emit('depth-update', depthUpdate({
    bids: [level(12.3, [['NSDQ', 300], ['', 200]]), level(12.29, [])],
    asks: [level(12.31, [['ARCA', 100], ['EDGX', 250], ['MEMX', 50]])],
  }));
  assert.deepEqual(await v.rows('#book-body'), [
    ['300', 'NSDQ', '12.30', SEP, '12.31', 'ARCA', '100'],
    ['200', 'L1', '', SEP, '', 'EDGX', '250'],
    ['', '', '', SEP, '', 'MEMX', '50'],
    // A level without pairs still shows its price; the missing ask leaves its cells empty.
    ['', '', '12.29', SEP, '', '', ''],
  ]);
  const classes = await v.page.locator('#book-body tr').evaluateAll((trs) => trs.map((tr) => tr.className));
  assert.deepEqual(classes, ['price-color-0', 'price-color-0', 'price-color-0', 'price-color-1']);
  const cellClasses = await v.page.locator('#book-body tr').first()
    .evaluate((tr) => [...tr.cells].map((c) => c.className));
  assert.deepEqual(cellClasses, ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size']);
});

test('consecutive levels cycle through six colours and each update replaces the ladder', async () => {
  const v = await env.open();
  const bids = Array.from({ length: 8 }, (_, i) => level(10 - i * 0.01, [['Q', 1]]));
  await v.emit('depth-update', depthUpdate({ bids }));
  await v.emit('depth-update', depthUpdate({ bids }));
  const classes = await v.page.locator('#book-body tr').evaluateAll((trs) => trs.map((tr) => tr.className));
  assert.deepEqual(classes, [0, 1, 2, 3, 4, 5, 0, 1].map((i) => `price-color-${i}`));
  const colours = await v.page.locator('#book-body tr td:first-child')
    .evaluateAll((tds) => tds.map((td) => getComputedStyle(td).backgroundColor));
  assert.deepEqual(colours.slice(0, 6), ['rgb(47, 151, 85)', 'rgb(56, 94, 199)', 'rgb(199, 170, 37)',
    'rgb(160, 56, 151)', 'rgb(37, 161, 179)', 'rgb(199, 94, 47)']);
});

test('top of book, spread and footer follow each update', async () => {
  const cases = [
    { name: 'both sides', d: { best_bid: 12.3, best_ask: 12.31, spread: 0.01, update_count: 42 },
      bid: '12.30', ask: '12.31', spread: '0.0100', footer: 'Spread: $0.0100', count: 'Updates: 42' },
    { name: 'sub-dollar', d: { best_bid: 0.5, best_ask: 0.5123, spread: 0.0123, update_count: 7 },
      bid: '0.5000', ask: '0.5123', spread: '0.0123', footer: 'Spread: $0.0123', count: 'Updates: 7' },
    { name: 'crossed', d: { best_bid: 1.02, best_ask: 1.0, spread: -0.02, update_count: 8 },
      bid: '1.02', ask: '1.00', spread: '-0.0200', footer: 'Spread: $-0.0200', count: 'Updates: 8' },
    { name: 'bids only', d: { best_bid: 3, best_ask: null, spread: null, update_count: 9 },
      bid: '3.00', ask: '--', spread: '--', footer: 'Spread: --', count: 'Updates: 9' },
  ];
  const v = await env.open();
  for (const c of cases) {
    await v.emit('depth-update', depthUpdate(c.d));
    assert.deepEqual({
      bid: await v.text('#tob-bid'), ask: await v.text('#tob-ask'), spread: await v.text('#tob-spread'),
      footer: await v.text('#spread-display'), count: await v.text('#update-count'),
    }, { bid: c.bid, ask: c.ask, spread: c.spread, footer: c.footer, count: c.count }, c.name);
  }
});

test('the ladder body scrolls while the header and top of book stay put', async () => {
  const v = await env.open();
  await v.page.setViewportSize({ width: 500, height: 300 });
  const bids = Array.from({ length: 50 }, (_, i) => level(10 - i * 0.01, [['Q', 1], ['P', 2]]));
  await v.emit('depth-update', depthUpdate({ bids, best_bid: 10 }));
  const box = async (sel) => v.page.locator(sel).boundingBox();
  const tobBefore = await box('#tob-area');
  await v.page.locator('#book-container').evaluate((el) => { el.scrollTop = 400; });
  assert.deepEqual(await box('#tob-area'), tobBefore);
  assert.equal(await v.page.locator('#book-container').evaluate((el) => el.scrollTop), 400);
  assert.equal((await box('#tas-panel')).width, 240);
  assert.equal(await v.page.evaluate(() => document.documentElement.scrollHeight), 300, 'the page never scrolls');
  assert.ok((await box('#footer')).y + (await box('#footer')).height <= 300, 'the footer stays in view');
});
