// The record button and the footer's recording mark: the button follows the
// session and what the core says of the recording, a refused start shows its
// reason, and records the disk could not take turn the mark red.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer } from './harness.mjs';

const env = useViewer();

const CONNECTED = { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'ws' };
const status = (fields) => ({ recording: true, file: 'ABAT-20261215-093000.lsrec', records: 0, lost: 0, error: null,
  ...fields });

const recordState = (v) => v.page.evaluate(() => {
  const b = /** @type {HTMLButtonElement} */ (document.getElementById('record-btn'));
  const m = document.getElementById('recording-mark');
  return { disabled: b.disabled, button: b.textContent, pressed: b.classList.contains('recording'),
    mark: m.textContent, lossy: m.classList.contains('recording-lossy'), tip: m.title };
});

test('the button starts and stops a recording of the session, and the mark counts its records', async () => {
  const v = await env.open();
  assert.equal((await recordState(v)).disabled, true, 'nothing to record before a session');
  await v.emit('connection-status', CONNECTED);
  assert.equal((await recordState(v)).disabled, false);

  await v.clickInMenu('#record-btn');
  assert.deepEqual(await v.waitForCalls('start_recording'), [{ cmd: 'start_recording', args: null }]);
  await v.emit('recording-status', status({ records: 1234567 }));
  await v.resolve('start_recording');
  assert.deepEqual(await recordState(v), {
    disabled: false, button: '\u25A0 Rec', pressed: true,
    mark: 'REC ABAT-20261215-093000.lsrec \u00B7 1,234,567 records', lossy: false, tip: '',
  });

  await v.clickInMenu('#record-btn');
  await v.waitForCalls('stop_recording');
  await v.emit('recording-status', status({ recording: false, records: 2000000 }));
  await v.resolve('stop_recording');
  const after = await recordState(v);
  assert.equal(after.pressed, false);
  assert.equal(after.button, '\u25CF Rec');
  assert.equal(after.mark, 'Recorded ABAT-20261215-093000.lsrec \u00B7 2,000,000 records');
  await v.close();
});

test('losses and failures are shown, and a refused start says why', async () => {
  const v = await env.open();
  await v.emit('connection-status', CONNECTED);
  await v.emit('recording-status', status({ records: 10, lost: 3 }));
  let s = await recordState(v);
  assert.equal(s.mark, 'REC ABAT-20261215-093000.lsrec \u00B7 10 records \u00B7 3 lost');
  assert.equal(s.lossy, true);

  await v.emit('recording-status', status({ recording: false, records: 10, lost: 3, error: 'the disk is full' }));
  s = await recordState(v);
  assert.equal(s.tip, 'Recording failed: the disk is full');

  await v.clickInMenu('#record-btn');
  await v.waitForCalls('start_recording');
  await v.reject('start_recording', 'Connect to a symbol before recording');
  await v.page.waitForFunction(() => document.getElementById('recording-mark').textContent.startsWith('Recording:'));
  assert.equal((await recordState(v)).mark, 'Recording: Connect to a symbol before recording');
  await v.close();
});
