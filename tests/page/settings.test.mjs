// The connection settings dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer } from './harness.mjs';

const env = useViewer();

const FIELDS = ['#settings-remote', '#settings-apikey', '#settings-protocol', '#settings-quic-url',
  '#settings-tunnel-quic-url', '#settings-tunnel-host'];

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
    },
  });
  await v.page.click('#settings-btn');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  assert.deepEqual(await fieldValues(v), ['wss://relay.test/api/ws/l2', 'k-123', 'quic-tunnel',
    'quic://relay.test:4433', 'quic://tunnel.test:4433', 'gw.test:4001']);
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

test('the protocol selector and the tunnel fields follow the saved protocol', async () => {
  const cases = [
    { protocol: 'quic', selected: 'quic', tunnel: false },
    { protocol: '', selected: 'quic', tunnel: false },
    { protocol: 'ws', selected: 'ws', tunnel: false },
    { protocol: 'quic-tunnel', selected: 'quic-tunnel', tunnel: true },
    // A protocol the selector does not offer leaves it without a selection.
    { protocol: 'direct', selected: '', tunnel: false },
  ];
  for (const c of cases) {
    const v = await env.open({ settings: { protocol: c.protocol } });
    await v.page.click('#settings-btn');
    await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
    assert.equal(await v.page.inputValue('#settings-protocol'), c.selected, c.protocol);
    assert.equal(await v.page.isVisible('#tunnel-fields'), c.tunnel, c.protocol);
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
  await v.waitForCalls('get_settings');
  await v.reject('get_settings', 'state gone');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  assert.equal(await isOpen(v), true);
  assert.ok(v.console.some((line) => line.startsWith('get_settings failed:') && line.includes('state gone')));
});
