// The time-and-sales tape and the statistics bars.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate } from './harness.mjs';

const env = useViewer();

test('trades are coloured against the previous price, newest first', async () => {
  const v = await env.open();
  const trades = [
    { time: '09:30:00', price: 10, size: 100, exchange: 'NSDQ', cls: 'tas-flat' },
    { time: '09:30:01', price: 10.5, size: 200, exchange: '', cls: 'tas-up' },
    { time: '09:30:02', price: 10.5, size: 300, exchange: 'ARCA', cls: 'tas-flat' },
    { time: '09:30:03', price: 10.2, size: 400, exchange: 'EDGX', cls: 'tas-down' },
    { time: '09:30:04', price: 0.5, size: 500, exchange: 'IEX', cls: 'tas-down' },
  ];
  for (const { cls, ...trade } of trades) await v.emit('trade-update', trade);

  assert.deepEqual(await v.rows('#tas-body'), [
    ['09:30:04', '0.5000', '500', 'IEX'],
    ['09:30:03', '10.20', '400', 'EDGX'],
    ['09:30:02', '10.50', '300', 'ARCA'],
    ['09:30:01', '10.50', '200', ''],
    ['09:30:00', '10.00', '100', 'NSDQ'],
  ]);
  const classes = await v.page.locator('#tas-body tr').evaluateAll((trs) =>
    trs.map((tr) => [tr.className, ...[...tr.cells].map((c) => c.className)]));
  assert.deepEqual(classes, trades.reverse().map(({ cls }) => [cls, '', cls, cls, '']));
  assert.equal(await v.page.locator('#tas-body tr.tas-up').evaluate((tr) => getComputedStyle(tr.cells[1]).color),
    'rgb(0, 200, 80)');
});

test('the tape keeps the newest 200 trades', async () => {
  const v = await env.open();
  await v.page.evaluate(() => {
    for (let i = 1; i <= 200; i++) {
      window.__fake.emit('trade-update', { time: `t${i}`, price: 10, size: i, exchange: 'Q' });
    }
  });
  let rows = await v.rows('#tas-body');
  assert.equal(rows.length, 200);
  assert.equal(rows.at(-1)[0], 't1');

  await v.emit('trade-update', { time: 't201', price: 10, size: 201, exchange: 'Q' });
  rows = await v.rows('#tas-body');
  assert.equal(rows.length, 200);
  assert.equal(rows[0][0], 't201');
  assert.equal(rows.at(-1)[0], 't2', 'the oldest trade is dropped');
});

test('a burst of prints in one delivery leaves the newest 200, each coloured by the print before it', async () => {
  const v = await env.open();
  // 500 prints in one go, the price going up and down by turns: only the
  // newest 200 are drawn, and the oldest of them is coloured against the
  // print before it, which is not drawn.
  await v.page.evaluate(() => {
    for (let i = 1; i <= 500; i++) {
      window.__fake.emit('trade-update', { time: `t${i}`, price: i % 2 ? 10 : 10.5, size: i, exchange: 'Q' });
    }
  });
  const rows = await v.rows('#tas-body');
  assert.equal(rows.length, 200);
  assert.deepEqual([rows[0][0], rows.at(-1)[0]], ['t500', 't301']);
  const classes = await v.page.locator('#tas-body tr').evaluateAll((trs) => trs.map((tr) => tr.className));
  assert.deepEqual([classes[0], classes.at(-1)], ['tas-up', 'tas-down'], 't500 is 10.5 after 10; t301 is 10 after 10.5');
});

test('a tape reset replaces the tape with its prints, coloured among themselves', async () => {
  const v = await env.open();
  await v.emit('trade-update', { time: 'old', price: 99, size: 1, exchange: 'X' });
  await v.emit('tape-reset', { trades: [
    { time: '09:30:00', price: 10, size: 100, exchange: 'NSDQ' },
    { time: '09:30:01', price: 10.5, size: 200, exchange: 'ARCA' },
  ] });
  assert.deepEqual(await v.rows('#tas-body'), [
    ['09:30:01', '10.50', '200', 'ARCA'],
    ['09:30:00', '10.00', '100', 'NSDQ'],
  ]);
  assert.deepEqual(await v.page.locator('#tas-body tr').evaluateAll((trs) => trs.map((tr) => tr.className)),
    ['tas-up', 'tas-flat'], 'the first print of the reset tape has nothing before it');
  // The next print goes on from the reset tape's last.
  await v.emit('trade-update', { time: '09:30:02', price: 10.4, size: 50, exchange: 'IEX' });
  assert.equal(await v.page.locator('#tas-body tr').first().getAttribute('class'), 'tas-down');

  await v.emit('tape-reset', { trades: [] });
  assert.deepEqual(await v.rows('#tas-body'), []);
});

test('statistics show their values with bull and bear classes', async () => {
  const cases = [
    { name: 'bullish',
      d: { pressure: 1.234, pressure_z: 1.5, cum100: 0.6, cum20: 12.34, cum5: 0.51, upticks: 8, downticks: 4 },
      want: { 'stat-pressure': ['1.23', 'bull'], 'stat-zscore': ['+1.50', 'bull'], 'stat-cum100': ['+0.6', 'bull'],
        'stat-cum20': ['+12.3', 'bull'], 'stat-cum5': ['+0.5', 'bull'], 'stat-ticks': ['\u21918 \u21934', 'bull'] } },
    { name: 'bearish',
      d: { pressure: 0.9, pressure_z: -1.5, cum100: -0.6, cum20: -3, cum5: -0.51, upticks: 1, downticks: 4 },
      want: { 'stat-pressure': ['0.90', 'bear'], 'stat-zscore': ['-1.50', 'bear'], 'stat-cum100': ['-0.6', 'bear'],
        'stat-cum20': ['-3.0', 'bear'], 'stat-cum5': ['-0.5', 'bear'], 'stat-ticks': ['\u21911 \u21934', 'bear'] } },
    { name: 'at the thresholds',
      d: { pressure: 1.05, pressure_z: 1, cum100: 0.5, cum20: -0.5, cum5: 0, upticks: 6, downticks: 4 },
      want: { 'stat-pressure': ['1.05', ''], 'stat-zscore': ['+1.00', ''], 'stat-cum100': ['+0.5', ''],
        'stat-cum20': ['-0.5', ''], 'stat-cum5': ['+0.0', ''], 'stat-ticks': ['\u21916 \u21934', ''] } },
    { name: 'no z-score yet',
      d: { pressure: 0.95, pressure_z: null, cum100: 0, cum20: 0, cum5: 0, upticks: 0, downticks: 0 },
      want: { 'stat-pressure': ['0.95', ''], 'stat-zscore': ['--', ''], 'stat-cum100': ['+0.0', ''],
        'stat-cum20': ['+0.0', ''], 'stat-cum5': ['+0.0', ''], 'stat-ticks': ['\u21910 \u21930', ''] } },
  ];
  const v = await env.open();
  for (const { name, d, want } of cases) {
    await v.emit('depth-update', depthUpdate(d));
    const seen = {};
    for (const id of Object.keys(want)) {
      const cls = await v.className(`#${id}`);
      const extra = cls.replace('stat-value', '').trim();
      seen[id] = [await v.text(`#${id}`), extra.replace('stat-', '')];
      assert.ok(cls.split(' ').includes('stat-value'), `${name}: ${id} keeps stat-value`);
    }
    assert.deepEqual(seen, want, name);
  }
});

test('volume and VWAP update only on positive values and reset on connect', async () => {
  const cases = [
    { volume: 999, vwap: 0.5, vol: '999', vwapText: '0.5000' },
    { volume: 45600, vwap: 12.3456, vol: '46K', vwapText: '12.35' },
    { volume: 1234567, vwap: 0, vol: '1.2M', vwapText: '12.35' },
    { volume: 0, vwap: 13, vol: '1.2M', vwapText: '13.00' },
  ];
  const v = await env.open();
  for (const c of cases) {
    await v.emit('depth-update', depthUpdate({ total_volume: c.volume, vwap: c.vwap }));
    assert.deepEqual([await v.text('#stat-vol'), await v.text('#stat-vwap')], [c.vol, c.vwapText], `volume ${c.volume}`);
  }

  // A restart the page did not ask for keeps the old session's values ...
  await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic' });
  await v.emit('depth-update', depthUpdate({ pressure: 1.2 }));
  assert.equal(await v.text('#stat-vol'), '1.2M');
  // ... while Connect starts from "--", and forgets the last trade price.
  await v.emit('trade-update', { time: 'a', price: 5, size: 1, exchange: '' });
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null });
  await v.page.fill('#symbol-input', 'abat');
  await v.page.click('#connect-btn');
  const ids = ['stat-pressure', 'stat-zscore', 'stat-cum100', 'stat-cum20', 'stat-cum5', 'stat-ticks', 'stat-vol', 'stat-vwap'];
  for (const id of ids) {
    assert.deepEqual([await v.text(`#${id}`), await v.className(`#${id}`)], ['--', 'stat-value'], id);
  }
  await v.emit('trade-update', { time: 'b', price: 6, size: 1, exchange: '' });
  assert.equal(await v.className('#tas-body tr'), 'tas-flat');
});
