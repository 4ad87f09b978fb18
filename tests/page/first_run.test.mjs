// The hint on the empty ladder that says how to begin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';

const env = useViewer();

const hintShown = (v) => v.page.isVisible('#first-run-hint');
const ROWS = depthUpdate({ bids: [level(10, [['NSDQ', 100]])], asks: [level(10.01, [['ARCA', 200]])] });
const up = { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'quic' };
const down = { connected: false, symbol: 'ABAT', ibkr_rows: 10, protocol: null };

test('the hint shows while nothing is connected and the ladder is empty', async () => {
  const v = await env.open();
  await v.page.locator('#first-run-hint').waitFor({ timeout: 2000 });
  const text = await v.text('#first-run-hint');
  for (const words of ['settings', 'Ctrl+,', 'relay URL and API key', 'Direct', 'TWS / IB Gateway']) {
    assert.ok(text.includes(words), `names "${words}"`);
  }

  const steps = [
    { event: 'connection-status', payload: up, shown: false, why: 'a session comes up' },
    { event: 'connection-status', payload: down, shown: true, why: 'it ends with the ladder empty' },
    { event: 'connection-status', payload: up, shown: false, why: 'a new session' },
    { event: 'depth-update', payload: ROWS, shown: false, why: 'rows arrive' },
    { event: 'connection-status', payload: down, shown: false, why: 'it ends with rows left' },
    { event: 'depth-update', payload: depthUpdate(), shown: true, why: 'the ladder empties with no session' },
    { event: 'depth-update', payload: ROWS, shown: false, why: 'rows with no session' },
  ];
  for (const { event, payload, shown, why } of steps) {
    await v.emit(event, payload);
    assert.equal(await hintShown(v), shown, why);
  }
});

test('a start with a session running shows no hint', async () => {
  const v = await env.open({ state: { symbol: 'ABAT', connected: true } });
  await v.page.waitForFunction(() => document.getElementById('connect-btn').textContent === 'Disconnect',
    null, { timeout: 2000 });
  assert.equal(await hintShown(v), false);
});

test('the hint\'s "settings" opens the dialog', async () => {
  const v = await env.open();
  await v.page.locator('#first-run-settings').waitFor({ timeout: 2000 });
  assert.equal(await v.page.evaluate(() => document.getElementById('first-run-settings').tagName), 'BUTTON',
    'reachable by keyboard');
  await v.page.click('#first-run-settings');
  await v.page.waitForFunction(() => document.activeElement.id === 'settings-apikey', null, { timeout: 2000 });
  assert.equal(await v.page.isVisible('#modal-dialog'), true);
});

test('the ladder rows keep their place and height with the hint in the page', async () => {
  const v = await env.open();
  await v.page.locator('#first-run-hint').waitFor({ timeout: 2000 });
  await v.emit('depth-update', ROWS);
  const rows = await v.page.evaluate(() => {
    const top = document.getElementById('book-container').getBoundingClientRect().top;
    return [...document.querySelectorAll('#book-body tr')].map((tr) => {
      const r = tr.getBoundingClientRect();
      return [r.top - top, r.height];
    });
  });
  assert.deepEqual(rows, [[0, 17]]);
  assert.equal(await v.page.locator('#book-body tr').count(), 1, 'the hint is not a ladder row');
});
