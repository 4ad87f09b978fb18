// The feed's state in the real window, from sessions started on the command
// line as a trader would start them: a relay address where nothing listens
// (connecting, then reconnecting with the reason, never green), a TWS port
// that refuses, a relay that refuses the key, a --replay of a file that is no
// recording, and a replay that plays. Each leaves a screenshot of the window
// at its default size in the artifacts folder (feed-state-NAME.png).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  API_KEY, ARTIFACTS, VIEWER, findProcess, freePort, listWindows, makeHome, removeHome, screenshot, sleep,
  startRelay, stopProcess, viewerEnv, waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

const FIXTURE = fileURLToPath(new URL('../fixtures/replay-fixture.lsrec', import.meta.url));

// A private home whose settings file holds `settings` (over the defaults).
async function homeWith(settings) {
  const home = await makeHome(null);
  const file = join(home, 'config', 'orvane', 'ladderscope-gui', 'config', 'settings.json');
  await writeFile(file, JSON.stringify({
    remote: null, api_key: null, protocol: 'ws', quic_url: null, depth: null, tunnel_quic_url: null,
    tunnel_ibkr_host: null, ...settings,
  }, null, 2));
  return home;
}

// Starts the viewer with `args` in `home`, runs `body(session)` and always
// cleans up; the driver's output (the viewer's log) is checked for the key.
async function withViewer(home, args, body) {
  const driver = await startDriver(await freePort(), viewerEnv(home));
  let session;
  try {
    session = await Session.create(driver, VIEWER(), ['--automation', ...args]);
    await body(session);
  } finally {
    if (session) await session.delete().catch(() => {});
    await stopDriver(driver);
    await removeHome(home);
  }
  assert.ok(!driver.stdout.includes(API_KEY), 'the API key appeared in the log');
}

const look = (session) => session.execute(`
  const shown = (id) => { const el = document.getElementById(id); return !!el && el.getClientRects().length > 0; };
  return {
    dot: document.getElementById('status-dot').className,
    status: document.getElementById('status-text').textContent,
    button: document.getElementById('connect-btn').textContent,
    mark: document.getElementById('feed-mark').textContent,
    reason: shown('link-reason') ? document.getElementById('link-reason').innerText : '',
  };`);

// The viewer's window at its default size, saved as feed-state-NAME.png.
async function picture(name) {
  const pid = await findProcess([VIEWER(), '--automation']);
  const win = await waitFor('the viewer window', async () =>
    (await listWindows()).find((w) => w.pid === pid && w.title.includes('orvaneL2')));
  assert.deepEqual([win.width, win.height], [760, 450], 'the default size');
  await mkdir(ARTIFACTS(), { recursive: true });
  await screenshot(win.id, join(ARTIFACTS(), `feed-state-${name}.png`));
}

test('nothing listening: connecting, then reconnecting with the handshake time-out, never green', async () => {
  const port = await freePort();
  // No saved connection settings: the command line decides.
  const home = await homeWith({ protocol: null });
  await withViewer(home, ['--protocol', 'quic', '--quic-url', `quic://127.0.0.1:${port}`, 'ABAT', '--api-key', API_KEY],
    async (session) => {
      const seen = [];
      const reconnecting = await waitFor('the reconnecting state', async () => {
        const now = await look(session);
        seen.push(now);
        return now.dot === 'reconnecting' && now;
      }, { timeout: 25000, interval: 200 });
      assert.ok(seen.every((s) => s.dot !== 'connected'), `green while nothing answered: ${JSON.stringify(seen)}`);
      assert.ok(seen.every((s) => !s.mark.startsWith('STALE')), 'stale before any message');
      const connecting = seen.filter((s) => s.dot === 'connecting');
      assert.ok(connecting.length > 0, 'connecting first');
      assert.ok(connecting.every((s) => s.mark === 'CONNECTING' || s.mark === ''));
      assert.equal(reconnecting.status, `Reconnecting (attempt 1): handshake time-out \u00b7 quic://127.0.0.1:${port}`);
      assert.equal(reconnecting.button, 'Disconnect');
      assert.match(reconnecting.reason, /firewall may drop UDP/);
      await picture('reconnecting');
    });
});

test('a refused TWS port, started from the command line, says so with the API setting to check', async () => {
  const port = await freePort();
  const home = await homeWith({ protocol: null });
  await withViewer(home, ['ABAT', '--direct', '--host', '127.0.0.1', '--port', String(port)], async (session) => {
    const failed = await waitFor('the failed state', async () => {
      const now = await look(session);
      return now.dot === 'failed' && now;
    });
    assert.equal(failed.status, `Error: connection refused \u00b7 127.0.0.1:${port}`);
    assert.equal(failed.button, 'Connect');
    assert.match(failed.reason, /Could not connect/);
    assert.match(failed.reason, /Enable ActiveX and Socket Clients/);
    await picture('refused');
  });
});

test('a relay that refuses the key is failed, with the key to check and never the key itself', async () => {
  const relay = await startRelay();
  try {
    const home = await homeWith({ remote: relay.url });
    await withViewer(home, ['ABAT', '--api-key', 'wrong-key-0123'], async (session) => {
      const failed = await waitFor('the failed state', async () => {
        const now = await look(session);
        return now.dot === 'failed' && now;
      });
      assert.equal(failed.status, `Error: API key refused \u00b7 ${relay.url}`);
      assert.equal(failed.button, 'Disconnect', 'the client keeps trying until stopped');
      assert.equal(failed.mark, 'FAILED');
      assert.match(failed.reason, /Check the API key/);
      assert.ok(!JSON.stringify(failed).includes('wrong-key-0123'), 'the key reached the page');
      await picture('key-refused');
    });
  } finally {
    await stopProcess(relay);
  }
});

test('a --replay of a file that is no recording says why in the window', async () => {
  const home = await homeWith({});
  const junk = join(home, 'junk.lsrec');
  await writeFile(junk, Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) % 251)));
  await withViewer(home, ['--replay', junk], async (session) => {
    const failed = await waitFor('the failed state', async () => {
      const now = await look(session);
      return now.dot === 'failed' && now;
    });
    assert.equal(failed.status, 'Error: cannot be played \u00b7 junk.lsrec');
    assert.ok(!failed.reason.includes(home), 'the folder is not shown');
    assert.match(failed.reason, /Cannot play the recording/);
    assert.match(failed.reason, /Tried: junk\.lsrec/);
    await picture('replay-failed');
  });
});

test('a replay is its own state, and the button stops it', async () => {
  const home = await homeWith({});
  await withViewer(home, ['--replay', FIXTURE], async (session) => {
    const replaying = await waitFor('the replaying state', async () => {
      const now = await look(session);
      return now.dot === 'replaying' && now;
    });
    assert.equal(replaying.status, 'Replay');
    assert.equal(replaying.button, 'Stop replay');
    await waitFor('ladder rows', () => session.execute(`return document.querySelectorAll('#book-body tr').length > 0;`));
    await sleep(300);
    await picture('replaying');
    await session.click('#connect-btn');
    await waitFor('the replay stopped', async () => (await look(session)).dot === 'disconnected');
  });
});
