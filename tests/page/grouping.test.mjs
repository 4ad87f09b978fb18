// The ladder's price step selector: the saved step shown at start (not sent
// back), a choice sent as "set_price_grouping", a change made elsewhere
// followed from "settings-changed", and the core's buckets shown as sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';

const env = useViewer();
const SEP = '\u2502';

async function openSettled(options = {}) {
  const v = await env.open({ ...options, settings: { protocol: 'direct', ...options.settings } });
  await v.page.waitForFunction(() => document.getElementById('luld-checkbox').disabled, null, { timeout: 5000 });
  return v;
}

test('the saved step is shown at start and never sent back', async () => {
  const cases = [
    { saved: undefined, shown: 'exact' },
    { saved: '0.25', shown: '0.25' },
    { saved: '1.00', shown: '1.00' },
    { saved: '0.1', shown: 'exact' },
    { saved: 5, shown: 'exact' },
  ];
  for (const c of cases) {
    const v = await openSettled({ settings: c.saved === undefined ? {} : { price_grouping: c.saved } });
    assert.equal(await v.page.inputValue('#price-grouping'), c.shown, String(c.saved));
    assert.equal(await v.page.isVisible('#price-grouping'), true);
    assert.deepEqual(await v.calls('set_price_grouping'), []);
    await v.close();
  }
});

test('a choice is sent, and a change made elsewhere is followed', async () => {
  const v = await openSettled();
  await v.page.selectOption('#price-grouping', '0.05');
  await v.page.selectOption('#price-grouping', 'exact');
  assert.deepEqual((await v.calls('set_price_grouping')).map((x) => x.args),
    [{ grouping: '0.05' }, { grouping: 'exact' }]);

  await v.emit('settings-changed', { depth: 10, zoom: 100, liquidity_columns: false, liquidity_window: '60s',
    price_grouping: '0.10' });
  assert.equal(await v.page.inputValue('#price-grouping'), '0.10');
  assert.match((await v.className('#price-grouping')) ?? '', /grouping-on/);
  assert.equal((await v.calls('set_price_grouping')).length, 2, 'a followed change is not sent back');
  await v.emit('settings-changed', { depth: 10, zoom: 100, liquidity_columns: false, liquidity_window: '60s',
    price_grouping: 'exact' });
  assert.doesNotMatch((await v.className('#price-grouping')) ?? '', /grouping-on/);
  assert.deepEqual(await v.problems(), []);
});

test('a grouped book shows its buckets with their summed sizes and one sub-row per maker', async () => {
  const v = await openSettled({ settings: { price_grouping: '0.05' } });
  await v.emit('depth-update', depthUpdate({
    bids: [level(10.05, [['NSDQ', 900], ['ARCA', 300]]), level(10, [['EDGX', 200]])],
    asks: [level(10.1, [['IEX', 500]])],
    best_bid: 10.07, best_ask: 10.08, spread: 0.01,
  }));
  assert.deepEqual(await v.rows('#book-body'), [
    ['900', 'NSDQ', '10.05', SEP, '10.10', 'IEX', '500'],
    ['300', 'ARCA', '', SEP, '', '', ''],
    ['200', 'EDGX', '10.00', SEP, '', '', ''],
  ]);
  assert.equal(await v.text('#tob-bid'), '10.07', 'the top of book stays exact');
  assert.deepEqual(await v.problems(), []);
});
