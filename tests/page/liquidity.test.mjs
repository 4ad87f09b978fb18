// The liquidity columns beside the ladder: the Liq box and the window
// selector with their saved settings, figures matched to their level and
// market maker (and blank where an event does not fit the rows), bars scaled
// to the largest figure on show, fixed places whatever the figures, and a
// ladder exactly as without the columns while they are hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';

const env = useViewer();

// Waits until get_settings has been applied: the saved protocol "direct"
// arrives with the same answer and disables the LULD box.
async function openSettled(options = {}) {
  const v = await env.open({ ...options, settings: { protocol: 'direct', ...options.settings } });
  await v.page.waitForFunction(() => document.getElementById('luld-checkbox').disabled, null, { timeout: 5000 });
  return v;
}

const openShown = (settings = {}) => openSettled({ settings: { liquidity_columns: true, ...settings } });

// Every ladder row's liquidity cells: bid traded, bid filled, bid pulled, ask
// filled, ask pulled, ask traded; null for a row without them.
const liquidityCells = (v) => v.page.locator('#book-body tr').evaluateAll((trs) => trs.map((tr) => {
  const c = tr.cells;
  if (c.length === 7) return null;
  return [c[7].textContent, c[8].children[0].textContent, c[8].children[1].textContent,
    c[9].children[0].textContent, c[9].children[1].textContent, c[10].textContent];
}));

const BLANK = ['', '', '', '', '', ''];

// What shows of the columns: the box, the header, the rows' cell counts and the selector.
const columnsState = (v) => v.page.evaluate(() => ({
  checked: document.getElementById('liquidity-checkbox').checked,
  header: [...document.querySelectorAll('#book-fixed-table th')].map((th) => th.textContent),
  cols: document.querySelectorAll('#book-fixed-table col').length,
  cells: [...new Set([...document.querySelectorAll('#book-body tr')].map((tr) => tr.cells.length))],
  selector: document.getElementById('liquidity-window').getBoundingClientRect().width > 0,
}));

const SHOWN = {
  checked: true, cols: 11, cells: [11], selector: true,
  header: ['Trd', 'Fill/Pull', 'Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size', 'Fill/Pull', 'Trd'],
};
const HIDDEN = {
  checked: false, cols: 7, cells: [7], selector: false,
  header: ['Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size'],
};

// A small book: five rows (three sub-rows, then one, then a level without pairs).
const BOOK = depthUpdate({
  bids: [level(10, [['NSDQ', 300], ['', 200]]), level(9.99, [['ARCA', 100]]), level(9.98, [])],
  asks: [level(10.01, [['EDGX', 100], ['MEMX', 250], ['ARCA', 50]]), level(10.02, [['IEX', 400]])],
});

const row = (mm, filled, pulled) => ({ mm, added: filled + pulled + 100, filled, pulled });

// The event that fits BOOK; `change` edits a copy of it.
function liquidity(change = (l) => l) {
  return change({
    window: '60s',
    bids: [
      { price: 10, traded: 1200, rows: [row('NSDQ', 300, 200), row('', 0, 150)] },
      { price: 9.99, traded: 800, rows: [row('ARCA', 0, 0)] },
      { price: 9.98, traded: 0, rows: [] },
    ],
    asks: [
      { price: 10.01, traded: 5000, rows: [row('EDGX', 100, 0), row('MEMX', 1500, 2500), row('ARCA', 0, 0)] },
      { price: 10.02, traded: 0, rows: [row('IEX', 0, 12345)] },
    ],
    off_venue: 300,
  });
}

// BOOK's rows with the event that fits it.
const FITTED = [
  ['1.2K', '300', '200', '100', '0', '5.0K'],
  ['', '0', '150', '1.5K', '2.5K', ''],
  // Nothing filled or pulled at ARCA, and no third bid sub-row.
  BLANK,
  ['800', '', '', '0', '12K', ''],
  BLANK,
];

test('the Liq box shows and hides the columns, saving each change; the saved setting comes back at start', async () => {
  const cases = [
    { saved: {}, shown: false },
    { saved: { liquidity_columns: false }, shown: false },
    { saved: { liquidity_columns: true }, shown: true },
    // Only true shows them.
    { saved: { liquidity_columns: 'true' }, shown: false },
    { saved: { liquidity_columns: null }, shown: false },
  ];
  for (const c of cases) {
    const name = JSON.stringify(c.saved);
    const v = await openSettled({ settings: c.saved });
    await v.emit('depth-update', BOOK);
    assert.deepEqual(await columnsState(v), c.shown ? SHOWN : HIDDEN, `${name} at start`);
    assert.deepEqual(await v.calls('set_liquidity_columns'), [], `${name}: the saved setting is not sent back`);
    await v.clickInMenu('#liquidity-checkbox');
    assert.deepEqual(await columnsState(v), c.shown ? HIDDEN : SHOWN, `${name} after a click`);
    await v.clickInMenu('#liquidity-checkbox');
    assert.deepEqual(await columnsState(v), c.shown ? SHOWN : HIDDEN, `${name} after two clicks`);
    assert.deepEqual((await v.calls('set_liquidity_columns')).map((x) => x.args), [
      { visible: !c.shown }, { visible: c.shown }], name);
    await v.close();
  }

  // The headers of the columns say how the figures are come by.
  const v = await openShown();
  const titles = await v.page.locator('#book-fixed-table th.liq').evaluateAll((ths) => ths.map((th) => th.title));
  assert.equal(titles.length, 4);
  for (const title of titles) assert.match(title, /within 250 ms[\s\S]*heuristic: Level II carries no order ids/);
});

test('a choice made before the saved settings arrive is kept', async () => {
  const v = await env.open({ pending: ['get_settings'] });
  await v.clickInMenu('#liquidity-checkbox');
  await v.page.selectOption('#liquidity-window', 'session');
  await v.resolve('get_settings', { protocol: 'direct', liquidity_columns: false, liquidity_window: '10s' });
  await v.page.waitForFunction(() => document.getElementById('luld-checkbox').disabled, null, { timeout: 5000 });
  await v.emit('depth-update', BOOK);
  assert.deepEqual(await columnsState(v), SHOWN);
  assert.equal(await v.page.inputValue('#liquidity-window'), 'session');
});

test('figures land on their level and market maker; what does not fit its row is left blank', async () => {
  const cases = [
    { name: 'every level and market maker in place', event: liquidity(), cells: FITTED },
    {
      name: 'market makers of a level in another order',
      event: liquidity((l) => { l.asks[0].rows = [l.asks[0].rows[1], l.asks[0].rows[0], l.asks[0].rows[2]]; return l; }),
      cells: [
        ['1.2K', '300', '200', '', '', '5.0K'],
        ['', '0', '150', '', '', ''],
        BLANK, FITTED[3], BLANK,
      ],
    },
    {
      name: 'a level of another price',
      event: liquidity((l) => { l.bids[1].price = 9.97; return l; }),
      cells: [FITTED[0], FITTED[1], BLANK, ['', '', '', '0', '12K', ''], BLANK],
    },
    {
      name: 'fewer levels than the ladder',
      event: liquidity((l) => { l.asks.pop(); return l; }),
      cells: [FITTED[0], FITTED[1], BLANK, ['800', '', '', '', '', ''], BLANK],
    },
    {
      name: 'a late event: the ladder has moved up a cent since',
      event: liquidity((l) => {
        l.bids = [{ price: 10.01, traded: 900, rows: [row('NSDQ', 300, 200)] }, ...l.bids.slice(0, 2)];
        return l;
      }),
      cells: [['', '', '', '100', '0', '5.0K'], ['', '', '', '1.5K', '2.5K', ''], BLANK, ['', '', '', '0', '12K', ''], BLANK],
    },
    { name: 'an event of another window', event: liquidity((l) => ({ ...l, window: '10s' })), cells: [BLANK, BLANK, BLANK, BLANK, BLANK] },
    {
      name: 'malformed parts',
      event: liquidity((l) => ({ ...l, bids: 'none', asks: [{ ...l.asks[0], rows: 'EDGX' }, { ...l.asks[1], traded: '400' }] })),
      cells: [['', '', '', '', '', '5.0K'], BLANK, BLANK, ['', '', '', '0', '12K', ''], BLANK],
    },
    { name: 'an empty event', event: {}, cells: [BLANK, BLANK, BLANK, BLANK, BLANK] },
  ];
  const v = await openShown();
  await v.emit('depth-update', BOOK);
  const ladder = await v.rows('#book-body');
  // One page for every case: each event replaces the figures of the one before.
  for (const c of cases) {
    await v.emit('liquidity-update', liquidity());
    assert.deepEqual(await liquidityCells(v), FITTED, `${c.name}: before`);
    await v.emit('liquidity-update', c.event);
    assert.deepEqual(await liquidityCells(v), c.cells, c.name);
    assert.deepEqual((await v.rows('#book-body')).map((r) => r.slice(0, 7)), ladder.map((r) => r.slice(0, 7)),
      `${c.name}: the ladder's own cells`);
  }
});

test('a depth update keeps the last figures only where level and market maker still fit, until the next event', async () => {
  const v = await openShown();
  await v.emit('depth-update', BOOK);
  await v.emit('liquidity-update', liquidity());
  assert.equal(await v.text('#liquidity-off-venue'), 'off-venue 300');

  // The whole book a cent higher: no level fits the last event.
  const moved = depthUpdate({
    bids: [level(10.01, [['NSDQ', 300]]), ...BOOK.bids.slice(0, 2)],
    asks: [level(10.02, [['IEX', 400]]), level(10.03, [['EDGX', 100]])],
  });
  await v.emit('depth-update', moved);
  assert.deepEqual(await liquidityCells(v), [BLANK, BLANK, BLANK, BLANK]);
  // The event of the old book arriving late changes nothing.
  await v.emit('liquidity-update', liquidity());
  assert.deepEqual(await liquidityCells(v), [BLANK, BLANK, BLANK, BLANK]);

  await v.emit('depth-update', BOOK);
  await v.emit('liquidity-update', liquidity());
  // NSDQ leaves the best bid: its figures go, the quote without a venue takes
  // its place and keeps none of them; the asks keep theirs.
  await v.emit('depth-update', depthUpdate({ bids: [level(10, [['', 200]]), ...BOOK.bids.slice(1)], asks: BOOK.asks }));
  assert.deepEqual(await liquidityCells(v), [
    ['1.2K', '', '', '100', '0', '5.0K'],
    ['', '', '', '1.5K', '2.5K', ''],
    BLANK,
    FITTED[3],
    BLANK,
  ]);
});

test('bars are proportional to the largest traded figure on show, from the side of the size column', async () => {
  const v = await openShown();
  const traded = { bids: [4000, 1000, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 80000], asks: [8000, 500] };
  const book = depthUpdate({
    bids: traded.bids.map((_, i) => level(10 - i / 100, [['NSDQ', 100]])),
    asks: traded.asks.map((_, i) => level(10.01 + i / 100, [['ARCA', 100]])),
  });
  const event = {
    window: '60s', off_venue: 0,
    bids: book.bids.map((l, i) => ({ price: l.price, traded: traded.bids[i], rows: [row('NSDQ', 100, 0)] })),
    asks: book.asks.map((l, i) => ({ price: l.price, traded: traded.asks[i], rows: [row('ARCA', 0, 100)] })),
  };
  await v.emit('depth-update', book);
  await v.emit('liquidity-update', event);
  // Each row's bars as shares of their cells, bid then ask; any bar not
  // anchored at the side of its size column is named.
  const bars = () => v.page.locator('#book-body tr').evaluateAll((trs) => trs.map((tr) => [7, 10].map((c) => {
    const cell = tr.cells[c].getBoundingClientRect();
    const bar = tr.cells[c].querySelector('.liq-bar').getBoundingClientRect();
    const anchored = c === 7 ? Math.abs(bar.right - cell.right) < 0.5 : Math.abs(bar.left - cell.left) < 0.5;
    return bar.width === 0 || anchored ? bar.width / cell.width : `not anchored: ${bar.left}..${bar.right}`;
  })));
  const assertBars = async (max, depth, why) => {
    const shown = await bars();
    assert.equal(shown.length, depth, why);
    for (const [i, [bid, ask]] of shown.entries()) {
      for (const [name, share, volume] of [['bid', bid, traded.bids[i] || 0], ['ask', ask, traded.asks[i] || 0]]) {
        assert.ok(typeof share === 'number' && Math.abs(share - volume / max) < 0.002,
          `${why}: ${name} ${i} (${volume} of ${max}) is ${share}`);
      }
    }
  };
  await assertBars(80000, 12, 'all twelve levels');
  // Cut to ten levels by the slider, the 80,000 of the twelfth bid is no longer on show.
  await v.page.locator('#depth-slider').fill('10');
  await assertBars(8000, 10, 'depth 10');
  await v.page.locator('#depth-slider').fill('12');
  await assertBars(80000, 12, 'depth 12');
});

test('growing figures move no column and change no row height', async () => {
  const book = depthUpdate({
    bids: Array.from({ length: 6 }, (_, i) => level(12.3 - i / 100, [['NSDQ', 12300], ['', 100]])),
    asks: Array.from({ length: 6 }, (_, i) => level(12.31 + i / 100, [['EDGX', 12300], ['ARCA', 50]])),
  });
  const figures = (n) => ({
    window: '60s', off_venue: n,
    bids: book.bids.map((l) => ({ price: l.price, traded: n, rows: l.exchanges.map(([mm]) => row(mm, n, n)) })),
    asks: book.asks.map((l) => ({ price: l.price, traded: n, rows: l.exchanges.map(([mm]) => row(mm, n, n)) })),
  });
  // Every header and body cell's place and size, and the filled and pulled
  // halves', the rows' heights, and any text cut inside its box.
  const layout = () => v.page.evaluate(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.width, r.top, r.height].map((x) => Math.round(x * 100) / 100); };
    const cut = [];
    for (const el of document.querySelectorAll('#book-body td, #book-body td.liq > span:not(.liq-bar)')) {
      if (el.scrollWidth > el.clientWidth && getComputedStyle(el).display !== 'inline') cut.push(el.textContent);
    }
    return {
      header: [...document.querySelectorAll('#book-fixed-table th')].map(box),
      cells: [...document.querySelectorAll('#book-body tr')].map((tr) => [...tr.cells].map(box)),
      halves: [...document.querySelectorAll('#book-body td.liq-fp > span')].map(box),
      heights: [...new Set([...document.querySelectorAll('#book-body tr')].map((tr) => tr.getBoundingClientRect().height))],
      cut,
    };
  });
  let v;
  for (const width of [760, 1000]) {
    v = await openShown();
    await v.page.setViewportSize({ width, height: 450 });
    await v.emit('depth-update', book);
    await v.emit('liquidity-update', figures(1));
    const small = await layout();
    await v.emit('liquidity-update', figures(9999999));
    assert.deepEqual((await liquidityCells(v))[0], ['10M', '10M', '10M', '10M', '10M', '10M'], `${width} px`);
    const large = await layout();
    assert.deepEqual(large, small, `${width} px: 1 -> 9,999,999`);
    assert.deepEqual(large.heights, [17], `${width} px`);
    assert.deepEqual(large.cut, [], `${width} px: cut figures`);
    await v.close();
  }
});

test('the window selector shows the saved window, sends a change, and shows only figures of its window', async () => {
  const cases = [
    { saved: '10s', shown: '10s' }, { saved: '60s', shown: '60s' }, { saved: 'session', shown: 'session' },
    { saved: 'hour', shown: '60s' }, { saved: null, shown: '60s' },
  ];
  for (const c of cases) {
    const v = await openShown({ liquidity_window: c.saved });
    assert.equal(await v.page.inputValue('#liquidity-window'), c.shown, String(c.saved));
    await v.close();
  }

  const v = await openShown();
  await v.emit('depth-update', BOOK);
  await v.emit('liquidity-update', liquidity());
  assert.deepEqual(await liquidityCells(v), FITTED);
  await v.page.selectOption('#liquidity-window', '10s');
  // The last figures are of the old window: they go at once.
  assert.deepEqual(await liquidityCells(v), [BLANK, BLANK, BLANK, BLANK, BLANK]);
  assert.equal(await v.text('#liquidity-off-venue'), '');
  await v.emit('liquidity-update', liquidity((l) => ({ ...l, window: '10s' })));
  assert.deepEqual(await liquidityCells(v), FITTED);
  await v.page.selectOption('#liquidity-window', 'session');
  assert.deepEqual((await v.calls('set_liquidity_window')).map((x) => x.args), [{ window: '10s' }, { window: 'session' }]);

  // Hidden with the columns.
  await v.clickInMenu('#liquidity-checkbox');
  assert.equal(await v.page.isVisible('#liquidity-window'), false);
});

// The ladder, its header and the top of book as markup, and the place of each of their elements.
const ladderSnapshot = (v) => v.page.evaluate(() => {
  const box = (el) => { const r = el.getBoundingClientRect(); return [el.tagName, el.id, r.left, r.top, r.width, r.height]; };
  const side = document.getElementById('book-side');
  return {
    html: side.outerHTML,
    boxes: [side, ...side.querySelectorAll('*')].map(box),
  };
});

test('hidden again, the columns leave the ladder exactly as a page that never showed them', async () => {
  const book = depthUpdate({
    bids: Array.from({ length: 12 }, (_, i) => level(10 - i / 100, [['NSDQ', 300], ['', 200]].slice(0, 1 + (i % 2)))),
    asks: Array.from({ length: 12 }, (_, i) => level(10.01 + i / 100, [['EDGX', 100], ['MEMX', 250], ['ARCA', 50]].slice(0, 1 + (i % 3)))),
    best_bid: 10, best_ask: 10.01, spread: 0.01, update_count: 3,
  });
  const event = {
    window: '60s', off_venue: 1200,
    bids: book.bids.map((l, i) => ({ price: l.price, traded: 100 * i, rows: l.exchanges.map(([mm]) => row(mm, 100, 200)) })),
    asks: book.asks.map((l, i) => ({ price: l.price, traded: 300 * i, rows: l.exchanges.map(([mm]) => row(mm, 200, 100)) })),
  };
  const toggled = await openShown();
  await toggled.emit('depth-update', book);
  await toggled.emit('liquidity-update', event);
  await toggled.clickInMenu('#liquidity-checkbox');
  // A late event after the columns went changes nothing.
  await toggled.emit('liquidity-update', event);
  await toggled.emit('depth-update', book);

  const never = await openSettled();
  await never.emit('depth-update', book);
  const expected = await ladderSnapshot(never);
  assert.deepEqual(await ladderSnapshot(toggled), expected);
  // As the page without any liquidity event at all.
  await never.emit('liquidity-update', event);
  assert.deepEqual(await ladderSnapshot(never), expected);
});

test('with the columns shown, the ladder updated in place equals a fresh page given only the last updates', async () => {
  const codes = ['NSDQ', 'ARCA', '', 'EDGX', 'MEMX'];
  // `levels` levels a side; `pairs` the pair count of each in turn; prices moved by `shift` cents.
  const side = (levels, pairs, base, step, shift) => Array.from({ length: levels }, (_, i) =>
    level(+(base + step * (i + shift)).toFixed(2),
      Array.from({ length: pairs[i % pairs.length] }, (_, s) => [codes[(i + s) % codes.length], 100 + 10 * s])));
  const event = (d, n) => ({
    window: '60s', off_venue: n * 7,
    bids: d.bids.map((l, i) => ({ price: l.price, traded: ((i * 37 + n * 11) % 9) * 1000,
      rows: l.exchanges.map(([mm], s) => row(mm, ((i + s + n) % 4) * 100, ((i + 2 * s + n) % 3) * 500)) })),
    asks: d.asks.map((l, i) => ({ price: l.price, traded: ((i * 23 + n * 5) % 7) * 1500,
      rows: l.exchanges.map(([mm], s) => row(mm, ((i + s + n) % 3) * 300, ((i + s) % 4) * 200)) })),
  });
  const steps = [
    { bids: side(5, [1, 2], 10, -0.01, 0), asks: side(5, [3], 10.01, 0.01, 0) },
    { bids: side(12, [1], 10, -0.01, 0), asks: side(9, [1, 2], 10.01, 0.01, 0) },
    { bids: side(12, [4, 1, 2], 10, -0.01, 1), asks: side(9, [1, 4], 10.01, 0.01, -1) },
    { bids: side(12, [4, 2, 2], 10, -0.01, 1), asks: side(9, [1, 4], 10.01, 0.01, -1), late: true },
    { bids: side(3, [0], 10, -0.01, 0), asks: side(4, [0, 2], 10.01, 0.01, 0) },
    { bids: [], asks: [] },
    { bids: side(6, [2, 1], 10, -0.01, 0), asks: side(6, [1, 3], 10.01, 0.01, 0) },
  ];
  const live = await openShown();
  const fresh = await openShown();
  let previous = null;
  for (const [n, step] of steps.entries()) {
    const d = depthUpdate({ bids: step.bids, asks: step.asks, update_count: n });
    // A late step gets the event of the step before it.
    const e = step.late ? previous : event(d, n);
    await live.emit('depth-update', d);
    await live.emit('liquidity-update', e);
    await fresh.page.reload();
    await fresh.page.waitForFunction(() => document.getElementById('luld-checkbox').disabled, null, { timeout: 5000 });
    await fresh.emit('depth-update', d);
    await fresh.emit('liquidity-update', e);
    const html = (v) => v.page.evaluate(() => document.getElementById('book-body').innerHTML + document.getElementById('tob-area').innerHTML);
    assert.equal(await html(live), await html(fresh), `step ${n}`);
    previous = e;
  }
});
