// The display depth: slider, keys, the debounced "set_depth", and which keys the
// text fields keep for themselves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';

const env = useViewer();

// A book 50 levels deep on both sides, one pair per level.
const deepBook = depthUpdate({
  bids: Array.from({ length: 50 }, (_, i) => level(20 - i * 0.01, [['NSDQ', 100]])),
  asks: Array.from({ length: 50 }, (_, i) => level(20.01 + i * 0.01, [['ARCA', 100]])),
});

async function moveSlider(v, depth) {
  await v.page.evaluate((d) => {
    const slider = document.getElementById('depth-slider');
    slider.value = String(d);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, depth);
}

test('dragging the slider re-renders at every step and sends one debounced set_depth', async () => {
  const v = await env.open({ clock: true });
  await v.emit('depth-update', deepBook);
  assert.equal((await v.rows('#book-body')).length, 50, 'an update is rendered as received');

  for (let depth = 11; depth <= 30; depth++) {
    await moveSlider(v, depth);
    assert.equal((await v.rows('#book-body')).length, depth);
    assert.equal(await v.text('#depth-value'), String(depth));
    await v.page.clock.runFor(100);
  }
  await v.page.clock.runFor(199);
  assert.deepEqual(await v.calls('set_depth'), [], 'nothing before 300 ms of quiet');
  await v.page.clock.runFor(1);
  assert.deepEqual(await v.calls('set_depth'), [{ cmd: 'set_depth', args: { depth: 30 } }]);
  await v.page.clock.runFor(2000);
  assert.equal((await v.calls('set_depth')).length, 1);
});

test('depth keys move the depth by one within 10..50', async () => {
  const cases = [
    { start: 10, key: '=', expect: 11 },
    { start: 10, key: '+', expect: 11 },
    { start: 20, key: '-', expect: 19 },
    { start: 50, key: '+', expect: 50 },
    { start: 10, key: '-', expect: 10 },
  ];
  for (const { start, key, expect } of cases) {
    const v = await env.open({ clock: true, state: { symbol: 'ABAT', connected: true, depth: start } });
    await v.emit('depth-update', deepBook);
    await v.page.keyboard.press(key);
    const name = `${key} at ${start}`;
    assert.equal(await v.page.inputValue('#depth-slider'), String(expect), name);
    assert.equal(await v.text('#depth-value'), String(expect), name);
    await v.page.clock.runFor(1000);
    const sent = expect === start ? [] : [{ cmd: 'set_depth', args: { depth: expect } }];
    assert.deepEqual(await v.calls('set_depth'), sent, name);
    // The ladder keeps showing the last update cut to the new depth.
    assert.equal((await v.rows('#book-body')).length, expect === start ? 50 : expect, name);
    await v.close();
  }
});

test('text fields keep the depth keys and Ctrl+W except where the symbol input closes', async () => {
  const cases = [
    // Keys typed into the symbol input are text; Ctrl+W there closes the window.
    { focus: '#symbol-input', keys: ['=', '-', '+'], depth: '10', typed: '=-+', close: 0 },
    { focus: '#symbol-input', keys: ['Control+w'], depth: '10', typed: '', close: 1 },
    // The page itself: depth keys act, Ctrl+W closes.
    { focus: null, keys: ['=', '='], depth: '12', typed: null, close: 0 },
    { focus: null, keys: ['Control+w'], depth: '10', typed: null, close: 1 },
    // Fields of the open dialog keep every key.
    { focus: '#settings-remote', keys: ['=', '-', 'Control+w'], depth: '10', typed: '=-', close: 0 },
    { focus: '#settings-tunnel-host', keys: ['+'], depth: '10', typed: '+', close: 0 },
  ];
  for (const { focus, keys, depth, typed, close } of cases) {
    const v = await env.open({ settings: { remote: '', protocol: 'quic-tunnel' } });
    const name = `${keys.join(' ')} in ${focus || 'the page'}`;
    if (focus?.startsWith('#settings')) {
      await v.page.click('#settings-btn');
      await v.page.locator('#settings-overlay:not(.hidden)').waitFor();
    }
    if (focus) await v.page.focus(focus);
    else await v.page.evaluate(() => document.activeElement.blur());
    for (const key of keys) await v.page.keyboard.press(key);
    assert.equal(await v.page.inputValue('#depth-slider'), depth, name);
    if (typed !== null) assert.equal(await v.page.inputValue(focus), typed, name);
    assert.equal((await v.calls('close_window')).length, close, name);
    await v.close();
  }
});

test('Escape toggles the dialog and Ctrl+, opens it, even from the symbol input', async () => {
  const v = await env.open();
  const open = () => v.page.evaluate(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  await v.page.focus('#symbol-input');
  await v.page.keyboard.press('Escape');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  assert.equal(await open(), true);
  await v.page.keyboard.press('Escape');
  assert.equal(await open(), false);

  await v.page.focus('#symbol-input');
  await v.page.keyboard.press('Control+Comma');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey');
  assert.equal(await open(), true);
  const filled = (await v.calls('get_settings')).length;
  await v.page.keyboard.press('Control+Comma');
  assert.equal((await v.calls('get_settings')).length, filled, 'an open dialog is not filled again');
});
