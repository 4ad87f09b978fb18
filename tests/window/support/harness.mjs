// Shared set-up of the real-window tests: the relay simulator on a free
// loopback port, a private home with a settings file that points the viewer
// at it, the viewer itself, and the window probe that looks at the X display.
// Every wait has a deadline; nothing sleeps a fixed time to let things happen.
import { spawn, execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the test is run by ctest)`);
  return value;
}

export const VIEWER = () => required('LADDERSCOPE_VIEWER');
export const RELAY_SIM = () => required('LADDERSCOPE_RELAY_SIM');
export const PROBE = () => required('LADDERSCOPE_WINDOW_PROBE');
export const ARTIFACTS = () => process.env.LADDERSCOPE_ARTIFACTS || join(process.cwd(), 'test-artifacts');

// A key that must never show up in the viewer's output.
export const API_KEY = 'window-test-key-5f0c9e2a7b';

// The ladder's first two row colours (price-color-0, price-color-1).
export const LADDER_COLOURS = ['2f9755', '385ec7'];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value; throws with `what` at the deadline.
export async function waitFor(what, probe, { timeout = 20000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(interval);
  }
}

// A child process whose output is collected as it arrives.
export function startProcess(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const proc = { child, stdout: '', stderr: '', exit: null };
  child.stdout.setEncoding('utf8').on('data', (d) => { proc.stdout += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { proc.stderr += d; });
  proc.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      proc.exit = { code, signal };
      resolve(proc.exit);
    });
  });
  return proc;
}

// The process's exit, or null if it has not exited within `timeout` ms.
export async function waitExit(proc, timeout) {
  let timer;
  const expired = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeout); });
  try {
    return await Promise.race([proc.exited, expired]);
  } finally {
    clearTimeout(timer);
  }
}

export async function stopProcess(proc, { timeout = 5000 } = {}) {
  if (!proc || proc.exit) return;
  proc.child.kill('SIGTERM');
  const ended = await waitExit(proc, timeout);
  if (!ended) {
    proc.child.kill('SIGKILL');
    await proc.exited;
  }
}

// The relay simulator's synthetic market on a free port of 127.0.0.1.
export async function startRelay({ rate = 200, venues = null } = {}) {
  const relay = startProcess(RELAY_SIM(), [
    '--listen', '127.0.0.1:0', '--api-key', API_KEY, '--rate', String(rate), '--seed', '7',
    ...(venues ? ['--venues', venues.join(',')] : []),
  ]);
  const line = await waitFor('the relay simulator to listen', () => {
    if (relay.exit) throw new Error(`relay simulator exited: ${relay.stderr}`);
    return relay.stdout.match(/listening (ws:\/\/127\.0\.0\.1:\d+\/api\/ws\/l2)/);
  }, { timeout: 10000, interval: 20 });
  relay.url = line[1];
  return relay;
}

// A private home: no user settings or stored key can be read or changed.
// The settings file selects the WebSocket relay at `relayUrl` (and the display
// depth `depth`, when given).
export async function makeHome(relayUrl, { depth = null } = {}) {
  const home = await mkdtemp(join(tmpdir(), 'ladderscope-window-'));
  const config = join(home, 'config');
  const dir = join(config, 'orvane', 'ladderscope-gui', 'config');
  await mkdir(dir, { recursive: true });
  await mkdir(join(home, 'run'), { recursive: true, mode: 0o700 });
  const settings = {
    remote: relayUrl, api_key: null, protocol: 'ws', quic_url: null,
    depth, tunnel_quic_url: null, tunnel_ibkr_host: null,
  };
  await writeFile(join(dir, 'settings.json'), JSON.stringify(settings, null, 2));
  return home;
}

export async function removeHome(home) {
  // The web process may still be finishing a write as the viewer exits.
  if (home) await rm(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// The viewer's environment: the private home, no session bus (so the
// credential store is absent rather than the user's), plain log lines.
export function viewerEnv(home) {
  const env = { ...process.env };
  for (const key of Object.keys(env)) if (key.startsWith('DBUS_')) delete env[key];
  return {
    ...env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-session-bus')}`,
    NO_AT_BRIDGE: '1',
    MESA_SHADER_CACHE_DISABLE: 'true',
    NO_COLOR: '1',
    GTK_A11Y: 'none',
  };
}

export async function probe(...args) {
  const { stdout } = await execFileAsync(PROBE(), args, { timeout: 10000 });
  return stdout;
}

// The top-level windows on the display: [{id, pid, width, height, title}].
export async function listWindows() {
  const out = await probe('list');
  return out.split('\n').filter(Boolean).map((line) => {
    const m = line.match(/^(0x[0-9a-f]+) (\d+) (\d+)x(\d+) (.*)$/);
    return m && { id: m[1], pid: Number(m[2]), width: Number(m[3]), height: Number(m[4]), title: m[5] };
  }).filter(Boolean);
}

// Saves a screenshot of the window and counts the pixels of each colour;
// `pixels` is a hash of the whole frame.
export async function screenshot(id, file, colours = []) {
  await mkdir(ARTIFACTS(), { recursive: true });
  const out = await probe('shot', id, file, ...colours);
  const counts = {};
  for (const line of out.split('\n').filter(Boolean)) {
    const [key, value] = line.split(' ');
    counts[key] = key === 'pixels' ? value : Number(value);
  }
  return counts;
}

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Processes whose parent is `pid` (the web process and its siblings).
export async function childPids(pid) {
  const pids = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) pids.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return pids;
}

export async function processName(pid) {
  return (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
}

// VmRSS, VmHWM and the proportional set size (shared pages divided among the
// processes that map them) of a process, in MB.
export async function memory(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const kb = (text, key) => Number((text.match(new RegExp(`${key}:\\s+(\\d+)`)) || [0, 0])[1]);
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  return { rss: kb(status, 'VmRSS') / 1024, peak: kb(status, 'VmHWM') / 1024, pss: kb(rollup, 'Pss') / 1024 };
}

// Context switches (voluntary and not) of each thread of a process: each
// voluntary one is a thread going to sleep, so their rate counts wake-ups.
// By thread id, with each thread's name.
export async function contextSwitches(pid) {
  const threads = {};
  for (const tid of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    try {
      const status = await readFile(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const name = (status.match(/^Name:\s+(.*)$/m) || [0, '?'])[1];
      let n = 0;
      for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) n += Number(m[1]);
      threads[tid] = { name, n };
    } catch { /* thread gone meanwhile */ }
  }
  return threads;
}

// Wake-ups between two readings of contextSwitches: the total, and by thread
// name (threads of one name added up). A thread that ended in between counts
// for nothing; one that started counts from its start.
export function switchesBetween(before, after) {
  let total = 0;
  const byName = {};
  for (const [tid, { name, n }] of Object.entries(after)) {
    const d = n - (before[tid] ? before[tid].n : 0);
    total += d;
    byName[name] = (byName[name] || 0) + d;
  }
  return { total, byName };
}

// CPU time (user + system) of a process, or of one of its threads when `tid`
// is given (the main thread's tid is the pid), in seconds.
export async function cpuSeconds(pid, tid = null) {
  const stat = await readFile(tid === null ? `/proc/${pid}/stat` : `/proc/${pid}/task/${tid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The pid of the running process whose command line holds every one of `parts`.
export async function findProcess(parts) {
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = (await readFile(`/proc/${entry}/cmdline`, 'utf8')).split('\0');
      if (parts.every((p) => cmdline.includes(p))) return Number(entry);
    } catch { /* gone meanwhile */ }
  }
  return null;
}
