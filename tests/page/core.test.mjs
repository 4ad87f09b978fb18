// The page's road to the core (page/core.js) under node, with a stand-in for
// the bridge the shell injects: events reach every handler whatever another
// one does, and commands pass through with their results and error texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, invokeQuietly, on } from '../../page/core.js';

// The stand-in: listeners by event, and every invocation, answered by `answer`.
const listeners = {};
const invoked = [];
let answer = () => Promise.resolve(null);
globalThis.window = {
  ladderscope: {
    invoke(cmd, args) {
      invoked.push({ cmd, args });
      return answer(cmd, args);
    },
    listen(event, handler) {
      (listeners[event] ||= []).push(handler);
      return Promise.resolve(() => {});
    },
  },
};
const emit = (event, payload) => {
  for (const handler of listeners[event] || []) handler({ event, payload });
};

test('every handler of an event runs in order, whichever of them throws, and later events still arrive', (t) => {
  const errors = t.mock.method(console, 'error', () => {});
  const seen = [];
  on('trade-update', (p) => seen.push(['first', p.price]));
  on('trade-update', (p) => { throw new Error(`bad trade ${p.price}`); });
  on('trade-update', (p) => seen.push(['third', p.price]));
  on('luld-update', (p) => seen.push(['luld', p.limit_up]));

  emit('trade-update', { price: 1 });
  emit('luld-update', { limit_up: 2 });
  emit('trade-update', { price: 3 });
  assert.deepEqual(seen, [['first', 1], ['third', 1], ['luld', 2], ['first', 3], ['third', 3]]);
  assert.deepEqual(errors.mock.calls.map((c) => [c.arguments[0], String(c.arguments[1])]), [
    ['trade-update handler failed:', 'Error: bad trade 1'],
    ['trade-update handler failed:', 'Error: bad trade 3'],
  ]);
});

test('a missing payload arrives as an empty object, any other as sent', () => {
  const seen = [];
  on('depth-status', (p) => seen.push(p));
  const cases = [[undefined, {}], [null, {}], ['Depth limited', 'Depth limited'], ['', ''], [0, 0], [false, false]];
  for (const [sent] of cases) emit('depth-status', sent);
  for (const handler of listeners['depth-status']) handler(undefined);
  assert.deepEqual(seen, [...cases.map(([, got]) => got), {}]);
});

test('commands pass their name, arguments, result and error text through', async (t) => {
  answer = (cmd) => (cmd === 'get_version' ? Promise.resolve('1.2.3') : Promise.reject(`${cmd} refused`));
  assert.equal(await invoke('get_version'), '1.2.3');
  await assert.rejects(invoke('set_zoom', { percent: 110 }), (err) => err === 'set_zoom refused');

  // A quiet command's failure is logged, never an unhandled rejection.
  const errors = t.mock.method(console, 'error', () => {});
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  invokeQuietly('set_depth', { depth: 12 });
  await new Promise((resolve) => setImmediate(resolve));
  process.off('unhandledRejection', onUnhandled);
  assert.deepEqual(unhandled, []);
  assert.deepEqual(errors.mock.calls.map((c) => c.arguments), [['set_depth failed:', 'set_depth refused']]);
  assert.deepEqual(invoked.slice(-3), [
    { cmd: 'get_version', args: undefined },
    { cmd: 'set_zoom', args: { percent: 110 } },
    { cmd: 'set_depth', args: { depth: 12 } },
  ]);
});
