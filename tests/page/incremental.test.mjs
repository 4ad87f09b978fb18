// The ladder and the tape are updated in place; whatever the road, the DOM
// must be exactly what a fresh page builds from the last update alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';

const env = useViewer();

// A ladder side of `levels` levels whose pair counts follow `pairs`; `shift`
// moves every price by whole cents, `size` changes every size.
function side(levels, pairs, { base = 10, step = -0.01, shift = 0, size = 100, codes = ['NSDQ', 'ARCA', '', 'EDGX'] } = {}) {
  return Array.from({ length: levels }, (_, i) => level(+(base + step * (i + shift)).toFixed(4),
    Array.from({ length: pairs[i % pairs.length] }, (_, s) => [codes[(i + s) % codes.length], size + 10 * s])));
}

// `levels` with level `at` given `count` pairs of its own.
const withPairs = (levels, at, count) => levels.map((l, i) => (i === at
  ? level(l.price, Array.from({ length: count }, (_, s) => [['MEMX', 'IEX', 'BATS', 'EDGA', 'CDEL'][s % 5], 300 + s]))
  : l));

// Updates that grow and shrink the level count, the sub-rows of a level and
// each side on its own, move every price, empty a side, and cross a dollar.
const SEQUENCE = [
  { name: 'first ladder', bids: side(5, [1, 2]), asks: side(5, [3], { base: 10.01, step: 0.01 }) },
  { name: 'same again', bids: side(5, [1, 2]), asks: side(5, [3], { base: 10.01, step: 0.01 }) },
  { name: 'more levels, fewer sub-rows', bids: side(12, [1]), asks: side(9, [1, 2], { base: 10.01, step: 0.01 }) },
  { name: 'more sub-rows', bids: side(12, [4, 1, 2]), asks: side(9, [1, 4], { base: 10.01, step: 0.01 }) },
  { name: 'prices move', bids: side(12, [4, 1, 2], { shift: 1 }), asks: side(9, [1, 4], { base: 10.01, step: 0.01, shift: -1 }) },
  { name: 'sizes and codes change', bids: side(12, [4, 1, 2], { size: 700, codes: ['', 'IEX'] }), asks: side(9, [1, 4], { base: 10.01, step: 0.01, size: 5 }) },
  { name: 'a sub-row appears inside one level', bids: withPairs(side(12, [4, 1, 2], { size: 700, codes: ['', 'IEX'] }), 4, 2), asks: side(9, [1, 4], { base: 10.01, step: 0.01, size: 5 }) },
  { name: 'sub-rows go from two levels, one side each', bids: withPairs(side(12, [4, 1, 2], { size: 700, codes: ['', 'IEX'] }), 0, 2), asks: withPairs(side(9, [1, 4], { base: 10.01, step: 0.01, size: 5 }), 7, 1) },
  { name: 'a level loses every pair and another gains five', bids: withPairs(withPairs(side(12, [4, 1, 2]), 3, 0), 9, 5), asks: side(9, [1, 4], { base: 10.01, step: 0.01 }) },
  { name: 'levels without pairs', bids: side(3, [0]), asks: side(4, [0, 2], { base: 10.01, step: 0.01 }) },
  { name: 'bids only', bids: side(50, [3, 2, 1]), asks: [] },
  { name: 'asks only, sub-dollar', bids: [], asks: side(7, [2], { base: 0.5, step: 0.0001 }) },
  { name: 'deep both sides', bids: side(50, [1, 3]), asks: side(50, [2, 1, 4], { base: 10.01, step: 0.01 }) },
  { name: 'shrinks to one level', bids: side(1, [2]), asks: side(1, [1], { base: 10.01 }) },
  { name: 'empty book', bids: [], asks: [] },
  { name: 'back again', bids: side(6, [2, 1]), asks: side(6, [1, 3], { base: 10.01, step: 0.01 }) },
];

const ladderHtml = (v) => v.page.locator('#book-body').evaluate((el) => el.innerHTML);

// The ladder's rows as node trees, so that an empty cell holding an empty text
// node is told apart from a cell with no child at all.
const ladderNodes = (v) => v.page.locator('#book-body').evaluate((body) => [...body.childNodes].map((tr) => ({
  tag: tr.nodeName,
  attrs: [...(tr.attributes || [])].map((a) => `${a.name}=${a.value}`),
  cells: [...tr.childNodes].map((td) => ({
    tag: td.nodeName,
    attrs: [...(td.attributes || [])].map((a) => `${a.name}=${a.value}`),
    children: [...td.childNodes].map((n) => `${n.nodeType}:${n.nodeValue}`),
  })),
})));

test('after each update of a sequence the ladder equals a fresh page given only that update', async () => {
  const live = await env.open();
  const fresh = await env.open();
  for (const [n, step] of SEQUENCE.entries()) {
    const update = depthUpdate({ bids: step.bids, asks: step.asks, update_count: n });
    await live.emit('depth-update', update);
    await fresh.page.reload();
    await fresh.page.locator('#version-badge').filter({ hasText: /^v/ }).waitFor();
    await fresh.emit('depth-update', update);
    assert.equal(await ladderHtml(live), await ladderHtml(fresh), step.name);
    assert.deepEqual(await ladderNodes(live), await ladderNodes(fresh), step.name);
  }
});

test('moving the depth slider re-renders in place to what a fresh page shows at that depth', async () => {
  const live = await env.open();
  const fresh = await env.open();
  const update = depthUpdate({ bids: side(40, [1, 3, 2]), asks: side(35, [2, 1], { base: 10.01, step: 0.01 }) });
  await live.emit('depth-update', update);
  for (const depth of [30, 12, 50, 10]) {
    await live.page.locator('#depth-slider').fill(String(depth));
    await fresh.page.reload();
    await fresh.page.locator('#version-badge').filter({ hasText: /^v/ }).waitFor();
    await fresh.emit('depth-update', { ...update, bids: update.bids.slice(0, depth), asks: update.asks.slice(0, depth) });
    assert.equal(await ladderHtml(live), await ladderHtml(fresh), `depth ${depth}`);
    assert.deepEqual(await ladderNodes(live), await ladderNodes(fresh), `depth ${depth}`);
  }
});

test('a sub-row appearing or going inside a level leaves the rows below it as they were', async () => {
  const v = await env.open();
  const bids = side(30, [2, 1, 3]);
  const asks = side(30, [1, 2], { base: 10.01, step: 0.01 });
  await v.emit('depth-update', depthUpdate({ bids, asks }));
  await v.page.evaluate(() => { document.querySelector('#book-body tr:last-child').dataset.last = ''; });
  const lastRowKept = () => v.page.evaluate(() => document.querySelector('#book-body tr:last-child').hasAttribute('data-last'));
  await v.emit('depth-update', depthUpdate({ bids: withPairs(bids, 2, 5), asks }));
  assert.equal(await lastRowKept(), true, 'after a sub-row was added');
  await v.emit('depth-update', depthUpdate({ bids: withPairs(bids, 2, 1), asks: withPairs(asks, 5, 0) }));
  assert.equal(await lastRowKept(), true, 'after sub-rows were removed');
});

test('the tape adds each trade on top and drops the oldest beyond 200 without touching the others', async () => {
  const v = await env.open();
  const trades = Array.from({ length: 230 }, (_, i) => ({
    time: `09:${String(30 + Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`,
    price: 10 + [0, 0.01, 0, -0.02, -0.02, 0.03][i % 6], size: 100 + i, exchange: i % 4 ? 'NSDQ' : '',
  }));
  // What the tape must show, newest first.
  const expected = [];
  let last = null;
  for (const t of trades) {
    const cls = last === null || t.price === last ? 'tas-flat' : t.price > last ? 'tas-up' : 'tas-down';
    last = t.price;
    expected.unshift(`<tr class="${cls}"><td>${t.time}</td><td class="${cls}">${t.price.toFixed(2)}</td>` +
      `<td class="${cls}">${t.size}</td><td>${t.exchange}</td></tr>`);
  }
  await v.emit('trade-update', trades[0]);
  // Mark the row node so that it can be found again: it must be the same node,
  // moved down, until it falls off the end.
  await v.page.evaluate(() => { document.querySelector('#tas-body tr').dataset.first = ''; });
  for (const [i, t] of trades.slice(1).entries()) {
    await v.emit('trade-update', t);
    if (i + 2 === 200) {
      assert.equal(await v.page.evaluate(() => document.querySelector('#tas-body tr:last-child').hasAttribute('data-first')),
        true, 'the first row is the same node, now the 200th');
    }
  }
  const html = await v.page.locator('#tas-body').evaluate((el) => el.innerHTML);
  assert.equal(html, expected.slice(0, 200).join(''));
});
