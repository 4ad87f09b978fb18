// A replay session in the page: the footer's REPLAY mark with the replay
// clock, speed and state, and the replay keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer } from './harness.mjs';

const env = useViewer();

const REPLAY = { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'replay' };
// 09:30:00 local time on a fixed day, whatever the machine's zone.
const start = new Date(2026, 11, 15, 9, 30, 0).getTime();
const status = (fields) => ({ position_ms: 0, duration_ms: 60000, wall_start_ms: start, speed_percent: 100,
  paused: false, ended: false, ...fields });

test('the mark shows the replay clock, the speed and the state, only while a replay runs', async () => {
  const v = await env.open();
  await v.emit('connection-status', REPLAY);
  assert.equal(await v.text('#replay-mark'), 'REPLAY');
  assert.equal(await v.text('#status-text'), 'Replay');
  const cases = [
    [status({ position_ms: 12500 }), 'REPLAY 09:30:12 \u00B7 1x'],
    [status({ position_ms: 61000, speed_percent: 25, paused: true }), 'REPLAY 09:31:01 \u00B7 0.25x \u00B7 paused'],
    [status({ position_ms: 60000, speed_percent: 0, ended: true }), 'REPLAY 09:31:00 \u00B7 max \u00B7 end'],
  ];
  for (const [payload, text] of cases) {
    await v.emit('replay-status', payload);
    assert.equal(await v.text('#replay-mark'), text);
  }
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null });
  assert.equal(await v.text('#replay-mark'), '');
  await v.close();
});

test('a page that missed the replay\'s connection-status shows the mark from the first status', async () => {
  const v = await env.open({ state: { symbol: 'ABAT', connected: true } });
  assert.equal(await v.text('#replay-mark'), '');
  assert.equal(await v.text('#status-text'), 'ABAT');
  await v.emit('replay-status', status({ position_ms: 12500 }));
  assert.equal(await v.text('#replay-mark'), 'REPLAY 09:30:12 \u00B7 1x');
  assert.equal(await v.text('#status-text'), 'Replay');
  await v.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null });
  assert.equal(await v.text('#replay-mark'), '');
  await v.close();
});

test('space, "." and the brackets drive the replay; nothing is sent without one', async () => {
  const v = await env.open();
  // The keys act where the symbol field does not take them.
  await v.page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur());
  await v.page.keyboard.press('Space');
  assert.deepEqual(await v.calls('replay_pause'), []);

  await v.emit('connection-status', REPLAY);
  await v.emit('replay-status', status({ speed_percent: 100 }));
  await v.page.keyboard.press('Space');
  await v.waitForCalls('replay_pause');
  await v.emit('replay-status', status({ paused: true }));
  await v.page.keyboard.press('Space');
  await v.waitForCalls('replay_play');
  await v.page.keyboard.press('.');
  await v.waitForCalls('replay_step');
  await v.page.keyboard.press(']');
  await v.page.keyboard.press('[');
  assert.deepEqual(await v.waitForCalls('replay_speed', 2), [
    { cmd: 'replay_speed', args: { percent: 200 } },
    { cmd: 'replay_speed', args: { percent: 50 } },
  ]);
  await v.close();
});

const overlayHidden = (v) => v.page.evaluate(() => document.getElementById('recordings-overlay').classList.contains('hidden'));

test('"Open recording..." lists the folder as text and plays the pick by its bare name', async () => {
  const v = await env.open();
  await v.clickInMenu('#open-recording-btn');
  await v.waitForCalls('list_recordings');
  assert.equal(await overlayHidden(v), false);
  const modified = new Date(2026, 11, 15, 9, 45).getTime();
  await v.resolve('list_recordings', [
    { file: 'ABAT-20261215-093000.lsrec', bytes: 3 * 1024 * 1024, modified_ms: modified },
    { file: '<b>x</b>.lsrec', bytes: 100, modified_ms: modified - 60000 },
  ]);
  const items = await v.page.locator('.recording-item').evaluateAll((els) => els.map((e) => [
    e.querySelector('.recording-name').textContent, e.querySelector('.recording-about').textContent,
    e.querySelectorAll('b').length]));
  assert.deepEqual(items, [
    ['ABAT-20261215-093000.lsrec', '2026-12-15 09:45 \u00B7 3.0 MB', 0],
    ['<b>x</b>.lsrec', '2026-12-15 09:44 \u00B7 1 KB', 0],
  ]);

  // A failed open keeps the dialog and says why; a good one closes it.
  await v.page.locator('.recording-item').nth(1).click();
  assert.deepEqual(await v.waitForCalls('open_recording'), [{ cmd: 'open_recording', args: { file: '<b>x</b>.lsrec' } }]);
  await v.reject('open_recording', 'Cannot play <b>x</b>.lsrec: not a recording');
  await v.page.waitForFunction(() => document.getElementById('recordings-message').textContent.startsWith('Cannot'));
  assert.equal(await overlayHidden(v), false);
  await v.page.locator('.recording-item').first().click();
  await v.waitForCalls('open_recording', 2);
  await v.resolve('open_recording');
  await v.page.waitForFunction(() => document.getElementById('recordings-overlay').classList.contains('hidden'));
  await v.close();
});

test('an empty folder says how to record, and Escape closes the dialog without opening the settings', async () => {
  const v = await env.open();
  await v.clickInMenu('#open-recording-btn');
  await v.waitForCalls('list_recordings');
  await v.resolve('list_recordings', []);
  await v.page.waitForFunction(() => document.getElementById('recordings-message').textContent !== '' &&
    !document.getElementById('recordings-message').textContent.startsWith('Reading'));
  assert.equal(await v.text('#recordings-message'), 'Nothing recorded yet: the Rec button records the running session.');
  await v.page.keyboard.press('Escape');
  assert.equal(await overlayHidden(v), true);
  assert.equal(await v.page.evaluate(() => document.getElementById('settings-overlay').classList.contains('hidden')), true);
  await v.close();
});
