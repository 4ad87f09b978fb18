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
