// Makes the pictures of the direct mode in the real window (not a test: it
// asserts only that each step happened): the fake gateway with the demo's
// scenario (tools/fake_gateway/demo-scenario.txt), as scripts/demo
// --protocol direct runs it, with the liquidity columns shown; once the
// prints have filled rows and the halt and the auction are on screen, a
// screenshot at each size. Run on a virtual display, from the build
// directory:
//
//   LADDERSCOPE_VIEWER=app/window/ladderscope \
//   LADDERSCOPE_FAKE_GATEWAY=tools/fake_gateway/ladderscope-fake-gateway \
//   LADDERSCOPE_WINDOW_PROBE=tests/window/ladderscope_window_probe \
//   xvfb-run -a -s "-screen 0 1400x1000x24" node ../tests/window/gateway_picture.mjs \
//     ../docs/direct-halt-auction [--sizes 1280x900,760x450] [--grouping 0.05]
//
// writes ../docs/direct-halt-auction-1280x900.png and -760x450.png
// (--grouping: the ladder in buckets of that step).
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  LADDER_COLOURS, VIEWER, freePort, listWindows, probe, removeHome, screenshot, startProcess, stopProcess, viewerEnv,
  waitFor,
} from './support/harness.mjs';
import { Session, startDriver, stopDriver } from './support/webdriver.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}
const OUTPUT = process.argv[2] && !process.argv[2].startsWith('--') ? process.argv[2] : 'direct';
const SIZES = option('--sizes', '1280x900,760x450').split(',').map((s) => s.split('x').map(Number));
const GROUPING = option('--grouping', null);
const SCENARIO = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tools', 'fake_gateway',
  'demo-scenario.txt');

const gateway = startProcess(process.env.LADDERSCOPE_FAKE_GATEWAY, ['--listen-port', '0', '--depth-rate', '200',
  '--scenario', SCENARIO]);
const port = Number((await waitFor('the fake gateway', () => gateway.stdout.match(/listening 127\.0\.0\.1:(\d+)/),
  { timeout: 10000, interval: 20 }))[1]);
const home = await mkdtemp(join(tmpdir(), 'ladderscope-picture-'));
const dir = join(home, 'config', 'orvane', 'ladderscope-gui', 'config');
await mkdir(dir, { recursive: true });
await mkdir(join(home, 'run'), { recursive: true, mode: 0o700 });
await writeFile(join(dir, 'settings.json'), JSON.stringify({
  remote: '', api_key: null, protocol: 'direct', quic_url: null, depth: null, tunnel_quic_url: null,
  tunnel_ibkr_host: null, ibkr_host: '127.0.0.1', ibkr_port: port, liquidity_columns: true,
  ...(GROUPING ? { price_grouping: GROUPING } : {}),
}));
const driver = await startDriver(await freePort(), viewerEnv(home));
let session;
try {
  session = await Session.create(driver, VIEWER(), ['--automation', 'abat']);
  const look = () => session.execute(`
    const el = (id) => document.getElementById(id);
    const filled = Array.from(document.querySelectorAll('#book-body .liq-fill')).filter((c) => c.textContent).length;
    return { halt: el('halt-badge').textContent, hidden: el('halt-badge').classList.contains('hidden'),
             auction: !el('auction-group').classList.contains('hidden'), filled,
             share: el('liquidity-off-venue').title };`);
  const state = await waitFor('fills, the halt and the auction', async () => {
    const s = await look();
    return !s.hidden && s.auction && s.filled >= 3 ? s : null;
  }, { timeout: 45000, interval: 250 });
  console.log(`on screen: ${state.halt}, ${state.filled} filled cells; ${state.share.split('\n').pop()}`);
  const win = (await listWindows()).find((w) => w.title.includes('orvaneL2'));
  if (!win) throw new Error('no viewer window');
  for (const [width, height] of SIZES) {
    await probe('resize', win.id, String(width), String(height));
    await waitFor('the resized page', () => session.execute(
      `return window.innerWidth === ${width} && window.innerHeight === ${height};`), { timeout: 10000, interval: 50 });
    await new Promise((resolve) => setTimeout(resolve, 800));
    const file = `${OUTPUT}-${width}x${height}.png`;
    const counts = await screenshot(win.id, file, LADDER_COLOURS);
    console.log(`${file}: ladder pixels ${counts[LADDER_COLOURS[0]]}`);
  }
} finally {
  if (session) await session.delete().catch(() => {});
  await stopDriver(driver);
  await stopProcess(gateway);
  await removeHome(home);
}
