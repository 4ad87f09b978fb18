// Connecting, disconnecting, the connection status line and the start-up state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate } from './harness.mjs';

const env = useViewer();

test('Enter connects with the cleaned symbol and a rejection is shown as an error', async () => {
  const v = await env.open();
  await v.emit('trade-update', { time: '09:30:00', price: 10, size: 100, exchange: 'Q' });
  await v.emit('depth-update', depthUpdate({ pressure: 2, total_volume: 5000 }));

  await v.page.fill('#symbol-input', '  abat ');
  await v.page.press('#symbol-input', 'Enter');

  assert.deepEqual(await v.waitForCalls('connect'), [{ cmd: 'connect', args: { symbol: 'ABAT', depth: 10 } }]);
  assert.equal(await v.page.inputValue('#symbol-input'), 'ABAT');
  assert.equal(await v.text('#status-text'), 'Connecting\u2026');
  assert.equal(await v.page.isDisabled('#connect-btn'), true);
  assert.deepEqual(await v.rows('#tas-body'), [], 'the tape is emptied');
  assert.equal(await v.text('#stat-pressure'), '--');
  assert.equal(await v.text('#stat-vol'), '--');

  await v.reject('connect', 'Relay refused the API key');
  await v.page.waitForFunction(() => !document.getElementById('connect-btn').disabled);
  assert.equal(await v.text('#status-text'), 'Error: Relay refused the API key');
  assert.equal(await v.text('#connect-btn'), 'Connect');
});

test('a failed connect shows its reason, whole, until the next attempt or a click', async () => {
  // Long enough to be cut at four lines in the 1000 px window.
  const reason = 'Could not reach TWS / IB Gateway at 127.0.0.1:4002 (connection refused). ' +
    'Is it running, with API connections enabled, and is the port right? '.repeat(4) +
    'averyveryverylongtokenwithoutanyspacesthatmustbreakanywhereratherthanrunoutofthebox';
  const v = await env.open({ pending: ['connect'] });
  const toast = () => v.page.isVisible('#connect-error');
  assert.equal(await toast(), false);

  const failConnect = async (n, text) => {
    await v.page.fill('#symbol-input', 'abat');
    await v.page.press('#symbol-input', 'Enter');
    await v.waitForCalls('connect', n);
    await v.reject('connect', text);
    await v.page.locator('#connect-error').waitFor({ timeout: 2000 });
  };

  await failConnect(1, reason);
  assert.equal(await v.text('#connect-error-text'), reason);
  assert.equal(await v.text('#status-text'), `Error: ${reason}`);
  assert.equal(await v.page.getAttribute('#status-text', 'title'), `Error: ${reason}`,
    'the cut status line has the whole text in its tooltip');
  // Wrapped inside the ladder column, nothing past the box or under the tape,
  // and cut at four lines with the whole text in the tooltip.
  const fit = await v.page.evaluate(() => {
    const box = document.getElementById('connect-error').getBoundingClientRect();
    const side = document.getElementById('book-side').getBoundingClientRect();
    const text = document.getElementById('connect-error-text');
    return { inside: box.left >= side.left && box.right <= side.right && box.bottom <= side.bottom,
      wraps: text.scrollWidth <= text.clientWidth, lines: text.clientHeight / 16, cut: text.scrollHeight > text.clientHeight };
  });
  assert.deepEqual(fit, { inside: true, wraps: true, lines: 4, cut: true });
  assert.equal(await v.page.getAttribute('#connect-error-text', 'title'), reason);

  // The next attempt takes it away at once.
  await v.page.press('#symbol-input', 'Enter');
  await v.waitForCalls('connect', 2);
  assert.equal(await toast(), false);
  assert.equal(await v.text('#status-text'), 'Connecting\u2026');
  assert.equal(await v.page.getAttribute('#status-text', 'title'), '');
  await v.reject('connect', 'Relay refused the API key');
  await v.page.locator('#connect-error').waitFor({ timeout: 2000 });
  assert.equal(await v.text('#connect-error-text'), 'Relay refused the API key');

  // So does a click on it, and the ladder behind is as before.
  await v.page.click('#connect-error');
  assert.equal(await toast(), false);
  assert.equal(await v.text('#status-text'), 'Error: Relay refused the API key', 'the status line keeps the reason');

  // A session that comes up (say, started elsewhere) clears it too.
  await failConnect(3, 'Timed out');
  await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'direct' });
  assert.equal(await toast(), false);
});

test('a blank symbol does not connect', async () => {
  const v = await env.open();
  await v.page.fill('#symbol-input', '   ');
  await v.page.click('#connect-btn');
  await v.page.press('#symbol-input', 'Enter');
  assert.deepEqual(await v.calls('connect'), []);
  assert.equal(await v.text('#status-text'), 'Disconnected');
});

test('connection-status shows the transport and switches the button', async () => {
  const cases = [
    { payload: { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic' }, label: 'QUIC' },
    { payload: { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic-tunnel' }, label: 'Tunnel' },
    { payload: { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'ws' }, label: 'WebSocket' },
    { payload: { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'direct' }, label: 'Direct' },
    { payload: { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: null }, label: 'WebSocket' },
    { payload: { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null }, label: 'Disconnected' },
  ];
  const v = await env.open();
  await v.page.fill('#symbol-input', 'abat');
  await v.page.click('#connect-btn');
  for (const { payload, label } of cases) {
    await v.emit('connection-status', payload);
    const on = payload.connected;
    if (on) {
      // Up, but nothing has come yet: connecting, never green.
      assert.equal(await v.text('#status-text'), `${label} \u00b7 connecting\u2026`);
      assert.equal(await v.className('#status-dot'), 'connecting');
      await v.emit('depth-update', depthUpdate({}));
    }
    const seen = {
      label: await v.text('#status-text'),
      dot: await v.className('#status-dot'),
      button: await v.text('#connect-btn'),
      buttonClass: (await v.className('#connect-btn')) || '',
      enabled: !(await v.page.isDisabled('#connect-btn')),
    };
    assert.deepEqual(seen, {
      label,
      dot: on ? 'connected' : 'disconnected',
      button: on ? 'Disconnect' : 'Connect',
      buttonClass: on ? 'connected' : '',
      enabled: true,
    }, `protocol ${payload.protocol}, connected ${on}`);
  }
});

test('Disconnect keeps the button disabled until the command completes', async () => {
  const v = await env.open();
  await v.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic' });

  await v.page.click('#connect-btn');
  await v.waitForCalls('disconnect');
  assert.deepEqual(await v.calls('connect'), [], 'a connected button disconnects');
  assert.equal(await v.page.isDisabled('#connect-btn'), true);
  await v.reject('disconnect', 'session lock poisoned');
  await v.page.waitForFunction(() => !document.getElementById('connect-btn').disabled);
  assert.equal(await v.text('#status-text'), 'Error: session lock poisoned');

  await v.page.click('#connect-btn');
  await v.waitForCalls('disconnect', 2);
  await v.resolve('disconnect');
  await v.page.waitForFunction(() => !document.getElementById('connect-btn').disabled);
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null });
  assert.equal(await v.text('#connect-btn'), 'Connect');
});

test('start-up restores the state the core reports', async () => {
  const v = await env.open({
    state: {
      symbol: 'ABAT', connected: true, depth: 25, stats_visible: false, always_on_top: true,
      company_info: { long_name: 'American Battery Technology', industry: 'Materials', category: '' },
    },
  });
  assert.equal(await v.page.inputValue('#symbol-input'), 'ABAT');
  assert.equal(await v.page.inputValue('#depth-slider'), '25');
  assert.equal(await v.text('#depth-value'), '25');
  assert.equal(await v.text('#status-text'), 'ABAT');
  assert.equal(await v.className('#status-dot'), 'connecting', 'not green before the first report');
  assert.equal(await v.text('#connect-btn'), 'Disconnect');
  assert.equal(await v.text('#company-info'), 'American Battery Technology | Materials / ');
  assert.equal(await v.page.isVisible('#stats-bar'), false);
  assert.equal(await v.page.isVisible('#volume-bar'), false);
  assert.equal(await v.page.isChecked('#stats-checkbox'), false);
  assert.equal(await v.page.isChecked('#aot-checkbox'), true);
  assert.notEqual(await v.page.evaluate(() => document.activeElement.id), 'symbol-input',
    'a connected start leaves the focus alone');

  // Clicking the button of a restored session disconnects rather than connects.
  await v.page.click('#connect-btn');
  await v.waitForCalls('disconnect');
});

test('start-up with a depth below the slider minimum shows that depth', async () => {
  const v = await env.open({ state: { symbol: 'XYZ', depth: 5 } });
  assert.equal(await v.text('#depth-value'), '5');
  assert.equal(await v.page.inputValue('#depth-slider'), '10');
  assert.equal(await v.text('#status-text'), 'Disconnected');
  assert.equal(await v.page.evaluate(() => document.activeElement.id), 'symbol-input');
});

test('a failing get_state leaves the initial look and is logged', async () => {
  const v = await env.open({ pending: ['get_state'] });
  await v.reject('get_state', 'state unavailable');
  await v.page.waitForFunction(() => document.activeElement.id === 'symbol-input');
  assert.ok(v.console.some((line) => line.startsWith('init failed:') && line.includes('state unavailable')));
  assert.equal(await v.text('#status-text'), 'Disconnected');
  assert.equal(await v.text('#depth-value'), '10');
  assert.equal(await v.page.isVisible('#stats-bar'), true);
});

test('feed texts containing markup are shown literally', async () => {
  const markup = '<img src=x id=injected><b>bold</b> & co';
  const v = await env.open();
  await v.emit('company-info', { long_name: markup, industry: '<i>x</i>', category: '' });
  await v.emit('depth-status', markup);
  await v.emit('trade-update', { time: '<u>09:30</u>', price: 1.5, size: 10, exchange: markup });
  await v.emit('depth-update', depthUpdate({ bids: [{ price: 1, total_size: 5, exchanges: [[markup, 5]] }] }));

  assert.equal(await v.text('#company-info'), `${markup} | <i>x</i> / `);
  assert.equal(await v.text('#depth-status-bar'), markup);
  assert.deepEqual((await v.rows('#tas-body'))[0], ['<u>09:30</u>', '1.50', '10', markup]);
  assert.equal((await v.rows('#book-body'))[0][1], markup);
  assert.equal(await v.page.locator('#injected, #company-info *, #book-body b, #tas-body u').count(), 0);
});
