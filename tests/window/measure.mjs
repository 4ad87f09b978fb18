// Measures the real window (not a test: it prints figures and asserts
// nothing). Run on a virtual display large enough for the biggest window,
// from the build directory of a Release build:
//
//   LADDERSCOPE_VIEWER=app/window/ladderscope \
//   LADDERSCOPE_RELAY_SIM=tools/relay_sim/ladderscope-relay-sim \
//   LADDERSCOPE_WINDOW_PROBE=tests/window/ladderscope_window_probe \
//   xvfb-run -a -s "-screen 0 1920x1080x24" node ../tests/window/measure.mjs \
//     [--runs N] [--seconds S] [--only starts,load,idle]
//     [--sizes 760x450,1280x900] [--feeds "live d10,replay d10,replay d50"]
//     [--liquidity hidden,shown] [--grouping 0.05]
//
// Figures:
//  - starts: from spawning the viewer to the first screenshot of its window
//    that shows ladder rows (polled as fast as the probe goes, a few tens of
//    ms), and from the WebDriver's launch request to the page's
//    "ladderscope:first-ladder" mark (set by the bridge once the first depth
//    update with levels has been painted); median of N starts each;
//  - load: for each window size (760 x 450 and 1280 x 900) and each feed, over
//    S seconds (default 20): CPU of the viewer and of its web process, the web
//    process's main thread CPU per update (script, style, layout and paint:
//    everything the page's thread does), the page's own time per update in
//    its handler and in the style and layout that follow, and the resident
//    (RSS) and proportional (PSS) memory of both processes at the end.
//    Feeds: "live d10" is the relay simulator at 200 messages/s through the
//    core at depth 10 (its book has about eight levels a side); "replay d10"
//    and "replay d50" deliver a scripted book of 10 or 50 levels a side with
//    one to four sub-rows per level through the bridge at 10 updates/s, with
//    a trade every third update, the same sequence on every run; with
//    --liquidity, each run once per state of the liquidity columns (hidden,
//    the default, or shown: the page's Liq box is ticked, which sends
//    "set_liquidity_columns" to the core, and the replay follows each depth
//    update with a "liquidity-update" of its levels);
//  - idle: CPU and context switches (wake-ups) per second of both processes,
//    and the threads that wake most, with no session, and with a session
//    whose book does not change (the simulator at rate 0); from 12 s after
//    the page is up, once the symbol field's caret has stopped blinking.
import {
  API_KEY, LADDER_COLOURS, VIEWER, childPids, contextSwitches, cpuSeconds, findProcess, freePort, listWindows,
  makeHome, memory, probe, processName, removeHome, sleep, startProcess, startRelay, stopProcess, switchesBetween, viewerEnv, waitExit,
  waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}
const RUNS = Number(option('--runs', 5));
const SECONDS = Number(option('--seconds', 20));
const IDLE_SECONDS = 10;
const ONLY = new Set(option('--only', 'starts,load,idle').split(','));
const WINDOWS = option('--sizes', '760x450,1280x900').split(',').map((s) => s.split('x').map(Number));
const FEEDS = new Set(option('--feeds', 'live d10,replay d10,replay d50').split(','));
const LIQUIDITY = option('--liquidity', 'hidden').split(',');
// The ladder's price step chosen in the page's selector for every load run
// (the core builds the buckets of a live feed; a replay's levels are as scripted).
const GROUPING = option('--grouping', null);
// With a directory here, each load run also records a CPU profile of both
// processes (perf record, cpu-clock with call graphs) into it.
const PERF_DIR = process.env.LADDERSCOPE_MEASURE_PERF;
// Style sheet text added to the page before each load run, to try a change
// of the page's styles in the real window without a rebuild.
const EXTRA_CSS = process.env.LADDERSCOPE_MEASURE_CSS;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : '-');

// Wall-clock time (ms since the epoch) of the first log line whose message
// starts with `text`, or NaN.
function logTime(output, text) {
  for (const line of output.split('\n')) {
    const m = line.match(/^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z\s+\w+\s+\S+: (.*)$/);
    if (m && m[2].startsWith(text)) return Date.parse(m[1].slice(0, 23) + 'Z');
  }
  return NaN;
}

// From spawn to the first screenshot with ladder rows, without WebDriver.
async function startOnScreen(relay) {
  const home = await makeHome(relay.url);
  const t0 = performance.now();
  const wall0 = Date.now();
  const viewer = startProcess(VIEWER(), ['ABAT', '--api-key', API_KEY], { env: viewerEnv(home) });
  try {
    const win = await waitFor('the window', async () => {
      if (viewer.exit) throw new Error(`the viewer exited: ${viewer.stdout}${viewer.stderr}`);
      return (await listWindows()).find((w) => w.pid === viewer.child.pid);
    }, { timeout: 30000, interval: 10 });
    const windowMs = performance.now() - t0;
    await waitFor('ladder rows on screen', async () => {
      const out = await probe('shot', win.id, '-', ...LADDER_COLOURS);
      return LADDER_COLOURS.every((c) => Number((out.match(new RegExp(`${c} (\\d+)`)) || [0, 0])[1]) > 500);
    }, { timeout: 30000, interval: 0 });
    const ms = performance.now() - t0;
    await probe('close', win.id);
    await waitExit(viewer, 10000);
    return {
      ms, windowMs,
      logMs: logTime(viewer.stdout, 'Starting Ladderscope GUI') - wall0,
      connectedMs: logTime(viewer.stdout, 'L2 WS connected') - wall0,
    };
  } finally {
    await stopProcess(viewer);
    await removeHome(home);
  }
}

// The viewer under WebDriver, with its process ids and window.
async function openViewer(relay, { symbol = true, depth = null } = {}) {
  const home = await makeHome(relay.url, { depth });
  const driver = await startDriver(await freePort(), viewerEnv(home));
  const launched = Date.now();
  const args = ['--automation', ...(symbol ? ['ABAT'] : []), '--api-key', API_KEY];
  let session;
  try {
    session = await Session.create(driver, VIEWER(), args);
  } catch (err) {
    await stopDriver(driver);
    await removeHome(home);
    throw err;
  }
  const viewer = await waitFor('the viewer process', () => findProcess([VIEWER(), '--automation']));
  const web = [];
  for (const pid of await childPids(viewer)) if ((await processName(pid)).startsWith('WebKitWebProces')) web.push(pid);
  const win = await waitFor('the window', async () =>
    (await listWindows()).find((w) => w.pid === viewer), { timeout: 10000, interval: 50 });
  return {
    session, viewer, web: web[0], win, launched,
    driverOutput: () => driver.stdout,
    async close() {
      await session.delete().catch(() => {});
      await stopDriver(driver);
      await removeHome(home);
    },
  };
}

// From the WebDriver's launch request to the page's first-ladder mark, with
// the page's navigation start and DOMContentLoaded, and the relay connection.
async function firstLadderInPage(relay) {
  const v = await openViewer(relay);
  try {
    const t = await waitFor('the first-ladder mark', () => v.session.execute(`
      const m = performance.getEntriesByName('ladderscope:first-ladder')[0];
      const nav = performance.getEntriesByType('navigation')[0];
      return m ? { origin: performance.timeOrigin, mark: m.startTime,
        dom: nav ? nav.domContentLoadedEventEnd : NaN, load: nav ? nav.loadEventEnd : NaN } : null;`),
    { timeout: 30000, interval: 50 });
    const output = v.driverOutput();
    return {
      ms: t.origin + t.mark - v.launched,
      navigationMs: t.origin - v.launched,
      domMs: t.origin + t.dom - v.launched,
      logMs: logTime(output, 'Starting Ladderscope GUI') - v.launched,
      connectedMs: logTime(output, 'L2 WS connected') - v.launched,
    };
  } finally {
    await v.close();
  }
}

// Installed in the page: counts the deliveries of event batches (the events
// of one batch are handled in one task), and gives the replay a delivery, as
// the shell's, that times each depth update in the page's handlers and in the
// style and layout that follow (forced at once, which the next frame would do
// anyway). The shell's own deliveries cannot be wrapped, so live updates are
// not timed in the page; the main thread's CPU per update still counts them.
const PAGE_TIMING = `
  if (!window.__timing) {
    const t = window.__timing = { batches: 0, updates: 0, handler: 0, layout: 0, maxTotal: 0, rows: 0 };
    window.ladderscope.listen('depth-update', () => { t.pending = true; });
    let inBatch = false;
    for (const name of ['depth-update', 'trade-update', 'company-info', 'depth-status', 'connection-status',
      'luld-update', 'luld-connection-status', 'feed-health', 'liquidity-update']) {
      window.ladderscope.listen(name, () => {
        if (inBatch) return;
        inBatch = true;
        t.batches++;
        queueMicrotask(() => { inBatch = false; });
      });
    }
    const deliver = window.__ladderscopeDeliver;
    t.run = (batch) => {
      t.pending = false;
      const t0 = performance.now();
      deliver(batch);
      const t1 = performance.now();
      void document.body.offsetHeight;
      const t2 = performance.now();
      if (t.pending) {
        t.updates++; t.handler += t1 - t0; t.layout += t2 - t1;
        t.maxTotal = Math.max(t.maxTotal, t2 - t0);
        t.rows = document.querySelectorAll('#book-body tr').length;
      }
    };
  }
  return true;`;

// Installed in the page: 10 updates a second of a scripted book with
// \`levels\` levels a side, through the same delivery as the core's events;
// with \`liquidity\`, each depth update is followed by a "liquidity-update" of
// its levels, as the core sends while the columns are shown.
const REPLAY = (levels, liquidity = false) => `
  let seed = 12345;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  let seedLiq = 54321;
  const rndLiq = () => { seedLiq = (seedLiq * 1103515245 + 12345) % 2147483648; return seedLiq / 2147483648; };
  const venues = ['NSDQ', 'ARCA', 'EDGX', 'BATS', 'IEX', 'MEMX', 'GSCO', 'CDEL'];
  const side = (n) => Array.from({ length: n }, () =>
    Array.from({ length: 1 + Math.floor(rnd() * 3) }, () => [venues[Math.floor(rnd() * 8)], 100 * (1 + Math.floor(rnd() * 20))]));
  let bids = side(${levels}), asks = side(${levels}), top = 5000, n = 0, last = 50;
  const level = (pairs, cents) => ({ price: cents / 100, total_size: pairs.reduce((s, p) => s + p[1], 0), exchanges: pairs });
  const tick = () => {
    n++;
    for (const book of [bids, asks]) {
      for (let k = 0; k < 3; k++) {
        const pairs = book[Math.floor(rnd() * book.length)];
        const r = rnd();
        if (r < 0.15 && pairs.length < 4) pairs.push([venues[Math.floor(rnd() * 8)], 100]);
        else if (r < 0.3 && pairs.length > 1) pairs.pop();
        else pairs[Math.floor(rnd() * pairs.length)][1] = 100 * (1 + Math.floor(rnd() * 20));
      }
    }
    if (rnd() < 0.1) {
      const up = rnd() < 0.5;
      top += up ? 1 : -1;
      if (up) { bids.unshift(side(1)[0]); bids.pop(); asks.shift(); asks.push(side(1)[0]); }
      else { asks.unshift(side(1)[0]); asks.pop(); bids.shift(); bids.push(side(1)[0]); }
    }
    const d = {
      bids: bids.map((p, i) => level(p, top - i)), asks: asks.map((p, i) => level(p, top + 1 + i)),
      spread: 0.01, best_bid: top / 100, best_ask: (top + 1) / 100, update_count: n * 20,
      pressure: 0.9 + rnd() * 0.2, pressure_z: rnd() * 2 - 1, cum100: rnd() * 4 - 2, cum20: rnd() - 0.5,
      cum5: rnd() - 0.5, upticks: 5 + (n % 7), downticks: 3 + (n % 5), total_volume: 1000000 + n * 300, vwap: top / 100,
    };
    let batch = 'depth-update\\u001f' + JSON.stringify(d);
    if (${liquidity}) {
      // A generator of its own, so that the book is the same with the columns or without.
      const figures = (lv) => ({ price: lv.price, traded: 100 * Math.floor(rndLiq() * 300),
        rows: lv.exchanges.map((p) => ({ mm: p[0], added: p[1] + 100 * Math.floor(rndLiq() * 50),
          filled: 100 * Math.floor(rndLiq() * 30), pulled: 100 * Math.floor(rndLiq() * 40) })) });
      const liq = { window: '60s', bids: d.bids.map(figures), asks: d.asks.map(figures), off_venue: 100 * n };
      batch += '\\u001e' + 'liquidity-update\\u001f' + JSON.stringify(liq);
    }
    if (n % 3 === 0) {
      last = top / 100 + (rnd() < 0.5 ? 0 : 0.01);
      const trade = { time: '09:30:' + String(n % 60).padStart(2, '0'), price: last, size: 100, exchange: 'NSDQ' };
      batch += '\\u001e' + 'trade-update\\u001f' + JSON.stringify(trade);
    }
    window.__timing.run(batch);
  };
  window.__replay = setInterval(tick, 100);
  return true;`;

// Live updates (from the core, or replayed) at one window size: CPU, memory
// and the page's time per update.
async function measureLoad(relay, feed, [width, height], liquidity) {
  const live = feed.kind === 'live';
  const v = await openViewer(relay, { symbol: live, depth: feed.depth });
  try {
    await probe('resize', v.win.id, String(width), String(height));
    await waitFor('the resized page', () => v.session.execute(
      `return window.innerWidth === ${width} && window.innerHeight === ${height};`), { timeout: 10000, interval: 50 });
    await v.session.execute(PAGE_TIMING);
    if (EXTRA_CSS) {
      await v.session.execute(`const s = document.createElement('style'); s.textContent = arguments[0];
        document.head.appendChild(s); return true;`, [EXTRA_CSS]);
    }
    if (liquidity) {
      await v.session.execute(`const box = document.getElementById('liquidity-checkbox');
        if (!box.checked) box.click(); return box.checked;`);
    }
    if (GROUPING) {
      await v.session.execute(`const s = document.getElementById('price-grouping');
        s.value = arguments[0]; s.dispatchEvent(new Event('change')); return s.value;`, [GROUPING]);
    }
    if (live) {
      await waitFor('live updates', () => v.session.execute(
        `return document.querySelectorAll('#book-body tr').length > 0;`), { timeout: 20000, interval: 100 });
    } else {
      await v.session.execute(REPLAY(feed.levels, liquidity));
    }
    await sleep(3000);  // settle after the start
    const pids = [v.viewer, v.web];
    const cpu0 = await Promise.all(pids.map((pid) => cpuSeconds(pid)));
    const main0 = await cpuSeconds(v.web, v.web);
    await v.session.execute(`window.__count = 0; window.ladderscope.listen('depth-update', () => window.__count++);
      const t = window.__timing; t.batches = 0; t.updates = 0; t.handler = 0; t.layout = 0; t.maxTotal = 0;
      return 0;`);
    const profiles = PERF_DIR ? pids.map((pid, i) => startProcess('perf', ['record', '-q', '-e', 'cpu-clock',
      '-F', '499', '-g', '-p', String(pid), '-o',
      `${PERF_DIR}/${width}x${height}-${feed.name.replace(' ', '-')}${liquidity ? '-liquidity' : ''}-${['viewer', 'web'][i]}.data`,
      '--', 'sleep', String(SECONDS)])) : [];
    await sleep(SECONDS * 1000);
    await Promise.all(profiles.map((p) => waitExit(p, 20000)));
    const cpu1 = await Promise.all(pids.map((pid) => cpuSeconds(pid)));
    const main1 = await cpuSeconds(v.web, v.web);
    const page = await v.session.execute(`
      const t = window.__timing;
      return { updates: window.__count, batches: t.batches, handler: t.handler, layout: t.layout,
        timed: t.updates, maxTotal: t.maxTotal, rows: document.querySelectorAll('#book-body tr').length };`);
    const mem = await Promise.all(pids.map(memory));
    return {
      updatesPerSecond: page.updates / SECONDS,
      batchesPerSecond: page.batches / SECONDS,
      rows: page.rows,
      cpu: pids.map((_, i) => (100 * (cpu1[i] - cpu0[i])) / SECONDS),
      mainPerUpdate: page.updates ? (1000 * (main1 - main0)) / page.updates : NaN,
      handler: page.timed ? page.handler / page.timed : NaN,
      layout: page.timed ? page.layout / page.timed : NaN,
      maxTotal: page.maxTotal,
      mem,
    };
  } finally {
    await v.close();
  }
}

// CPU and wake-ups of both processes while nothing changes.
async function measureIdle(relay, { symbol }) {
  const v = await openViewer(relay, { symbol });
  try {
    if (symbol) {
      await waitFor('the session', () => v.session.execute(
        `return document.getElementById('status-dot').className === 'connected';`), { timeout: 20000, interval: 100 });
    }
    // Past the start, and past the symbol field's ten seconds of caret
    // blinking after the last key (it has the focus when there is no session).
    await sleep(12000);
    const pids = [v.viewer, v.web];
    const cpu0 = await Promise.all(pids.map((pid) => cpuSeconds(pid)));
    const cs0 = await Promise.all(pids.map(contextSwitches));
    await sleep(IDLE_SECONDS * 1000);
    const cpu1 = await Promise.all(pids.map((pid) => cpuSeconds(pid)));
    const cs1 = await Promise.all(pids.map(contextSwitches));
    const switches = pids.map((_, i) => switchesBetween(cs0[i], cs1[i]));
    // The threads that wake most, with their rate.
    const busiest = ({ byName }) => Object.entries(byName)
      .map(([name, n]) => [name, n / IDLE_SECONDS])
      .filter(([, rate]) => rate >= 1).sort((a, b) => b[1] - a[1]).slice(0, 4)
      .map(([name, rate]) => `${name} ${fmt(rate)}`).join(', ');
    return {
      cpu: pids.map((_, i) => (100 * (cpu1[i] - cpu0[i])) / IDLE_SECONDS),
      wakeups: switches.map((s) => s.total / IDLE_SECONDS),
      threads: switches.map(busiest),
    };
  } finally {
    await v.close();
  }
}

const relay = await startRelay();
try {
  if (ONLY.has('starts')) {
    const onScreen = [];
    for (let i = 0; i < RUNS; i++) onScreen.push(await startOnScreen(relay));
    const ms = (runs, key) => median(runs.map((r) => r[key]));
    console.log(`first ladder on screen: median ${fmt(ms(onScreen, 'ms'), 0)} ms over ${RUNS} starts ` +
      `(${onScreen.map((x) => fmt(x.ms, 0)).join(', ')}); medians from spawn: start-up log line ` +
      `${fmt(ms(onScreen, 'logMs'), 0)} ms, window mapped ${fmt(ms(onScreen, 'windowMs'), 0)} ms, ` +
      `relay connected ${fmt(ms(onScreen, 'connectedMs'), 0)} ms`);
    const inPage = [];
    for (let i = 0; i < RUNS; i++) inPage.push(await firstLadderInPage(relay));
    console.log(`first ladder in the page (via WebDriver): median ${fmt(ms(inPage, 'ms'), 0)} ms over ${RUNS} starts ` +
      `(${inPage.map((x) => fmt(x.ms, 0)).join(', ')}); medians from the launch request: start-up log line ` +
      `${fmt(ms(inPage, 'logMs'), 0)} ms, page navigation ${fmt(ms(inPage, 'navigationMs'), 0)} ms, ` +
      `DOMContentLoaded ${fmt(ms(inPage, 'domMs'), 0)} ms, relay connected ${fmt(ms(inPage, 'connectedMs'), 0)} ms`);
  }

  if (ONLY.has('load')) {
    const feeds = [
      { name: 'live d10', kind: 'live', depth: 10 },
      { name: 'replay d10', kind: 'replay', levels: 10 },
      { name: 'replay d50', kind: 'replay', levels: 50 },
    ];
    console.log(`load over ${SECONDS} s: window, feed, depth updates/s, event deliveries/s, ladder rows | ` +
      `CPU % viewer, web, ` +
      `web main thread ms/update | page ms/update: handler + style/layout (max) | RSS/PSS MB viewer, web`);
    for (const size of WINDOWS) {
      for (const feed of feeds.filter((f) => FEEDS.has(f.name))) {
        for (const columns of LIQUIDITY) {
          const r = await measureLoad(relay, feed, size, columns === 'shown');
          const label = (LIQUIDITY.length > 1 || columns !== 'hidden' ? ` (liquidity ${columns})` : '') +
            (GROUPING ? ` (grouping ${GROUPING})` : '');
          console.log(`${size.join('x')} ${feed.name}${label}: ${fmt(r.updatesPerSecond)} u/s, ` +
            `${fmt(r.batchesPerSecond)} deliveries/s, ${r.rows} rows | ` +
            `CPU viewer ${fmt(r.cpu[0])} %, web ${fmt(r.cpu[1])} %, web main ${fmt(r.mainPerUpdate, 2)} ms/u | ` +
            `page ${fmt(r.handler, 2)} + ${fmt(r.layout, 2)} = ${fmt(r.handler + r.layout, 2)} ms (max ${fmt(r.maxTotal, 0)}) | ` +
            `viewer ${fmt(r.mem[0].rss, 0)}/${fmt(r.mem[0].pss, 0)}, web ${fmt(r.mem[1].rss, 0)}/${fmt(r.mem[1].pss, 0)} ` +
            `(web peak RSS ${fmt(r.mem[1].peak, 0)})`);
        }
      }
    }
  }

  if (ONLY.has('idle')) {
    const still = await startRelay({ rate: 0 });
    try {
      for (const [name, symbol, feedRelay] of [['no session', false, relay], ['session, unchanging book', true, still]]) {
        const r = await measureIdle(feedRelay, { symbol });
        console.log(`idle over ${IDLE_SECONDS} s, ${name}: viewer ${fmt(r.cpu[0], 2)} % CPU, ${fmt(r.wakeups[0])} ` +
          `switches/s (${r.threads[0]}); web ${fmt(r.cpu[1], 2)} % CPU, ${fmt(r.wakeups[1])} switches/s (${r.threads[1]})`);
      }
    } finally {
      await stopProcess(still);
    }
  }
} finally {
  await stopProcess(relay);
}
