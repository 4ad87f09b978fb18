// Measures the real window (not a test: it prints figures and asserts
// nothing). Run on a virtual display from the build directory:
//
//   LADDERSCOPE_VIEWER=app/window/ladderscope \
//   LADDERSCOPE_RELAY_SIM=tools/relay_sim/ladderscope-relay-sim \
//   LADDERSCOPE_WINDOW_PROBE=tests/window/ladderscope_window_probe \
//   xvfb-run -a -s "-screen 0 1280x800x24" node ../tests/window/measure.mjs [--runs N]
//
// Figures:
//  - start to first ladder on screen: from spawning the viewer to the first
//    screenshot of its window that shows ladder rows (polled as fast as the
//    probe goes, a few tens of ms);
//  - start to first ladder in the page: from the WebDriver's launch request to
//    the page's "ladderscope:first-ladder" mark (set by the bridge once the
//    first depth update with levels has been painted);
//  - one "depth-update" at depth 50 with three sub-rows per level, rendered by
//    the page's own handler (through the bridge's delivery), with and without
//    the layout that follows;
//  - resident memory of the viewer and of its web process;
//  - CPU of both over a window of live updates.
import {
  API_KEY, LADDER_COLOURS, VIEWER, childPids, cpuSeconds, findProcess, freePort, listWindows, makeHome, memory,
  probe, processName, removeHome, sleep, startProcess, startRelay, stopProcess, viewerEnv, waitExit, waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

const argRuns = process.argv.indexOf('--runs');
const RUNS = argRuns > 0 ? Number(process.argv[argRuns + 1]) : 5;
const CPU_SECONDS = 10;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x, digits = 1) => x.toFixed(digits);

async function oneRun(relay, { measureRender, measureResources }) {
  const home = await makeHome(relay.url);
  const driver = await startDriver(await freePort(), viewerEnv(home));
  let session;
  const result = {};
  try {
    const launched = Date.now();
    session = await Session.create(driver, VIEWER(), ['--automation', 'ABAT', '--api-key', API_KEY]);
    const mark = await waitFor('the first-ladder mark', () => session.execute(`
      const m = performance.getEntriesByName('ladderscope:first-ladder')[0];
      return m ? performance.timeOrigin + m.startTime : null;`), { timeout: 30000, interval: 50 });
    result.firstLadderMs = mark - launched;

    if (measureRender) {
      result.render = await session.execute(`
        const levels = (side, start, step) => Array.from({ length: 50 }, (_, i) => ({
          price: +(start + step * i).toFixed(2), total_size: 900,
          exchanges: [['NSDQ', 300], ['ARCA', 400], ['EDGX', 200]],
        }));
        const payload = (n) => ({
          bids: levels('bid', 50 - n * 0.001, -0.01), asks: levels('ask', 50.01, 0.01),
          spread: 0.01, best_bid: 50, best_ask: 50.01, update_count: 1000 + n, pressure: 1.02,
          pressure_z: 0.4, cum100: 1.5, cum20: -0.5, cum5: 0.2, upticks: 5, downticks: 3,
          total_volume: 1234567, vwap: 49.98,
        });
        const deliver = window.__ladderscopeDeliver;
        const batches = Array.from({ length: 40 }, (_, n) => 'depth-update\u001f' + JSON.stringify(payload(n)));
        // performance.now() is coarse here (1 ms), so each figure is the mean
        // of a run of renders.
        const mean = (withLayout) => {
          const t0 = performance.now();
          for (const b of batches) {
            deliver(b);
            if (withLayout) void document.body.offsetHeight;  // style and layout of the new rows
          }
          return (performance.now() - t0) / batches.length;
        };
        mean(true);  // warm-up
        const handler = [], layout = [];
        for (let i = 0; i < 5; i++) { handler.push(mean(false)); layout.push(mean(true)); }
        const rows = document.querySelectorAll('#book-body tr').length;
        const pick = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
        return { rows, handler: pick(handler), withLayout: pick(layout) };`);
    }

    if (measureResources) {
      const viewer = await findProcess([VIEWER(), '--automation']);
      const children = await childPids(viewer);
      const web = [];
      for (const pid of children) if ((await processName(pid)).startsWith('WebKitWebProces')) web.push(pid);
      await sleep(3000);  // settle after the start and the render runs
      const pids = [viewer, ...web];
      const cpu0 = await Promise.all(pids.map(cpuSeconds));
      await session.execute(`window.__measured = 0;
        window.ladderscope.listen('depth-update', () => { window.__measured++; }); return true;`);
      await sleep(CPU_SECONDS * 1000);
      const cpu1 = await Promise.all(pids.map(cpuSeconds));
      const events = await session.execute(`return window.__measured;`);
      result.updatesPerSecond = events / CPU_SECONDS;
      result.cpuPercent = pids.map((_, i) => (100 * (cpu1[i] - cpu0[i])) / CPU_SECONDS);
      result.memory = await Promise.all(pids.map(memory));
    }
  } finally {
    if (session) await session.delete().catch(() => {});
    await stopDriver(driver);
    await removeHome(home);
  }
  return result;
}

// From spawn to the first screenshot with ladder rows, without WebDriver.
async function startOnScreen(relay) {
  const home = await makeHome(relay.url);
  const t0 = performance.now();
  const viewer = startProcess(VIEWER(), ['ABAT', '--api-key', API_KEY], { env: viewerEnv(home) });
  try {
    const win = await waitFor('the window', async () =>
      (await listWindows()).find((w) => w.pid === viewer.child.pid), { timeout: 30000, interval: 10 });
    await waitFor('ladder rows on screen', async () => {
      const out = await probe('shot', win.id, '-', ...LADDER_COLOURS);
      return LADDER_COLOURS.every((c) => Number((out.match(new RegExp(`${c} (\\d+)`)) || [0, 0])[1]) > 500);
    }, { timeout: 30000, interval: 0 });
    const ms = performance.now() - t0;
    await probe('close', win.id);
    await waitExit(viewer, 10000);
    return ms;
  } finally {
    await stopProcess(viewer);
    await removeHome(home);
  }
}

const relay = await startRelay();
try {
  const onScreen = [];
  for (let i = 0; i < RUNS; i++) onScreen.push(await startOnScreen(relay));
  console.log(`first ladder on screen: median ${fmt(median(onScreen), 0)} ms over ${RUNS} starts ` +
    `(${onScreen.map((x) => fmt(x, 0)).join(', ')})`);
  const starts = [];
  for (let i = 0; i < RUNS; i++) {
    const last = i === RUNS - 1;
    const r = await oneRun(relay, { measureRender: last, measureResources: last });
    starts.push(r.firstLadderMs);
    console.log(`run ${i + 1}: first ladder after ${fmt(r.firstLadderMs, 0)} ms`);
    if (r.render) {
      const x = r.render;
      console.log(`depth-update at depth 50 x 3 sub-rows (${x.rows} rows): page handler ${fmt(x.handler, 2)} ms, ` +
        `with style and layout ${fmt(x.withLayout, 2)} ms (median of 5 means of 40 renders)`);
    }
    if (r.memory) {
      const [ui, web] = r.memory;
      console.log(`memory: viewer RSS ${fmt(ui.rss)} MB (peak ${fmt(ui.peak)} MB)` +
        (web ? `, web process RSS ${fmt(web.rss)} MB (peak ${fmt(web.peak)} MB)` : ', no web process found'));
      console.log(`CPU over ${CPU_SECONDS} s at ${fmt(r.updatesPerSecond)} depth updates/s: viewer ${fmt(r.cpuPercent[0])} %` +
        (r.cpuPercent.length > 1 ? `, web process ${fmt(r.cpuPercent[1])} %` : ''));
    }
  }
  console.log(`first ladder in the page (via WebDriver): median ${fmt(median(starts), 0)} ms over ${starts.length} starts ` +
    `(min ${fmt(Math.min(...starts), 0)}, max ${fmt(Math.max(...starts), 0)})`);
} finally {
  await stopProcess(relay);
}
