// The gateway client and the fake gateway checked against an independent
// TWS API client (@stoqey/ib from the npm registry):
//  - it connects to the fake gateway and receives depth rows, trades,
//    volume ticks and contract details, so the fake speaks the protocol as
//    a client outside this project reads it;
//  - for the same requests at the same server version, the viewer's client
//    sends the same messages, field for field.
// Both at the oldest server version the viewer accepts and at the newest it
// offers: the fake gateway speaks the version it is given, and the
// independent client follows whatever version the gateway answers with.
// Needs the built tools, named by LADDERSCOPE_FAKE_GATEWAY and
// LADDERSCOPE_GATEWAY_REQUESTS (scripts/test sets both).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { IBApi, EventName } from '@stoqey/ib';

const FAKE_GATEWAY = process.env.LADDERSCOPE_FAKE_GATEWAY;
const REQUESTS = process.env.LADDERSCOPE_GATEWAY_REQUESTS;
const skip = !FAKE_GATEWAY || !REQUESTS ? 'LADDERSCOPE_FAKE_GATEWAY / LADDERSCOPE_GATEWAY_REQUESTS not set' : false;

const SYMBOL = 'AAPL';
const CLIENT_ID = 7;
const CONTRACT = {
  conId: 0, symbol: SYMBOL, secType: 'STK', exchange: 'SMART', currency: 'USD', strike: 0, includeExpired: false,
};
// The messages both clients send: start API, the four requests, three cancels.
const COMPARED = new Set(['71', '10', '97', '1', '9', '11', '98', '2']);
// The viewer's accepted range (gateway/tws_protocol.hpp): smart depth came
// with 146. Between the two the depth request, the contract details request
// and their replies change layout, and 153 starts escaping the long name.
const SERVER_VERSIONS = [146, 176];

async function startGateway(recordFile, serverVersion) {
  const child = spawn(FAKE_GATEWAY, ['--listen-port', '0', '--depth-rate', '200', '--record', recordFile,
    '--server-version', String(serverVersion)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) {
    const m = /^listening .*:(\d+)$/.exec(line);
    if (m) return { child, port: Number(m[1]) };
  }
  throw new Error('the fake gateway did not start');
}

async function stopGateway(child) {
  child.kill('SIGTERM');
  const [code] = await once(child, 'exit');
  assert.equal(code, 0);
}

async function recorded(file) {
  const text = await readFile(file, 'utf8');
  return text.split('\n').filter(Boolean).map((line) => line.split('\t')[1])
    .filter((fields) => COMPARED.has(fields.split('|')[0]));
}

function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

for (const serverVersion of SERVER_VERSIONS) {
  test(`at server version ${serverVersion}, an independent client reads the fake gateway and sends what the viewer sends`,
    { skip }, async () => {
    const dir = await mkdtemp(join(tmpdir(), 'ladderscope-interop-'));
    try {
      // The independent client against the fake gateway.
      const theirsFile = join(dir, 'theirs.txt');
      const theirs = await startGateway(theirsFile, serverVersion);
      const api = new IBApi({ host: '127.0.0.1', port: theirs.port, clientId: CLIENT_ID });
      const seen = {};
      const got = (name) => new Promise((resolve) => { seen[name] = resolve; });
      const depth = got('depth');
      const trade = got('trade');
      const volume = got('volume');
      const details = got('details');
      const detailsEnd = got('detailsEnd');
      api.on(EventName.error, (err, code, reqId) => {
        if (reqId !== -1 && !(code >= 2100 && code < 2200)) seen.error?.(err);
      });
      api.on(EventName.updateMktDepthL2, (id, position, marketMaker, operation, side, price, size) => {
        if (id === 1 && marketMaker && price > 0 && size > 0) seen.depth({ position, marketMaker, operation, side, price, size });
      });
      api.on(EventName.tickByTickAllLast, (id, tickType, time, price, size, attribs, exchange) => {
        if (id === 2) seen.trade({ tickType, time, price, size, exchange });
      });
      api.on(EventName.tickString, (id, tickType, value) => {
        if (id === 3 && tickType === 48) seen.volume(value);
      });
      api.on(EventName.contractDetails, (id, d) => { if (id === 4) seen.details(d); });
      api.on(EventName.contractDetailsEnd, (id) => { if (id === 4) seen.detailsEnd(id); });
      const connected = new Promise((resolve) => api.once(EventName.nextValidId, resolve));
      api.connect();
      await within(5000, 'nextValidId', connected);
      assert.equal(api.serverVersion, serverVersion);
      api.reqMktDepth(1, CONTRACT, 10, true, []);
      api.reqTickByTickData(2, CONTRACT, 'AllLast', 0, false);
      // RT Volume, the auction values and the shortable level (gateway/market_ticks.hpp).
      api.reqMktData(3, CONTRACT, '233,225,236', false, false);
      api.reqContractDetails(4, CONTRACT);

      const row = await within(5000, 'depth row', depth);
      assert.ok(row.operation === 0 || row.operation === 1);
      assert.ok(row.side === 0 || row.side === 1);
      const t = await within(5000, 'trade', trade);
      assert.equal(t.tickType, 2);
      assert.ok(t.price > 0 && t.size > 0 && t.exchange);
      assert.ok(Number(t.time) > 1_700_000_000);
      assert.equal((await within(5000, 'RT Volume tick', volume)).split(';').length, 6);
      const d = await within(5000, 'contract details', details);
      assert.equal(d.contract.symbol, SYMBOL);
      assert.equal(d.longName, `${SYMBOL} D\u00e9mo Holdings Inc`);
      assert.equal(d.industry, 'Technology');
      assert.equal(d.category, 'Software');
      assert.equal(d.minSize, serverVersion >= 164 ? 1 : undefined);  // the size rules came with 164
      await within(5000, 'contract details end', detailsEnd);

      api.cancelMktDepth(1, true);
      api.cancelTickByTickData(2);
      api.cancelMktData(3);
      await new Promise((resolve) => setTimeout(resolve, 200));
      api.disconnect();
      await stopGateway(theirs.child);

      // The viewer's client, the same requests, the same server version.
      const oursFile = join(dir, 'ours.txt');
      const ours = await startGateway(oursFile, serverVersion);
      const probe = spawn(REQUESTS, ['--port', String(ours.port), '--symbol', SYMBOL, '--client-id', String(CLIENT_ID)],
        { stdio: 'inherit' });
      const [probeCode] = await once(probe, 'exit');
      assert.equal(probeCode, 0);
      await stopGateway(ours.child);

      const theirMessages = await recorded(theirsFile);
      const ourMessages = await recorded(oursFile);
      assert.equal(theirMessages.length, 8, theirMessages.join('\n'));
      assert.deepEqual(ourMessages, theirMessages);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
}
