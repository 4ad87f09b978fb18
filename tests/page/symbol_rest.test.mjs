// The symbol field stops its caret blinking after ten seconds without typing
// (it rests: no focus, same look), and the next key or click takes it up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer } from './harness.mjs';

const env = useViewer();

const field = (v) => v.page.evaluate(() => {
  const input = document.getElementById('symbol-input');
  return {
    focused: document.activeElement === input,
    resting: input.classList.contains('resting'),
    border: getComputedStyle(input).borderColor,
    value: input.value,
  };
});

test('the field rests ten seconds after the last key, looking as focused, and typing takes it up', async () => {
  const v = await env.open({ clock: true });
  const focused = await field(v);
  assert.equal(focused.focused, true, 'focused at start when not connected');

  await v.page.clock.runFor(9000);
  await v.page.keyboard.type('AB');
  await v.page.clock.runFor(9000);
  assert.deepEqual(await field(v), { ...focused, value: 'AB' }, 'a key restarts the ten seconds');

  await v.page.clock.runFor(1000);
  assert.deepEqual(await field(v), { ...focused, focused: false, resting: true, value: 'AB' });

  await v.page.keyboard.type('AT');
  assert.deepEqual(await field(v), { ...focused, value: 'ABAT' }, 'the keys go into the field');

  await v.page.clock.runFor(10000);
  await v.page.keyboard.press('Enter');
  assert.deepEqual(await v.waitForCalls('connect'), [{ cmd: 'connect', args: { symbol: 'ABAT', depth: 10 } }]);
});

test('at rest, the depth keys still type into the field, and a click elsewhere ends the rest', async () => {
  const v = await env.open({ clock: true });
  await v.page.clock.runFor(10000);
  await v.page.keyboard.press('+');
  const taken = await field(v);
  assert.equal(taken.focused, true);
  assert.equal(taken.value, '+');
  assert.equal(await v.page.locator('#depth-value').textContent(), '10', 'the depth did not change');

  await v.page.clock.runFor(10000);
  await v.page.locator('#footer').click();
  const after = await field(v);
  assert.equal(after.resting, false);
  assert.equal(after.focused, false);
  assert.notEqual(after.border, taken.border, 'the focused look is gone');
});
