// The feed's one state on the page: the dot (green only while up and
// fresh), the status line, the button's label, the mark over the ladder and
// the reason in the empty ladder, driven by "connection-status" and
// "feed-health" as the core sends them, on the page's own (test-moved) clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { depthUpdate, level, useViewer } from './harness.mjs';

const env = useViewer();

function health(fields = {}) {
  return {
    protocol: 'quic', link: 'up', messages_per_sec: 0, depth_messages_per_sec: 0, applied_per_sec: 0,
    depth_applied_per_sec: 0, messages: 0, applied: 0, gaps: 0, missed: 0, undecodable: 0, reconnects: 0,
    datagrams_dropped: 0, idle_ms: 0, final: false, reason: null, ...fields,
  };
}

const session = (protocol) => ({ connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol, failure: null });
const failedStart = (protocol, failure) => ({ connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol, failure });

async function look(v) {
  return v.page.evaluate(() => {
    const reason = document.getElementById('link-reason');
    const shown = (id) => {
      const el = document.getElementById(id);
      return !!el && el.getClientRects().length > 0;
    };
    return {
      dot: document.getElementById('status-dot').className,
      status: document.getElementById('status-text').textContent,
      button: document.getElementById('connect-btn').textContent,
      mark: document.getElementById('feed-mark').textContent,
      reason: shown('link-reason') ? reason.innerText.split('\n').filter(Boolean) : null,
      firstRun: shown('first-run-hint'),
    };
  });
}

test('nothing listening: connecting, then reconnecting with the reason and a UDP hint, never green', async () => {
  const v = await env.open({ clock: true });
  await v.emit('connection-status', session('quic'));
  // Ten seconds of a handshake that nobody answers: the core's reports say
  // up-to-nothing, the page never says stale or green.
  for (let s = 1; s <= 9; s++) {
    await v.emit('feed-health', health({ link: 'connecting', idle_ms: s * 1000 }));
    await v.page.clock.runFor(1000);
    const seen = await look(v);
    assert.equal(seen.dot, 'connecting', `at ${s} s`);
    assert.equal(seen.mark, 'CONNECTING', `at ${s} s`);
    assert.equal(seen.status, 'QUIC \u00b7 connecting\u2026');
  }
  const reason = { kind: 'timed_out', target: 'quic://127.0.0.1:1', text: 'connect failed: handshake timeout', code: 0 };
  await v.emit('feed-health', health({ link: 'reconnecting', reconnects: 1, idle_ms: 10000, reason }));
  const seen = await look(v);
  assert.equal(seen.dot, 'reconnecting');
  assert.equal(seen.status, 'Reconnecting (attempt 1): handshake time-out \u00b7 quic://127.0.0.1:1');
  assert.equal(seen.button, 'Disconnect');
  assert.equal(seen.mark, 'RECONNECTING');
  assert.equal(seen.firstRun, false);
  assert.deepEqual(seen.reason.slice(0, 3), [
    'Reconnecting (attempt 1)', 'Tried: quic://127.0.0.1:1', 'handshake time-out: connect failed: handshake timeout',
  ]);
  assert.match(seen.reason[3], /firewall may drop UDP/);

  // The latest reason, with the attempt count.
  await v.emit('feed-health', health({ link: 'reconnecting', reconnects: 3, idle_ms: 36000, reason }));
  assert.match((await look(v)).status, /^Reconnecting \(attempt 3\)/);

  // The link comes up and the first message arrives: green, the reason gone.
  await v.emit('feed-health', health({ link: 'up', reconnects: 3, idle_ms: 36000 }));
  assert.equal((await look(v)).dot, 'connecting', 'up, but nothing has come yet');
  await v.emit('depth-update', depthUpdate({ bids: [level(10, [['NSDQ', 100]])], best_bid: 10, update_count: 1 }));
  assert.deepEqual(await look(v), {
    dot: 'connected', status: 'QUIC', button: 'Disconnect', mark: '', reason: null, firstRun: false,
  });
  await v.page.clock.runFor(2500);
  const stale = await look(v);
  assert.equal(stale.dot, 'stale');
  assert.equal(stale.mark, 'STALE 2s');
  assert.equal(stale.status, 'QUIC \u00b7 stale 2s');
});

test('a start that fails, from any source, shows the failed state with what was tried and one hint', async () => {
  const cases = [
    {
      name: 'refused TWS port',
      status: failedStart('direct', { kind: 'refused', target: '127.0.0.1:7497',
        text: 'Failed to connect to 127.0.0.1:7497: Connection refused', code: 0 }),
      line: 'Error: connection refused \u00b7 127.0.0.1:7497', title: 'Could not connect',
      hint: /Enable ActiveX and Socket Clients/,
    },
    {
      name: 'gateway error',
      status: failedStart('direct', { kind: 'gateway_error', target: '127.0.0.1:4001',
        text: 'TWS error 502: Couldn\'t connect to TWS', code: 502 }),
      line: 'Error: gateway error 502 \u00b7 127.0.0.1:4001', title: 'Could not connect', hint: /cannot reach TWS/,
    },
    {
      name: 'bad recording',
      status: failedStart('replay', { kind: 'bad_setting', target: 'junk.lsrec',
        text: 'not a Ladderscope recording', code: 0 }),
      line: 'Error: cannot be played \u00b7 junk.lsrec', title: 'Cannot play the recording',
      hint: /Choose a recording/,
    },
  ];
  const v = await env.open();
  for (const c of cases) {
    await v.emit('connection-status', c.status);
    const seen = await look(v);
    assert.equal(seen.dot, 'failed', c.name);
    assert.equal(seen.status, c.line, c.name);
    assert.equal(seen.button, 'Connect', c.name);
    assert.equal(seen.mark, '', c.name);
    assert.equal(seen.firstRun, false, `${c.name}: the reason takes the first-run hint's place`);
    assert.equal(seen.reason[0], c.title, c.name);
    assert.equal(seen.reason[1], 'Tried: ' + c.status.failure.target, c.name);
    assert.match(seen.reason[seen.reason.length - 1], c.hint, c.name);
  }
  assert.equal(await v.page.evaluate(() => document.getElementById('status-text').classList.contains('status-error')),
    true);

  // A rejection of the page's own connect adds no second account of it.
  await v.page.fill('#symbol-input', 'abat');
  await v.page.press('#symbol-input', 'Enter');
  await v.waitForCalls('connect');
  await v.emit('connection-status', cases[0].status);
  await v.reject('connect', cases[0].status.failure.text);
  await v.page.waitForFunction(() => !document.getElementById('connect-btn').disabled);
  assert.equal((await look(v)).status, cases[0].line);
  assert.equal(await v.page.isVisible('#connect-error'), false);

  // A new session, or a plain disconnect, puts the reason away.
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null, failure: null });
  assert.deepEqual(await look(v), {
    dot: 'disconnected', status: 'Disconnected', button: 'Connect', mark: '', reason: null, firstRun: true,
  });
});

test('a refused key is failed while the client keeps trying; a replay is its own state', async () => {
  const v = await env.open();
  await v.emit('connection-status', session('quic'));
  await v.emit('feed-health', health({ link: 'failed', reconnects: 2, reason: {
    kind: 'auth_refused', target: 'quic://relay.example:4433', text: 'QUIC auth failed: {"status":"denied"}', code: 0 } }));
  let seen = await look(v);
  assert.equal(seen.dot, 'failed');
  assert.equal(seen.status, 'Error: API key refused \u00b7 quic://relay.example:4433');
  assert.equal(seen.button, 'Disconnect', 'a click stops the attempts');
  assert.equal(seen.mark, 'FAILED');
  assert.equal(seen.reason[0], 'Connection failed, still trying');
  assert.match(seen.reason[seen.reason.length - 1], /API key/);

  await v.emit('connection-status', session('replay'));
  seen = await look(v);
  assert.deepEqual({ dot: seen.dot, status: seen.status, button: seen.button, mark: seen.mark },
    { dot: 'replaying', status: 'Replay', button: 'Stop replay', mark: '' });
  await v.page.click('#connect-btn');
  await v.waitForCalls('disconnect');
});

test('a notice from the source turns an up link stale with the notice as its reason', async () => {
  const v = await env.open({ clock: true });
  await v.emit('connection-status', session('direct'));
  await v.emit('depth-update', depthUpdate({ update_count: 1 }));
  await v.emit('feed-health', health({ protocol: 'direct', messages: 5, reason: {
    kind: 'notice', target: '127.0.0.1:4001', text: 'Market data farm connection is broken:usfarm', code: 2103 } }));
  const seen = await look(v);
  assert.equal(seen.dot, 'stale');
  assert.equal(seen.status, 'Direct \u00b7 stale: Market data farm connection is broken:usfarm');
  assert.equal(seen.mark, 'STALE');
  // The notice over, the feed is up again.
  await v.emit('feed-health', health({ protocol: 'direct', messages: 6 }));
  assert.equal((await look(v)).dot, 'connected');
});
