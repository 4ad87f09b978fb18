// The real program in a real window: started with a symbol against the relay
// simulator, it must show a live ladder, take its session title, close like
// a window closes, exit 0, leave the recording it made whole (with its index)
// and never print the API key.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';

import {
  API_KEY, ARTIFACTS, LADDER_COLOURS, VIEWER, listWindows, makeHome, probe, removeHome, screenshot,
  startProcess, startRelay, stopProcess, viewerEnv, waitExit, waitFor,
} from './support/harness.mjs';

let relay;
let home;
let viewer;

before(async () => {
  relay = await startRelay();
  home = await makeHome(relay.url);
});

after(async () => {
  await stopProcess(viewer);
  await stopProcess(relay);
  await removeHome(home);
});

async function viewerWindow(titlePart) {
  const windows = await listWindows();
  return windows.find((w) => w.pid === viewer.child.pid && w.title.includes(titlePart));
}

test('starts on a symbol, renders live depth, and exits 0 when its window closes', async () => {
  const recording = join(home, 'smoke.lsrec');
  viewer = startProcess(VIEWER(), ['abat', '--api-key', API_KEY, '--record', recording], { env: viewerEnv(home) });
  const alive = () => {
    if (viewer.exit) throw new Error(`viewer exited early: ${JSON.stringify(viewer.exit)}\n${viewer.stdout}`);
  };

  // The session's title proves the auto-connect reached the window.
  const win = await waitFor('the session title "ABAT — orvaneL2 v…"', async () => {
    alive();
    return viewerWindow('ABAT \u2014 orvaneL2 v');
  });
  assert.ok(win.width >= 500 && win.height >= 300, `window is ${win.width}x${win.height}`);

  // Ladder rows take the level colours only once depth has been rendered;
  // two different frames show that it keeps updating.
  const shot = join(ARTIFACTS(), 'window-smoke.png');
  const first = await waitFor('ladder rows on screen', async () => {
    alive();
    const counts = await screenshot(win.id, shot, LADDER_COLOURS);
    return LADDER_COLOURS.every((c) => counts[c] > 500) && counts;
  });
  await waitFor('the window to show a newer frame', async () => {
    alive();
    const later = await screenshot(win.id, join(ARTIFACTS(), 'window-smoke-later.png'), LADDER_COLOURS);
    return later.pixels !== first.pixels && LADDER_COLOURS.every((c) => later[c] > 500);
  }, { timeout: 15000, interval: 250 });

  // Close it the way the title bar's close button does.
  await probe('close', win.id);
  const exit = await waitExit(viewer, 15000);
  assert.ok(exit, 'viewer did not exit after its window was closed');
  assert.deepEqual(exit, { code: 0, signal: null }, viewer.stderr);
  // Closed, not cut: the file ends with the index's trailer.
  const file = await readFile(recording);
  assert.equal(file.subarray(file.length - 8).toString('latin1'), '\x89LSINDEX', 'the recording was not closed');
  assert.match(viewer.stdout, /Recording to \S+smoke\.lsrec ended: \d+ records kept, 0 lost/);

  assert.match(viewer.stdout, /^\S+\s+info ladderscope_gui: Starting Ladderscope GUI \(WebKitGTK\)$/m);
  // The virtual display has only software OpenGL: the view draws without the
  // GPU, and says so once.
  const gpuLines = viewer.stdout.split('\n').filter((line) => line.includes(' ladderscope_gui: GPU: '));
  assert.equal(gpuLines.length, 1, viewer.stdout);
  assert.match(gpuLines[0], /GPU: software OpenGL renderer "llvmpipe[^"]*": drawing without hardware acceleration$/);
  assert.ok(!viewer.stdout.includes(API_KEY), 'the API key appeared in the log');
  assert.ok(!viewer.stderr.includes(API_KEY), 'the API key appeared on stderr');
  // Every record is one line with a timestamp, a level and a target.
  for (const line of viewer.stdout.split('\n').filter(Boolean)) {
    assert.match(line, /^\d{4}-\d\d-\d\dT\S+\s+(info|warn|error|critical) \S+: /, line);
  }
});
