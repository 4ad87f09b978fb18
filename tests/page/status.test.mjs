// Toolbar check boxes, the LULD band, the depth-status strip and the company line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer } from './harness.mjs';

const env = useViewer();

test('the Stats box hides and shows both statistics bars and tells the core', async () => {
  const v = await env.open();
  await v.page.uncheck('#stats-checkbox');
  assert.deepEqual([await v.page.isVisible('#stats-bar'), await v.page.isVisible('#volume-bar')], [false, false]);
  await v.page.check('#stats-checkbox');
  assert.deepEqual([await v.page.isVisible('#stats-bar'), await v.page.isVisible('#volume-bar')], [true, true]);
  assert.deepEqual((await v.calls('set_stats_visible')).map((c) => c.args), [{ visible: false }, { visible: true }]);

  await v.page.check('#aot-checkbox');
  assert.deepEqual(await v.calls('set_always_on_top'), [{ cmd: 'set_always_on_top', args: { enabled: true } }]);
});

test('the LULD band shows whatever the box says and hides when switched off or lost', async () => {
  const v = await env.open();
  const band = async () => [await v.page.isVisible('#luld-bar'), await v.text('#luld-up'), await v.text('#luld-down')];
  assert.deepEqual(await band(), [false, '--', '--']);

  // A band that arrives while the box is unchecked is still shown.
  await v.emit('luld-update', { symbol: 'ABAT', limit_up: 12.5, limit_down: 0.75, indicator: null });
  assert.deepEqual(await band(), [true, '12.50', '0.7500']);

  await v.emit('luld-connection-status', { connected: true });
  assert.equal(await v.className('#luld-dot'), 'luld-dot connected');
  await v.emit('luld-connection-status', { connected: false });
  assert.equal(await v.className('#luld-dot'), 'luld-dot disconnected');
  assert.deepEqual(await v.page.isVisible('#luld-bar'), false);

  await v.page.check('#luld-checkbox');
  await v.emit('luld-update', { symbol: 'ABAT', limit_up: 13, limit_down: 11, indicator: 'A' });
  assert.deepEqual(await band(), [true, '13.00', '11.00']);
  await v.page.uncheck('#luld-checkbox');
  assert.deepEqual(await band(), [false, '--', '--'], 'unchecking hides the band at once');
  assert.deepEqual((await v.calls('set_luld_enabled')).map((c) => c.args), [{ enabled: true }, { enabled: false }]);
});

test('depth-status shows a notice and an empty text hides it', async () => {
  const v = await env.open();
  const cases = [
    { payload: 'Depth unavailable: no market-data subscription', shown: true },
    { payload: '', shown: false },
    { payload: 'Depth resumed late', shown: true },
    { payload: null, shown: false },
  ];
  for (const { payload, shown } of cases) {
    await v.emit('depth-status', payload);
    assert.equal(await v.page.isVisible('#depth-status-bar'), shown, String(payload));
    assert.equal(await v.text('#depth-status-bar'), shown ? payload : '', String(payload));
  }
});

test('company-info joins name, industry and category', async () => {
  const cases = [
    { info: { long_name: 'Acme Corp', industry: 'Industrials', category: 'Machinery' },
      text: 'Acme Corp | Industrials / Machinery' },
    { info: { long_name: 'Acme Corp', industry: 'Industrials', category: '' }, text: 'Acme Corp | Industrials / ' },
    { info: { long_name: 'Acme Corp', industry: '', category: 'Machinery' }, text: 'Acme Corp |  / Machinery' },
    { info: { long_name: 'Acme Corp', industry: '', category: '' }, text: 'Acme Corp' },
  ];
  const v = await env.open();
  for (const { info, text } of cases) {
    await v.emit('company-info', info);
    assert.equal(await v.text('#company-info'), text);
  }
});

test('long status texts stay on one line, cut with an ellipsis', async () => {
  const v = await env.open();
  const long = 'A very long company name '.repeat(20);
  await v.emit('company-info', { long_name: long, industry: '', category: '' });
  await v.emit('depth-status', long);
  for (const id of ['#company-info', '#depth-status-bar']) {
    const box = await v.page.locator(id).evaluate((el) => ({
      overflow: getComputedStyle(el).textOverflow,
      cut: el.scrollWidth > el.clientWidth,
      height: el.getBoundingClientRect().height,
    }));
    assert.equal(box.overflow, 'ellipsis', id);
    assert.equal(box.cut, true, id);
    assert.ok(box.height < 30, `${id} is one line high`);
  }
});

test('the LULD box is out of use while the saved protocol is Direct', async () => {
  const TITLE = 'LULD bands come from the relay; Direct mode has none';
  const luld = (v) => v.page.evaluate(() => {
    const box = document.getElementById('luld-checkbox');
    return { disabled: box.disabled, title: box.closest('label').title };
  });
  const off = { disabled: false, title: '' };
  const on = { disabled: true, title: TITLE };

  for (const [protocol, want] of [['direct', on], ['quic', off], ['ws', off], ['quic-tunnel', off], ['', off]]) {
    const v = await env.open({ settings: { protocol } });
    await v.waitForCalls('get_settings');
    await v.page.waitForFunction((d) => document.getElementById('luld-checkbox').disabled === d, want.disabled,
      { timeout: 2000 });
    assert.deepEqual(await luld(v), want, `saved ${protocol}`);
    await v.close();
  }

  // After a save: what was saved counts, not what is picked in an open or failed dialog.
  const v = await env.open({ pending: ['save_settings'], settings: { protocol: 'quic' } });
  const steps = [
    { pick: 'direct', saved: true, want: on },
    { pick: 'ws', saved: false, want: on },
    { pick: 'ws', saved: true, want: off },
  ];
  for (const [n, { pick, saved, want }] of steps.entries()) {
    const label = `${pick}, saved ${saved}`;
    const before = await luld(v);
    await v.page.click('#settings-btn');
    await v.page.locator('#settings-protocol').waitFor();
    await v.page.selectOption('#settings-protocol', pick);
    await v.page.click('#settings-save');
    await v.waitForCalls('save_settings', n + 1);
    assert.deepEqual(await luld(v), before, `${label}: nothing changes before the core answers`);
    if (saved) {
      await v.resolve('save_settings');
      await v.page.waitForFunction(() => document.getElementById('settings-overlay').classList.contains('hidden'));
    } else {
      await v.reject('save_settings', 'disk full');
      await v.page.waitForFunction(() => !document.getElementById('settings-save').disabled);
      await v.page.click('#settings-cancel');
    }
    assert.deepEqual(await luld(v), want, label);
  }
  await v.page.check('#luld-checkbox');
  assert.deepEqual((await v.calls('set_luld_enabled')).map((c) => c.args), [{ enabled: true }]);
});
