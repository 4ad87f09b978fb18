// Events reach the real window's page as data, whatever their texts hold:
// market-maker codes made of quotes, backslashes, a script end tag, line and
// paragraph separators and an attempt to end the string arrive exactly as
// the relay sent them, and nothing in them runs as code.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  API_KEY, VIEWER, freePort, makeHome, removeHome, startRelay, stopProcess, viewerEnv, waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

const HOSTILE = [
  'Q");window.__injected=1;("',
  'B\\\\S\\u00',
  '</script><b>',
  'L\u2028P\u2029E',
  'N\u0001X',
];

let relay;
let home;
let driver;
let session;

before(async () => {
  relay = await startRelay({ venues: ['NSDQ', ...HOSTILE] });
  home = await makeHome(relay.url);
  driver = await startDriver(await freePort(), viewerEnv(home));
  session = await Session.create(driver, VIEWER(), ['--automation', 'abat', '--api-key', API_KEY]);
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  await stopDriver(driver);
  await stopProcess(relay);
  await removeHome(home);
});

test('texts with quotes, backslashes, tags and separators arrive intact and never run', async () => {
  await session.execute(`
    window.__makers = new Set();
    window.ladderscope.listen('depth-update', (e) => {
      for (const side of [e.payload.bids, e.payload.asks]) {
        for (const level of side || []) for (const [maker] of level.exchanges || []) window.__makers.add(maker);
      }
    });`);
  let makers = [];
  const seen = await waitFor('every market maker in a depth update', async () => {
    makers = await session.execute('return Array.from(window.__makers);');
    return HOSTILE.every((m) => makers.includes(m)) && makers;
  }, { timeout: 30000 }).catch((err) => assert.fail(`${err.message}: saw ${JSON.stringify(makers)}`));
  for (const maker of HOSTILE) assert.ok(seen.includes(maker), JSON.stringify(maker));
  assert.equal(await session.execute('return typeof window.__injected;'), 'undefined');
});
