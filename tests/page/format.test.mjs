// The page's formatters and labels, under node without a browser: each
// function against a table of values the core sends, and of malformed ones
// a payload may carry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  asText, companyText, exchangeCode, fillPullTexts, fmtCompact, fmtCount, fmtPrice, fmtSigned, fmtVolume,
  healthDetails, healthSummary, isNumber, levelLiquidity, levelPairs, levelPrice, liquidityWindow, pairSize,
  parsePort, protocolLabel, rowLiquidity, tradedVolume, venueShareText, haltText, auctionTexts,
  linkState, faultHint, faultSummary,
} from '../../page/format.js';

// Runs `fn` on each case's input (an argument list) and compares with its output.
function table(fn, cases) {
  for (const [args, expected] of cases) {
    assert.deepEqual(fn(...args), expected, `${fn.name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  }
}

test('numbers: only finite numbers count, texts of nothing are empty', () => {
  table(isNumber, [
    [[0], true], [[-1.5], true], [[NaN], false], [[Infinity], false], [[-Infinity], false],
    [['1'], false], [[null], false], [[undefined], false], [[true], false],
  ]);
  table(asText, [
    [[null], ''], [[undefined], ''], [[0], '0'], [[false], 'false'], [['x'], 'x'], [[12.5], '12.5'],
  ]);
});

test('prices, volumes, signed values and counts', () => {
  table(fmtPrice, [
    [[12.3], '12.30'], [[1], '1.00'], [[2.456], '2.46'], [[1234.5], '1234.50'],
    // Below a dollar, four decimals.
    [[0.9999], '0.9999'], [[0.5], '0.5000'], [[0.01], '0.0100'], [[0], '0.0000'], [[-0.02], '-0.0200'],
  ]);
  table(fmtVolume, [
    [[0], '0'], [[999], '999'], [[1000], '1K'], [[1499], '1K'], [[1500], '2K'], [[250000], '250K'],
    [[1000000], '1.0M'], [[4823117], '4.8M'], [[123456789], '123.5M'],
  ]);
  table(fmtSigned, [
    [[0, 1], '+0.0'], [[3.44, 1], '+3.4'], [[-0.7, 1], '-0.7'], [[-1.42, 2], '-1.42'], [[1, 2], '+1.00'],
  ]);
  table(fmtCount, [
    [[0], '0'], [[999], '999'], [[1234], '1,234'], [[1234.5], '1,235'], [[18342001], '18,342,001'],
    [[null], '0'], [[undefined], '0'], [['12'], '0'], [[NaN], '0'], [[Infinity], '0'],
  ]);
});

test('labels: protocol names and the company line', () => {
  table(protocolLabel, [
    [['quic'], 'QUIC'], [['quic-tunnel'], 'Tunnel'], [['direct'], 'Direct'], [['ws'], 'WebSocket'],
    // Anything the page does not know is the relay's WebSocket, as before QUIC existed.
    [[null], 'WebSocket'], [[''], 'WebSocket'], [['QUIC'], 'WebSocket'],
  ]);
  table(companyText, [
    [[{ long_name: 'American Battery Technology', industry: 'Materials', category: 'Metals' }],
      'American Battery Technology | Materials / Metals'],
    [[{ long_name: 'ABAT Inc', industry: '', category: '' }], 'ABAT Inc'],
    [[{ long_name: 'ABAT Inc', industry: 'Materials', category: '' }], 'ABAT Inc | Materials / '],
    [[{ long_name: 'ABAT Inc', industry: '', category: 'Metals' }], 'ABAT Inc |  / Metals'],
    [[{ long_name: null, industry: null, category: null }], ''],
    [[{}], ''],
  ]);
});

test('ladder cells: exchange codes, sizes, pairs and prices of a level', () => {
  table(exchangeCode, [
    [[['NSDQ', 300]], 'NSDQ'],
    // A quote without a venue is level 1.
    [[['', 300]], 'L1'], [[[null, 300]], 'L1'],
    [[undefined], ''],
  ]);
  table(pairSize, [[[['NSDQ', 300]], '300'], [[['NSDQ', null]], ''], [[undefined], '']]);
  table(levelPairs, [
    [[{ price: 1, total_size: 3, exchanges: [['Q', 1], ['P', 2]] }], [['Q', 1], ['P', 2]]],
    [[{ price: 1, total_size: 0, exchanges: 'Q' }], []],
    [[{ price: 1 }], []],
    [[null], []],
  ]);
  table(levelPrice, [
    [[{ price: 12.3, total_size: 0, exchanges: [] }], '12.30'],
    [[{ price: 0.5, total_size: 0, exchanges: [] }], '0.5000'],
    [[{ price: '12.3', total_size: 0, exchanges: [] }], ''],
    [[{ price: null }], ''],
    [[null], ''],
  ]);
});

test('compact share counts: at most four characters from 0 to 999 billion', () => {
  table(fmtCompact, [
    [[0], '0'], [[1], '1'], [[999], '999'], [[999.4], '999'], [[12.6], '13'],
    [[999.5], '1.0K'], [[1000], '1.0K'], [[1234], '1.2K'], [[9949], '9.9K'],
    // Where one decimal would round up to ten units, none is shown.
    [[9950], '10K'], [[12345], '12K'], [[999499], '999K'],
    [[999500], '1.0M'], [[4823117], '4.8M'], [[9999999], '10M'], [[123456789], '123M'],
    [[999500000], '1.0B'], [[12345678901], '12B'],
    // Nothing for what is not a share count.
    [[-1], ''], [[NaN], ''], [[Infinity], ''], [['12'], ''], [[null], ''], [[undefined], ''],
  ]);
  // The columns' widths are fixed for four characters: every magnitude fits.
  for (let n = 1; n < 999e9; n = Math.ceil(n * 1.37)) {
    for (const m of [n, n - 1, n + 0.5]) assert.ok(fmtCompact(m).length <= 4, `${m} -> ${fmtCompact(m)}`);
  }
});

test('liquidity figures are matched to a ladder level by price and to a sub-row by market maker', () => {
  table(liquidityWindow, [
    [['10s'], '10s'], [['60s'], '60s'], [['session'], 'session'],
    [['30s'], '60s'], [['SESSION'], '60s'], [[''], '60s'], [[null], '60s'], [[60], '60s'],
  ]);
  const ladder = { price: 10, total_size: 500, exchanges: [['NSDQ', 300], ['', 200]] };
  const liq = { price: 10, traded: 1200, rows: [{ mm: 'NSDQ', added: 1, filled: 300, pulled: 0 },
    { mm: '', added: 1, filled: 0, pulled: 150 }] };
  table(levelLiquidity, [
    [[ladder, liq], liq],
    [[ladder, { ...liq, price: 10.01 }], null],
    [[ladder, { ...liq, price: '10' }], null],
    [[{ ...ladder, price: null }, liq], null],
    [[null, liq], null], [[undefined, liq], null],
    [[ladder, undefined], null], [[ladder, 'x'], null], [[ladder, null], null],
  ]);
  table(rowLiquidity, [
    [[ladder, liq, 0], liq.rows[0]],
    // A quote without a venue matches a row of the empty code, not "L1".
    [[ladder, liq, 1], liq.rows[1]],
    [[ladder, { ...liq, rows: [liq.rows[1], liq.rows[0]] }, 0], null],
    [[ladder, { ...liq, rows: [{ ...liq.rows[0], mm: 'L1' }, { ...liq.rows[1], mm: 'L1' }] }, 1], null],
    // Beyond the ladder's pairs, or the event's rows, or malformed rows.
    [[ladder, liq, 2], null],
    [[ladder, { ...liq, rows: [liq.rows[0]] }, 1], null],
    [[ladder, { ...liq, rows: 'NSDQ' }, 0], null],
    [[ladder, { ...liq, rows: [null, 7] }, 1], null],
    [[ladder, null, 0], null],
    [[null, liq, 0], null],
  ]);
  table(tradedVolume, [
    [[liq], 1200], [[{ ...liq, traded: 0 }], 0], [[{ ...liq, traded: -5 }], 0],
    [[{ ...liq, traded: '1200' }], 0], [[null], 0],
  ]);
  table(fillPullTexts, [
    [[{ mm: 'Q', added: 0, filled: 300, pulled: 1500 }], ['300', '1.5K']],
    [[{ mm: 'Q', added: 0, filled: 300, pulled: 0 }], ['300', '0']],
    [[{ mm: 'Q', added: 0, filled: 0, pulled: 9999999 }], ['0', '10M']],
    // Nothing filled or pulled: nothing to show.
    [[{ mm: 'Q', added: 500, filled: 0, pulled: 0 }], ['', '']],
    [[{ mm: 'Q', added: 0, filled: '300', pulled: 0 }], ['', '']],
    [[{ mm: 'Q', added: 0, filled: 300 }], ['', '']],
    [[null], ['', '']],
  ]);
});

// A report of a healthy session; fields given replace its own.
const health = (fields = {}) => ({
  protocol: 'ws', link: 'up', messages_per_sec: 1234, depth_messages_per_sec: 1100, applied_per_sec: 1230,
  depth_applied_per_sec: 1098, messages: 18342, applied: 18340, gaps: 0, missed: 0, undecodable: 0,
  reconnects: 0, datagrams_dropped: 0, idle_ms: 0, final: false, ...fields,
});

test('the share of print volume on venues the book shows: none before a print, clamped to 0..100 %', () => {
  table(venueShareText, [
    [[0, 0], ''],
    [[undefined, undefined], ''],
    [[null, 5], ''],
    [[1000, 0], 'Session: 0 % of print volume (0 of 1.0K) on venues the book shows'],
    [[12500, 10000], 'Session: 80 % of print volume (10K of 13K) on venues the book shows'],
    [[1000, 1000], 'Session: 100 % of print volume (1.0K of 1.0K) on venues the book shows'],
    [[1000, 5000], 'Session: 100 % of print volume (1.0K of 1.0K) on venues the book shows'],
    [[1000, -5], 'Session: 0 % of print volume (0 of 1.0K) on venues the book shows'],
  ]);
});

test('market state: the halt badge with its kind, the auction price and the imbalance as side and size', () => {
  table(haltText, [
    [[{ halted: true, halt_kind: 'volatility' }], 'HALTED \u00b7 volatility'],
    [[{ halted: true, halt_kind: 'regulatory' }], 'HALTED \u00b7 regulatory'],
    [[{ halted: true, halt_kind: null }], 'HALTED'],
    [[{ halted: true, halt_kind: '<b>x</b>' }], 'HALTED'],
    [[{ halted: false, halt_kind: 'volatility' }], ''],
    [[{ halted: null }], ''],
    [[{ halted: 'yes' }], ''],
  ]);
  table(auctionTexts, [
    [[{ auction_price: null, auction_imbalance: null }], null],
    [[{}], null],
    [[{ auction_price: 10.07, auction_imbalance: 30000 }], { price: '10.07', imbalance: 'Buy 30K', side: 'buy' }],
    [[{ auction_price: 10.07, auction_imbalance: -1250 }], { price: '10.07', imbalance: 'Sell 1.3K', side: 'sell' }],
    [[{ auction_price: 10.07, auction_imbalance: null }], { price: '10.07', imbalance: '--', side: '' }],
    [[{ auction_price: -1, auction_imbalance: 0 }], { price: '--', imbalance: '0', side: '' }],
    [[{ auction_price: 0, auction_imbalance: null }], null],
    [[{ auction_price: 'x', auction_imbalance: NaN }], null],
  ]);
});

test('the feed-health summary names gaps, bad and dropped messages only when there are any', () => {
  table(healthSummary, [
    [[health()], '1,234 msg/s \u00b7 gaps 0 \u00b7 reconnects 0'],
    [[health({ gaps: 2, missed: 17, reconnects: 1 })], '1,234 msg/s \u00b7 gaps 2 (17 missed) \u00b7 reconnects 1'],
    [[health({ undecodable: 3 })], '1,234 msg/s \u00b7 gaps 0 \u00b7 reconnects 0 \u00b7 bad 3'],
    [[health({ datagrams_dropped: 4500 })], '1,234 msg/s \u00b7 gaps 0 \u00b7 reconnects 0 \u00b7 dropped 4,500'],
    [[health({ messages_per_sec: 0, gaps: 1, missed: 1, undecodable: 1, datagrams_dropped: 1, reconnects: 2 })],
      '0 msg/s \u00b7 gaps 1 (1 missed) \u00b7 reconnects 2 \u00b7 bad 1 \u00b7 dropped 1'],
    // A report without its figures reads as zeros rather than "undefined".
    [[{}], '0 msg/s \u00b7 gaps 0 \u00b7 reconnects 0'],
  ]);
  assert.equal(healthDetails(health({ protocol: 'quic', gaps: 2, missed: 17, undecodable: 1, reconnects: 3,
    datagrams_dropped: 5 })),
  'Feed quic, link up\n' +
    'received 1,234/s (depth 1,100/s), applied 1,230/s (depth 1,098/s)\n' +
    'gaps 2, missed 17, undecodable 1, reconnects 3, datagrams dropped 5');
  assert.equal(healthDetails({}), 'Feed , link \nreceived 0/s (depth 0/s), applied 0/s (depth 0/s)\n' +
    'gaps 0, missed 0, undecodable 0, reconnects 0, datagrams dropped 0');
});

test('the gateway port: empty is the default, a whole number 1..65535 is itself, anything else is refused', () => {
  table(parsePort, [
    [[''], 0], [['   '], 0], [['4001'], 4001], [['\t7497\n'], 7497], [['1'], 1], [['65535'], 65535],
    [['0004001'], 4001],
    [['0'], null], [['65536'], null], [['+4001'], null], [['-1'], null], [['4001.0'], null], [['4e3'], null],
    [['0x10'], null], [['40 01'], null], [['\u0664\u0660\u0660\u0661'], null], [['99999999999999999999'], null],
  ]);
});

test('the feed\'s one state: green only when up, heard and fresh; a failure, a replay and a notice win', () => {
  const f = (fields) => ({ session: true, replay: false, link: 'up', heard: true, idleMs: 0, reason: null, ...fields });
  const lost = { kind: 'timed_out', target: 'quic://r:4433', text: 'handshake timeout', code: 0 };
  table(linkState, [
    [[f({ session: false })], 'disconnected'],
    [[f({ session: false, reason: lost })], 'failed'],
    [[f({ link: null, heard: false })], 'connecting'],
    [[f({ link: 'connecting', heard: false, idleMs: 9000 })], 'connecting'],
    [[f({ link: 'up', heard: false, idleMs: 9000 })], 'connecting'],
    [[f({ link: null, heard: true })], 'up'],
    [[f({ idleMs: 1999 })], 'up'],
    [[f({ idleMs: 2000 })], 'stale'],
    [[f({ reason: { ...lost, kind: 'notice' } })], 'stale'],
    [[f({ link: 'reconnecting', reason: lost, idleMs: 50000 })], 'reconnecting'],
    [[f({ link: 'failed', reason: { ...lost, kind: 'auth_refused' } })], 'failed'],
    [[f({ replay: true, link: 'connecting', heard: false, idleMs: 9000 })], 'replaying'],
  ]);
});

test('a fault reads what happened, then what was tried, with one hint for the transport', () => {
  const r = (kind, fields = {}) => ({ kind, target: 'h:1', text: 'the text', code: 0, ...fields });
  table(faultSummary, [
    [[r('timed_out'), 'quic'], 'handshake time-out \u00b7 h:1'],
    [[r('timed_out'), 'ws'], 'no answer (time-out) \u00b7 h:1'],
    [[r('refused'), 'direct'], 'connection refused \u00b7 h:1'],
    [[r('gateway_error', { code: 502 }), 'direct'], 'gateway error 502 \u00b7 h:1'],
    [[r('auth_refused', { target: '' }), 'quic'], 'API key refused'],
    [[r('other', { text: '<b>x</b>' }), 'ws'], '<b>x</b> \u00b7 h:1'],
  ]);
  assert.match(faultHint(r('timed_out'), 'quic'), /UDP/);
  assert.match(faultHint(r('refused'), 'direct'), /Enable ActiveX and Socket Clients/);
  assert.match(faultHint(r('refused'), 'quic-tunnel'), /Enable ActiveX and Socket Clients/);
  assert.doesNotMatch(faultHint(r('refused'), 'ws'), /ActiveX/);
  assert.match(faultHint(r('gateway_error', { code: 502 }), 'direct'), /cannot reach TWS/);
  assert.equal(faultHint(r('other'), 'ws'), '');
});
