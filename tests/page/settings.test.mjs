// The connection settings dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer } from './harness.mjs';

const env = useViewer();

const FIELDS = ['#settings-remote', '#settings-apikey', '#settings-protocol', '#settings-quic-url',
  '#settings-tunnel-quic-url', '#settings-tunnel-host', '#settings-ibkr-host', '#settings-ibkr-port'];

async function fieldValues(v) {
  const values = [];
  for (const f of FIELDS) values.push(await v.page.inputValue(f));
  return values;
}

const isOpen = (v) => v.page.evaluate(() => !document.getElementById('settings-overlay').classList.contains('hidden'));

test('the dialog is filled from get_settings and saves trimmed fields with the key as typed', async () => {
  const v = await env.open({
    pending: ['save_settings'],
    settings: {
      remote: 'wss://relay.test/api/ws/l2', api_key: 'k-123', protocol: 'quic-tunnel',
      quic_url: 'quic://relay.test:4433', tunnel_quic_url: 'quic://tunnel.test:4433', tunnel_ibkr_host: 'gw.test:4001',
      ibkr_host: 'tws.test', ibkr_port: 7497,
    },
  });
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  assert.deepEqual(await fieldValues(v), ['wss://relay.test/api/ws/l2', 'k-123', 'quic-tunnel',
    'quic://relay.test:4433', 'quic://tunnel.test:4433', 'gw.test:4001', 'tws.test', '7497']);
  assert.equal(await v.page.isVisible('#tunnel-fields'), true);
  assert.equal(await v.page.getAttribute('#settings-apikey', 'type'), 'password');

  await v.page.fill('#settings-remote', '  wss://other.test/api/ws/l2 ');
  await v.page.fill('#settings-apikey', '  spaced key ');
  await v.page.fill('#settings-quic-url', ' quic://other.test:4433');
  await v.page.fill('#settings-tunnel-quic-url', 'quic://tunnel2.test:4433  ');
  await v.page.fill('#settings-tunnel-host', '\tgw2.test:4001 ');
  await v.page.click('#settings-save');

  assert.deepEqual(await v.waitForCalls('save_settings'), [{ cmd: 'save_settings', args: {
    remote: 'wss://other.test/api/ws/l2', apiKey: '  spaced key ', protocol: 'quic-tunnel',
    quicUrl: 'quic://other.test:4433', tunnelQuicUrl: 'quic://tunnel2.test:4433', tunnelIbkrHost: 'gw2.test:4001',
    // The direct fields, out of view, keep what was saved.
    ibkrHost: 'tws.test', ibkrPort: 7497,
  } }]);
  assert.equal(await v.page.isDisabled('#settings-save'), true, 'Save waits for the core');
  await v.resolve('save_settings');
  await v.page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  assert.equal(await isOpen(v), false);
});

test('a failed save alerts and leaves the dialog open', async () => {
  const v = await env.open({ pending: ['save_settings'] });
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  await v.page.click('#settings-save');
  await v.waitForCalls('save_settings');
  await v.reject('save_settings', 'could not determine config directory');
  await v.page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  assert.deepEqual(v.dialogs, ['Failed to save settings: could not determine config directory']);
  assert.equal(await isOpen(v), true);
});

test('the protocol selector and the tunnel and direct fields follow the saved protocol', async () => {
  const cases = [
    { protocol: 'quic', selected: 'quic', tunnel: false, direct: false, focus: 'settings-apikey' },
    { protocol: '', selected: 'quic', tunnel: false, direct: false, focus: 'settings-apikey' },
    { protocol: 'ws', selected: 'ws', tunnel: false, direct: false, focus: 'settings-apikey' },
    { protocol: 'quic-tunnel', selected: 'quic-tunnel', tunnel: true, direct: false, focus: 'settings-apikey' },
    { protocol: 'direct', selected: 'direct', tunnel: false, direct: true, focus: 'settings-ibkr-host' },
    // A protocol the selector does not offer leaves it without a selection.
    { protocol: 'carrier-pigeon', selected: '', tunnel: false, direct: false, focus: 'settings-apikey' },
  ];
  for (const c of cases) {
    const v = await env.open({ settings: { protocol: c.protocol } });
    await v.page.click('#settings-btn');
    await v.page.waitForFunction((id) => document.activeElement.id === id, c.focus, { timeout: 2000 });
    assert.equal(await v.page.inputValue('#settings-protocol'), c.selected, c.protocol);
    assert.equal(await v.page.isVisible('#tunnel-fields'), c.tunnel, c.protocol);
    assert.equal(await v.page.isVisible('#direct-fields'), c.direct, c.protocol);
    // Direct needs neither the relay's URLs nor its key.
    for (const id of ['#settings-remote', '#settings-apikey', '#settings-quic-url']) {
      assert.equal(await v.page.isVisible(id), !c.direct, `${c.protocol}: ${id}`);
    }
    await v.page.click('#settings-save');
    const [save] = await v.waitForCalls('save_settings');
    assert.equal(save.args.protocol, c.selected, c.protocol);
    await v.close();
  }
});

test('choosing QUIC Tunnel shows the tunnel fields and other protocols hide them', async () => {
  const v = await env.open();
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  await v.page.selectOption('#settings-protocol', 'quic-tunnel');
  assert.equal(await v.page.isVisible('#settings-tunnel-host'), true);
  await v.page.selectOption('#settings-protocol', 'ws');
  assert.equal(await v.page.isVisible('#settings-tunnel-host'), false);
});

test('choosing Direct shows the gateway fields in place of the relay fields, and back', async () => {
  const v = await env.open();
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  const shown = () => v.page.evaluate(() => ['settings-remote', 'settings-apikey', 'settings-quic-url',
    'settings-tunnel-host', 'settings-ibkr-host', 'settings-ibkr-port', 'settings-ibkr-port-hint']
    .filter((id) => document.getElementById(id).checkVisibility()));
  const relay = ['settings-remote', 'settings-apikey', 'settings-quic-url'];
  const direct = ['settings-ibkr-host', 'settings-ibkr-port', 'settings-ibkr-port-hint'];
  await v.page.selectOption('#settings-protocol', 'direct');
  assert.deepEqual(await shown(), direct);
  await v.page.selectOption('#settings-protocol', 'quic-tunnel');
  assert.deepEqual(await shown(), [...relay, 'settings-tunnel-host']);
  await v.page.selectOption('#settings-protocol', 'direct');
  await v.page.selectOption('#settings-protocol', 'quic');
  assert.deepEqual(await shown(), relay);
  assert.match(await v.text('#settings-ibkr-port-hint'), /7496.*7497.*4001.*4002/);
});

test('the direct host and port are filled from get_settings and saved with the rest', async () => {
  const cases = [
    { saved: { ibkr_host: '', ibkr_port: 0 }, shown: ['', ''], type: ['  ', ''], sent: { ibkrHost: '', ibkrPort: 0 } },
    { saved: { ibkr_host: '', ibkr_port: 0 }, shown: ['', ''], type: [' 192.0.2.7 ', '4002'],
      sent: { ibkrHost: '192.0.2.7', ibkrPort: 4002 } },
    { saved: { ibkr_host: 'tws.lan', ibkr_port: 7496 }, shown: ['tws.lan', '7496'], type: null,
      sent: { ibkrHost: 'tws.lan', ibkrPort: 7496 } },
    { saved: { ibkr_host: 'tws.lan', ibkr_port: 7496 }, shown: ['tws.lan', '7496'], type: ['', ''],
      sent: { ibkrHost: '', ibkrPort: 0 } },
  ];
  for (const c of cases) {
    const v = await env.open({ pending: ['save_settings'], settings: { protocol: 'direct', ...c.saved } });
    await v.page.click('#settings-btn');
    await v.page.waitForFunction(() => document.activeElement.id === 'settings-ibkr-host');
    const label = JSON.stringify(c);
    assert.deepEqual([await v.page.inputValue('#settings-ibkr-host'), await v.page.inputValue('#settings-ibkr-port')],
      c.shown, label);
    if (c.type) {
      await v.page.fill('#settings-ibkr-host', c.type[0]);
      await v.page.fill('#settings-ibkr-port', c.type[1]);
    }
    await v.page.click('#settings-save');
    const [save] = await v.waitForCalls('save_settings');
    assert.deepEqual({ protocol: save.args.protocol, ibkrHost: save.args.ibkrHost, ibkrPort: save.args.ibkrPort },
      { protocol: 'direct', ...c.sent }, label);
    await v.resolve('save_settings');
    await v.page.waitForFunction(() => document.getElementById('settings-overlay').classList.contains('hidden'));
    await v.close();
  }
});

test('Save checks the port: empty or a whole number from 1 to 65535', async () => {
  const ERROR = 'Port must be a whole number from 1 to 65535';
  const cases = [
    { typed: '', sent: 0 },
    { typed: '4001', sent: 4001 },
    { typed: ' 7497 ', sent: 7497 },
    { typed: '1', sent: 1 },
    { typed: '65535', sent: 65535 },
    { typed: '0', sent: null },
    { typed: '65536', sent: null },
    { typed: 'abc', sent: null },
    { typed: '70.5', sent: null },
    { typed: '-4001', sent: null },
    { typed: '4e3', sent: null },
    { typed: '0x10', sent: null },
    { typed: '40 01', sent: null },
    { typed: '99999999999999999999', sent: null },
  ];
  for (const { typed, sent } of cases) {
    const v = await env.open({ pending: ['save_settings'], settings: { protocol: 'direct' } });
    await v.page.click('#settings-btn');
    await v.page.waitForFunction(() => document.activeElement.id === 'settings-ibkr-host');
    await v.page.fill('#settings-ibkr-port', typed);
    await v.page.click('#settings-save');
    const label = JSON.stringify(typed);
    if (sent !== null) {
      const [save] = await v.waitForCalls('save_settings');
      assert.equal(save.args.ibkrPort, sent, label);
      assert.equal(await v.page.isVisible('#settings-ibkr-port-error'), false, label);
    } else {
      assert.deepEqual(await v.calls('save_settings'), [], `${label} is not sent`);
      assert.equal(await isOpen(v), true, label);
      assert.equal(await v.page.isEnabled('#settings-save'), true, label);
      assert.equal(await v.text('#settings-ibkr-port-error'), ERROR, label);
      assert.equal(await v.page.isVisible('#settings-ibkr-port-error'), true, label);
      assert.equal(await v.page.getAttribute('#settings-ibkr-port', 'aria-invalid'), 'true', label);
      assert.equal(await v.page.evaluate(() => document.activeElement.id), 'settings-ibkr-port', label);
      // The message sits right under the field.
      const gap = await v.page.evaluate(() => document.getElementById('settings-ibkr-port-error').getBoundingClientRect().top -
        document.getElementById('settings-ibkr-port').getBoundingClientRect().bottom);
      assert.ok(gap >= 0 && gap < 12, `${label}: the error is ${gap}px below the field`);
      // Typing clears it, and a good port then saves.
      await v.page.fill('#settings-ibkr-port', '4002');
      assert.equal(await v.page.isVisible('#settings-ibkr-port-error'), false, label);
      assert.equal(await v.page.getAttribute('#settings-ibkr-port', 'aria-invalid'), null, label);
      await v.page.click('#settings-save');
      const [save] = await v.waitForCalls('save_settings');
      assert.equal(save.args.ibkrPort, 4002, label);
    }
    await v.close();
  }
});

test('a bad port left behind another protocol keeps the saved port, and reopening clears the error', async () => {
  const v = await env.open({ pending: ['save_settings'], settings: { protocol: 'direct', ibkr_port: 4002 } });
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-ibkr-host');
  await v.page.fill('#settings-ibkr-port', 'abc');
  await v.page.click('#settings-save');
  assert.equal(await v.page.isVisible('#settings-ibkr-port-error'), true);
  await v.page.click('#settings-cancel');
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-ibkr-host');
  assert.equal(await v.page.isVisible('#settings-ibkr-port-error'), false, 'a new look at the dialog starts clean');
  assert.equal(await v.page.inputValue('#settings-ibkr-port'), '4002');

  await v.page.fill('#settings-ibkr-port', 'abc');
  await v.page.selectOption('#settings-protocol', 'ws');
  await v.page.click('#settings-save');
  const [save] = await v.waitForCalls('save_settings');
  assert.deepEqual([save.args.protocol, save.args.ibkrPort], ['ws', 4002]);
});

test('the eye button shows and hides the key', async () => {
  const v = await env.open({ settings: { api_key: 'secret' } });
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  const look = async () => [await v.page.getAttribute('#settings-apikey', 'type'),
    await v.page.getAttribute('#apikey-toggle', 'title')];
  assert.deepEqual(await look(), ['password', 'Show/hide key']);
  await v.page.click('#apikey-toggle');
  assert.deepEqual(await look(), ['text', 'Hide key']);
  await v.page.click('#apikey-toggle');
  assert.deepEqual(await look(), ['password', 'Show key']);
  await v.page.click('#apikey-toggle');
  await v.page.click('#settings-cancel');
  assert.deepEqual(await look(), ['password', 'Show key'], 'closing hides the key again');
});

test('Cancel and a click on the backdrop close the dialog, a click inside does not', async () => {
  const v = await env.open();
  const openDialog = async () => {
    await v.page.click('#settings-btn');
    await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  };
  await openDialog();
  await v.page.click('#settings-cancel');
  assert.equal(await isOpen(v), false);

  await openDialog();
  await v.page.click('.modal-header');
  assert.equal(await isOpen(v), true);
  await v.page.mouse.click(5, 5);
  assert.equal(await isOpen(v), false);
  assert.deepEqual(await v.calls('save_settings'), []);
});

test('a failing get_settings is logged and the dialog still opens', async () => {
  const v = await env.open({ pending: ['get_settings'] });
  await v.page.click('#settings-btn');
  // The first is the page's own look at the saved protocol at start.
  await v.waitForCalls('get_settings', 2);
  await v.reject('get_settings', 'state gone');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  assert.equal(await isOpen(v), true);
  assert.ok(v.console.some((line) => line.startsWith('get_settings failed:') && line.includes('state gone')));
});
