// A minimal W3C WebDriver client for WebKitWebDriver: enough to open a
// session on the viewer, run scripts in its page and click its controls.
import { startProcess, stopProcess, waitFor } from './harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function startDriver(port, env) {
  const driver = startProcess(process.env.LADDERSCOPE_WEBDRIVER || 'WebKitWebDriver', [`--port=${port}`], { env });
  driver.base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver to answer', async () => {
    if (driver.exit) throw new Error(`WebKitWebDriver exited: ${driver.stderr}`);
    const res = await fetch(`${driver.base}/status`);
    return res.ok;
  }, { timeout: 10000, interval: 50 });
  return driver;
}

export const stopDriver = (driver) => stopProcess(driver);

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(60000),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`${method} ${path}: ${res.status} ${v.error || ''} ${v.message || ''}`);
  }
  return json.value;
}

export class Session {
  // Launches `binary` with `args` through the driver and attaches to its view.
  static async create(driver, binary, args) {
    const value = await call(driver.base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(driver.base, value.sessionId);
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  request(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Runs a function body in the page; `args` become `arguments`.
  execute(script, args = []) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // Runs a function body whose last argument is the callback to call with the result.
  executeAsync(script, args = []) {
    return this.request('POST', '/execute/async', { script, args });
  }

  async find(css) {
    const value = await this.request('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  async click(css) {
    const id = await this.find(css);
    await this.request('POST', `/element/${id}/click`, {});
  }

  async delete() {
    await call(this.base, 'DELETE', `/session/${this.id}`);
  }
}
