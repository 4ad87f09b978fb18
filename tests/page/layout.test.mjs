// The page at the window's default size (760 x 450) and at a large one:
// the toolbar and the statistics bar on one line, the footer's figures and
// the replay's clock whole, market makers whole and the liquidity labels
// clear of the top of book with the columns shown; the toolbar's menu, the
// shortcuts overlay (? and F1), and the page following display settings
// that a command changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { depthUpdate, level, PAGE_DIR, useViewer } from './harness.mjs';
import { SHORTCUTS } from '../../page/format.js';

const env = useViewer();

const SIZES = [[760, 450], [1280, 900]];
const MAKERS = ['EDGEA', 'EDGX', 'NSDQ', 'MEMX', 'ARCA'];

function health(fields = {}) {
  return {
    protocol: 'quic', link: 'up', messages_per_sec: 12345, depth_messages_per_sec: 0, applied_per_sec: 0,
    depth_applied_per_sec: 0, messages: 99999, applied: 99999, gaps: 12, missed: 170, undecodable: 3,
    reconnects: 2, datagrams_dropped: 0, idle_ms: 0, final: false, reason: null, ...fields,
  };
}

// A busy book with five-character makers and five-digit sizes.
function busyBook(bid = 123.45) {
  const side = (p0, step) => Array.from({ length: 6 }, (_, i) =>
    level(Math.round((p0 + step * i) * 100) / 100, MAKERS.map((m, k) => [m, 1000 * (k + 1) + 99])));
  return depthUpdate({
    bids: side(bid, -0.01), asks: side(bid + 0.01, 0.01), best_bid: bid, best_ask: bid + 0.01, spread: 0.01,
    update_count: 1234567, pressure: 12.18, pressure_z: -11.42, cum100: -13.4, cum20: -10.7, cum5: 10.2,
    upticks: 188, downticks: 144, total_volume: 48231170, vwap: 123.4371,
  });
}

async function openAt([width, height], options = {}) {
  const v = await env.open(options);
  await v.page.setViewportSize({ width, height });
  return v;
}

// Elements of `selector` whose text does not fit (cut with an ellipsis or
// running past their box), by their text.
const cutTexts = (v, selector) => v.page.evaluate((sel) => [...document.querySelectorAll(sel)]
  .filter((el) => el.getClientRects().length > 0 && el.scrollWidth > el.clientWidth + 0.5)
  .map((el) => el.textContent), selector);

// The vertical centres of the visible children of `id`, rounded.
const rows = (v, id) => v.page.evaluate((i) => [...new Set([...document.getElementById(i).children]
  .filter((el) => el.getClientRects().length > 0)
  .map((el) => { const r = el.getBoundingClientRect(); return Math.round((r.top + r.bottom) / 2); }))], id);

test('the toolbar and the statistics bar keep to one line', async () => {
  for (const size of SIZES) {
    const v = await openAt(size);
    await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic', failure: null });
    await v.emit('depth-update', busyBook());
    await v.emit('feed-health', health({ link: 'reconnecting', reason: { kind: 'timed_out',
      target: 'quic://relay.example:4433', text: 'connect failed: handshake timeout', code: 0 } }));
    const centres = await rows(v, 'toolbar');
    assert.ok(Math.max(...centres) - Math.min(...centres) <= 2, `${size}: toolbar rows at ${centres}`);
    const bar = await v.page.evaluate(() => document.getElementById('stats-bar').getBoundingClientRect().height);
    assert.ok(bar < 24, `${size}: statistics bar ${bar} px high`);
    const right = await v.page.evaluate(() => document.getElementById('settings-btn').getBoundingClientRect().right);
    assert.ok(right <= size[0], `${size}: the gear at ${right}`);
    await v.close();
  }
});

test('the footer never cuts its figures, the health text or the replay clock', async () => {
  for (const size of SIZES) {
    // Live, recording, with every count of the health segment on show.
    let v = await openAt(size);
    await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic', failure: null });
    await v.emit('depth-update', busyBook());
    await v.emit('feed-health', health({ datagrams_dropped: 5 }));
    await v.emit('recording-status', { recording: true, file: 'ABAT-20261215-093000.lsrec', records: 1234567, lost: 0,
      error: null });
    const footer = ['#spread-display', '#update-count', '#feed-health', '#replay-mark'];
    const inside = async () => v.page.evaluate((ids) => {
      const edge = document.getElementById('footer').getBoundingClientRect().right;
      return ids.filter((id) => document.querySelector(id).getBoundingClientRect().right > edge);
    }, footer);
    assert.deepEqual(await cutTexts(v, footer.join(',')), [], `${size} live`);
    assert.deepEqual(await inside(), [], `${size} live: past the window's edge`);
    await v.close();

    // A paused replay as fast as it goes.
    v = await openAt(size);
    await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'replay', failure: null });
    await v.emit('depth-update', busyBook());
    await v.emit('feed-health', health({ protocol: 'replay' }));
    await v.emit('replay-status', { position_ms: 3725000, duration_ms: 23400000, wall_start_ms: 1796203800000,
      speed_percent: 0, paused: true, ended: false });
    assert.match(await v.text('#replay-mark'), /^REPLAY \d\d:\d\d:\d\d \u00b7 max \u00b7 paused$/);
    assert.deepEqual(await cutTexts(v, footer.join(',')), [], `${size} replay`);
    assert.deepEqual(await inside(), [], `${size} replay: past the window's edge`);
    await v.close();
  }
});

test('with the liquidity columns, makers stay whole and the labels clear the top of book', async () => {
  for (const size of SIZES) {
    for (const bid of [9.99, 123.45]) {
      const v = await openAt(size, { settings: { liquidity_columns: true } });
      await v.page.waitForFunction(() => document.getElementById('liquidity-checkbox').checked);
      const book = busyBook(bid);
      await v.emit('depth-update', book);
      const liq = (levels) => levels.map((l) => ({ price: l.price, traded: 123456,
        rows: l.exchanges.map(([mm]) => ({ mm, added: 99999, filled: 12000, pulled: 9900 })) }));
      await v.emit('liquidity-update', { window: '60s', bids: liq(book.bids), asks: liq(book.asks), off_venue: 1234567 });
      const makers = await v.page.evaluate((mm) => [...document.querySelectorAll('#book-body td')]
        .filter((td) => mm.includes(td.textContent)).map((td) => td.scrollWidth <= td.clientWidth), MAKERS);
      assert.ok(makers.length >= 2 * 6 * MAKERS.length, `${size} ${bid}: ${makers.length} maker cells`);
      assert.ok(makers.every(Boolean), `${size} ${bid}: a maker is cut`);
      const [label, price] = await v.page.evaluate(() => ['liquidity-window-box', 'tob-bid']
        .map((id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.right]; }));
      assert.ok(label[1] + 4 <= price[0], `${size} ${bid}: off-venue ends at ${label[1]}, the bid starts at ${price[0]}`);
      assert.match(await v.text('#liquidity-off-venue'), /^off-venue 1\.2M$/);
      await v.close();
    }
  }
});

test('the menu holds the newer controls and closes on Escape, a click outside or a choice', async () => {
  const v = await openAt(SIZES[0]);
  assert.equal(await v.page.isVisible('#more-menu'), false);
  await v.page.click('#more-btn');
  for (const id of ['#liquidity-checkbox', '#record-btn', '#open-recording-btn', '#shortcuts-btn']) {
    assert.equal(await v.page.isVisible(id), true, id);
  }
  assert.equal(await v.page.getAttribute('#more-btn', 'aria-expanded'), 'true');
  await v.page.keyboard.press('Escape');
  assert.equal(await v.page.isVisible('#more-menu'), false);
  assert.equal(await v.page.isVisible('#settings-overlay'), false, 'Escape closed the menu, nothing more');
  await v.page.click('#more-btn');
  await v.page.mouse.click(300, 300);
  assert.equal(await v.page.isVisible('#more-menu'), false);
  // The record button is out of sight: the menu's button shows a recording under way.
  await v.emit('recording-status', { recording: true, file: 'ABAT.lsrec', records: 1, lost: 0, error: null });
  assert.match(await v.className('#more-btn'), /\brecording\b/);
  await v.emit('recording-status', { recording: false, file: 'ABAT.lsrec', records: 1, lost: 0, error: null });
  assert.doesNotMatch((await v.className('#more-btn')) || '', /\brecording\b/);
  await v.page.click('#more-btn');
  await v.page.click('#shortcuts-btn');
  assert.equal(await v.page.isVisible('#more-menu'), false);
  assert.equal(await v.page.isVisible('#shortcuts-overlay'), true);
});

test('? and F1 show every key the page knows, the same list as the README', async () => {
  const v = await openAt(SIZES[0]);
  await v.page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur());
  await v.page.keyboard.press('F1');
  assert.equal(await v.page.isVisible('#shortcuts-overlay'), true);
  const listed = await v.rows('#shortcuts-body');
  assert.deepEqual(listed, SHORTCUTS.map((s) => [s.keys, s.action, s.where]));
  assert.deepEqual(await cutTexts(v, '#shortcuts-body td'), [], 'whole at the default size');
  const fits = await v.page.evaluate(() => {
    const r = document.getElementById('shortcuts-dialog').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
  });
  assert.ok(fits, 'the list fits the window');
  await v.page.keyboard.press('?');
  assert.equal(await v.page.isVisible('#shortcuts-overlay'), false);
  await v.page.keyboard.press('?');
  await v.page.keyboard.press('Escape');
  assert.equal(await v.page.isVisible('#shortcuts-overlay'), false);
  assert.equal(await v.page.isVisible('#settings-overlay'), false, 'Escape closed the list, nothing more');

  // In the symbol field ? is typed, not acted on.
  await v.page.click('#symbol-input');
  await v.page.keyboard.press('?');
  assert.equal(await v.page.isVisible('#shortcuts-overlay'), false);

  // The README's table is this list.
  const readme = await readFile(join(PAGE_DIR, '..', 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## Keyboard shortcuts'));
  const table = section.split('\n').filter((l) => l.startsWith('| ') && !l.startsWith('| Key')).slice(0, SHORTCUTS.length)
    .map((l) => l.split(' | ').map((c) => c.replace(/^\| /, '').replace(/ \|$/, '').replaceAll('`', '')));
  assert.deepEqual(table, SHORTCUTS.map((s) => [s.keys, s.action, s.where]));
});

test('display settings changed by a command reach the page\'s controls', async () => {
  const v = await openAt(SIZES[0]);
  await v.emit('depth-update', busyBook());
  await v.emit('settings-changed', { depth: 25, zoom: 125, liquidity_columns: true, liquidity_window: 'session' });
  assert.equal(await v.page.isChecked('#liquidity-checkbox'), true);
  assert.equal(await v.page.inputValue('#liquidity-window'), 'session');
  assert.equal((await v.page.locator('#book-fixed-table th').allTextContents()).length, 11, 'the columns are shown');
  assert.equal(await v.text('#depth-value'), '25');
  assert.equal(await v.page.evaluate(() => document.documentElement.style.getPropertyValue('--page-zoom')), '1.25');
  await v.emit('settings-changed', { depth: 25, zoom: 125, liquidity_columns: false, liquidity_window: 'session' });
  assert.equal(await v.page.isChecked('#liquidity-checkbox'), false);
  assert.equal((await v.page.locator('#book-fixed-table th').allTextContents()).length, 7);
  // Following sends nothing back.
  assert.deepEqual(await v.calls('set_liquidity_columns'), []);
  assert.deepEqual(await v.calls('set_zoom'), []);
  assert.deepEqual(await v.calls('set_depth'), []);
});
