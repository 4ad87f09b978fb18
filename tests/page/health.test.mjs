// The feed's health on the page: the footer segment, the stale and
// reconnecting marks over the ladder and the flash of a new gap, driven by
// "feed-health" events and the page's own clock (installed and moved by the
// test, never waited for).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { depthUpdate, level, useViewer } from './harness.mjs';

const env = useViewer();

function health(fields = {}) {
  return {
    protocol: 'quic', link: 'up', messages_per_sec: 0, depth_messages_per_sec: 0, applied_per_sec: 0,
    depth_applied_per_sec: 0, messages: 0, applied: 0, gaps: 0, missed: 0, undecodable: 0, reconnects: 0,
    datagrams_dropped: 0, idle_ms: 0, final: false, ...fields,
  };
}

const CONNECTED = { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic' };

async function openConnected() {
  const v = await env.open({ clock: true });
  await v.emit('connection-status', CONNECTED);
  await v.emit('depth-update', depthUpdate({
    bids: [level(10.0, [['NSDQ', 100]]), level(9.99, [['ARCA', 200]])],
    asks: [level(10.01, [['EDGX', 300]])], best_bid: 10.0, best_ask: 10.01, spread: 0.01, update_count: 3,
  }));
  return v;
}

async function mark(v) {
  return {
    text: await v.text('#feed-mark'),
    shown: await v.page.isVisible('#feed-mark'),
    side: (await v.className('#book-side')) || '',
  };
}

// Where the ladder, the top of book and the footer are on the screen.
async function layout(v) {
  return v.page.evaluate(() => ['book-container', 'book-table', 'tob-area', 'tob-bid', 'footer', 'update-count']
    .map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [id, r.x, r.y, r.width, r.height];
    }));
}

const NO_MARK = { text: '', shown: false, side: '' };

test('the footer shows the health figures between the update count and the version', async () => {
  const cases = [
    { fields: { messages_per_sec: 1234, gaps: 2, missed: 17, reconnects: 1 },
      text: '1,234 msg/s \u00b7 gaps 2 (17 missed) \u00b7 reconnects 1' },
    { fields: {}, text: '0 msg/s \u00b7 gaps 0 \u00b7 reconnects 0' },
    { fields: { messages_per_sec: 1500000, undecodable: 3, datagrams_dropped: 5 },
      text: '1,500,000 msg/s \u00b7 gaps 0 \u00b7 reconnects 0 \u00b7 bad 3 \u00b7 dropped 5' },
    { fields: { protocol: '<b>ws</b>', messages_per_sec: 12 }, text: '12 msg/s \u00b7 gaps 0 \u00b7 reconnects 0' },
  ];
  const v = await openConnected();
  for (const { fields, text } of cases) {
    await v.emit('feed-health', health(fields));
    assert.equal(await v.text('#feed-health'), text, JSON.stringify(fields));
  }
  assert.equal(await v.page.locator('#feed-health *').count(), 0, 'text only, never markup');
  const order = await v.page.evaluate(() => [...document.getElementById('footer').children].map((e) => e.id));
  assert.deepEqual(order, ['spread-display', 'update-count', 'feed-health', 'recording-mark', 'replay-mark', 'version-badge']);
  const [updates, segment, badge] = await v.page.evaluate(() => ['update-count', 'feed-health', 'version-badge']
    .map((id) => document.getElementById(id).getBoundingClientRect()).map((r) => [r.left, r.right]));
  assert.ok(updates[1] <= segment[0] && segment[1] <= badge[0], 'laid out in that order, without overlap');

  // A new session starts with an empty segment.
  await v.emit('connection-status', CONNECTED);
  assert.equal(await v.text('#feed-health'), '');
});

test('two seconds without a message mark the ladder stale, counting up, until the next message', async () => {
  const v = await openConnected();
  const before = await layout(v);
  await v.emit('feed-health', health({ messages_per_sec: 800 }));
  assert.deepEqual(await mark(v), NO_MARK);

  await v.page.clock.runFor(1900);
  assert.deepEqual(await mark(v), NO_MARK, 'not yet');
  await v.page.clock.runFor(200);
  assert.deepEqual(await mark(v), { text: 'STALE 2s', shown: true, side: 'feed-stale' });
  assert.deepEqual(await layout(v), before, 'the mark moves nothing');
  const dimmed = await v.page.evaluate(() => [getComputedStyle(document.getElementById('book-container')).opacity,
    getComputedStyle(document.getElementById('tob-bid')).opacity]);
  assert.ok(dimmed.every((o) => Number(o) < 1), `ladder and top of book dimmed: ${dimmed}`);

  // The core's next report agrees that nothing came; the badge counts on.
  await v.page.clock.runFor(800);
  await v.emit('feed-health', health({ idle_ms: 2900 }));
  await v.page.clock.runFor(2100);
  assert.equal((await mark(v)).text, 'STALE 5s');

  // The next message clears it at once.
  await v.emit('trade-update', { time: '10:00:01', price: 10.0, size: 100, exchange: 'IEX' });
  assert.deepEqual(await mark(v), NO_MARK);
  await v.page.clock.runFor(2000);
  assert.equal((await mark(v)).text, 'STALE 2s');
  await v.emit('depth-update', depthUpdate({ update_count: 4 }));
  assert.deepEqual(await mark(v), NO_MARK);

  // A report that already counts idle time shows it without waiting.
  await v.emit('feed-health', health({ idle_ms: 7400 }));
  assert.equal((await mark(v)).text, 'STALE 7s');
  await v.emit('feed-health', health({ idle_ms: 100 }));
  assert.deepEqual(await mark(v), NO_MARK);
});

test('a reconnect in progress shows RECONNECTING the same way, and the link coming back clears it', async () => {
  const v = await openConnected();
  const before = await layout(v);
  await v.emit('feed-health', health({ link: 'reconnecting', reconnects: 1, idle_ms: 600 }));
  assert.deepEqual(await mark(v), { text: 'RECONNECTING', shown: true, side: 'feed-reconnecting' });
  assert.deepEqual(await layout(v), before, 'the mark moves nothing');
  await v.page.clock.runFor(5000);
  assert.equal((await mark(v)).text, 'RECONNECTING', 'not stale while reconnecting');
  await v.emit('feed-health', health({ link: 'up', reconnects: 1, idle_ms: 0 }));
  assert.deepEqual(await mark(v), NO_MARK);
  assert.equal(await v.text('#feed-health'), '0 msg/s \u00b7 gaps 0 \u00b7 reconnects 1');
});

test('a source that says its data stopped (a TWS farm broken) marks the ladder STALE with the banner, though messages come', async () => {
  const v = await openConnected();
  await v.emit('depth-status', 'TWS 2103: Market data farm connection is broken (usfarm) \u2014 TWS reconnects to the farm on its own');
  const notice = {
    kind: 'notice', target: '', code: 2103,
    text: 'TWS 2103: Market data farm connection is broken (usfarm) \u2014 TWS reconnects to the farm on its own',
  };
  await v.emit('feed-health', health({ protocol: 'direct', link: 'stale', idle_ms: 0, reason: notice }));
  assert.deepEqual(await mark(v), { text: 'STALE', shown: true, side: 'feed-stale' });
  assert.ok(await v.page.isVisible('#depth-status-bar'));
  assert.match(await v.text('#depth-status-bar'), /^TWS 2103: Market data farm connection is broken \(usfarm\)/);
  await v.emit('trade-update', { time: '12:00:00', price: 10.0, size: 100, exchange: 'NSDQ' });
  assert.equal((await mark(v)).text, 'STALE', 'a message does not take the source\'s word back');
  // The farm is back: the core sends the link up and an empty status.
  await v.emit('feed-health', health({ protocol: 'direct', link: 'up', idle_ms: 0 }));
  await v.emit('depth-status', '');
  assert.deepEqual(await mark(v), NO_MARK);
  assert.equal(await v.page.isVisible('#depth-status-bar'), false);
});

test('no marks without a running session, and none after its final report', async () => {
  const v = await env.open({ clock: true });
  await v.emit('feed-health', health({ idle_ms: 9000 }));
  assert.deepEqual(await mark(v), NO_MARK, 'not connected');

  await v.emit('connection-status', CONNECTED);
  await v.emit('feed-health', health({ idle_ms: 3000, messages: 40 }));
  assert.equal((await mark(v)).text, 'STALE 3s');
  await v.emit('feed-health', health({ idle_ms: 3100, final: true, messages_per_sec: 0 }));
  assert.deepEqual(await mark(v), NO_MARK, 'the final report clears the marks');
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null });
  await v.page.clock.runFor(5000);
  assert.deepEqual(await mark(v), NO_MARK);
  assert.equal(await v.text('#feed-health'), '0 msg/s \u00b7 gaps 0 \u00b7 reconnects 0', 'the last figures stay');

  // A disconnect without a final report clears them too.
  await v.emit('connection-status', CONNECTED);
  await v.emit('feed-health', health({ link: 'reconnecting' }));
  assert.equal((await mark(v)).text, 'RECONNECTING');
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null });
  assert.deepEqual(await mark(v), NO_MARK);
});

test('a new gap flashes the health segment for a moment', async () => {
  const v = await openConnected();
  const flashing = async () => (await v.className('#feed-health') || '').includes('health-flash');
  await v.emit('feed-health', health());
  assert.equal(await flashing(), false);
  await v.emit('feed-health', health({ gaps: 1, missed: 4 }));
  assert.equal(await flashing(), true);
  await v.page.clock.runFor(1300);
  assert.equal(await flashing(), false, 'only for a moment');
  await v.emit('feed-health', health({ gaps: 1, missed: 4 }));
  assert.equal(await flashing(), false, 'the same gap count does not flash again');
  await v.emit('feed-health', health({ gaps: 3, missed: 9 }));
  assert.equal(await flashing(), true);
});
