// Makes the picture of a replay in the real window (not a test: it asserts
// only that each step happened). It records the relay simulator's market
// with the viewer's --record for a while, then plays the recording with
// --replay, pauses it part-way and saves a screenshot of the window. Run on a
// virtual display, from the build directory:
//
//   LADDERSCOPE_VIEWER=app/window/ladderscope \
//   LADDERSCOPE_RELAY_SIM=tools/relay_sim/ladderscope-relay-sim \
//   LADDERSCOPE_WINDOW_PROBE=tests/window/ladderscope_window_probe \
//   xvfb-run -a -s "-screen 0 1280x900x24" node ../tests/window/replay_picture.mjs \
//     ../docs/replay.png [--record-seconds S] [--replay-seconds S] [--size 1280x800]
import { join } from 'node:path';
import { stat } from 'node:fs/promises';
import {
  API_KEY, LADDER_COLOURS, VIEWER, freePort, listWindows, makeHome, probe, removeHome, screenshot, startProcess,
  startRelay, stopProcess, viewerEnv, waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}
const OUTPUT = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : 'replay.png';
const RECORD_SECONDS = Number(option('--record-seconds', 25));
const REPLAY_SECONDS = Number(option('--replay-seconds', 12));
const [WIDTH, HEIGHT] = option('--size', '1280x800').split('x').map(Number);

// The viewer's window, once it shows ladder rows.
async function ladderWindow(viewer, shot) {
  return waitFor('the viewer window with a ladder', async () => {
    if (viewer.exit) throw new Error(`viewer exited: ${viewer.stdout}${viewer.stderr}`);
    const win = (await listWindows()).find((w) => w.pid === viewer.child.pid && w.title.includes('orvaneL2'));
    if (!win) return null;
    const counts = await screenshot(win.id, shot, LADDER_COLOURS);
    return counts[LADDER_COLOURS[0]] > 0 ? win : null;
  }, { timeout: 30000, interval: 250 });
}

const relay = await startRelay({ rate: 400 });
const home = await makeHome(relay.url);
const recording = join(home, 'ABAT-picture.lsrec');
let viewer;
try {
  // Record the live session.
  viewer = startProcess(VIEWER(), ['ABAT', '--api-key', API_KEY, '--record', recording], { env: viewerEnv(home) });
  await ladderWindow(viewer, join(home, 'live.png'));
  await new Promise((resolve) => setTimeout(resolve, RECORD_SECONDS * 1000));
  await stopProcess(viewer);
  const size = (await stat(recording)).size;
  console.log(`recorded ${RECORD_SECONDS} s into ${size} bytes`);

  // Play it back, then pause where it stands and take the picture.
  const driver = await startDriver(await freePort(), viewerEnv(home));
  let session;
  try {
    session = await Session.create(driver, VIEWER(), ['--automation', '--replay', recording]);
    const mark = () => session.execute(`return document.getElementById('replay-mark').textContent;`);
    await waitFor('the replay mark', async () => /REPLAY/.test(await mark())).catch((err) => {
      throw new Error(`${err.message}\n${driver.stdout}${driver.stderr}`);
    });
    const win = (await listWindows()).find((w) => w.title.includes('orvaneL2'));
    if (!win) throw new Error('no viewer window');
    await probe('resize', win.id, String(WIDTH), String(HEIGHT));
    await waitFor('the resized page', () => session.execute(
      `return window.innerWidth === ${WIDTH} && window.innerHeight === ${HEIGHT};`), { timeout: 10000, interval: 50 });
    await new Promise((resolve) => setTimeout(resolve, REPLAY_SECONDS * 1000));
    const paused = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.ladderscope.invoke('replay_pause').then(() => done(true), (e) => done(String(e)));`);
    if (paused !== true) throw new Error(`replay_pause: ${paused}`);
    await waitFor('the paused mark', async () => /paused/i.test(await mark()));
    const counts = await screenshot(win.id, OUTPUT, LADDER_COLOURS);
    console.log(`replay picture ${OUTPUT} (${WIDTH}x${HEIGHT}), mark "${await mark()}", ` +
      `ladder pixels ${counts[LADDER_COLOURS[0]]}`);
  } finally {
    if (session) await session.delete().catch(() => {});
    await stopDriver(driver);
  }
} finally {
  await stopProcess(viewer);
  await stopProcess(relay);
  await removeHome(home);
}
