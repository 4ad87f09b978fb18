// Formatters and labels: pure functions of the values the core sends, no DOM,
// no state. Everything here is also run under node by the page tests.

/** @typedef {import('./core.js').ExchangePair} ExchangePair */
/** @typedef {import('./core.js').DepthLevel} DepthLevel */
/** @typedef {import('./core.js').CompanyInfo} CompanyInfo */
/** @typedef {import('./core.js').FeedHealth} FeedHealth */
/** @typedef {import('./core.js').FeedReason} FeedReason */
/** @typedef {import('./core.js').LiquidityLevel} LiquidityLevel */
/** @typedef {import('./core.js').LiquidityRow} LiquidityRow */
/** @typedef {import('./core.js').LiquidityWindow} LiquidityWindow */

/**
 * A finite number (not NaN, not an infinity, not a numeric string).
 * @param {unknown} v
 * @returns {v is number}
 */
export function isNumber(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

/**
 * A value as text; null and undefined are the empty text.
 * @param {unknown} v
 * @returns {string}
 */
export function asText(v) {
  return v === null || v === undefined ? '' : String(v);
}

/**
 * A price: two decimals from one dollar up, four below.
 * @param {number} p
 * @returns {string}
 */
export function fmtPrice(p) {
  return p >= 1 ? p.toFixed(2) : p.toFixed(4);
}

/**
 * A share volume, shortened to thousands (K) or millions (M).
 * @param {number} v
 * @returns {string}
 */
export function fmtVolume(v) {
  if (v >= 1000000) return (v / 1000000).toFixed(1) + 'M';
  if (v >= 1000) return (v / 1000).toFixed(0) + 'K';
  return v.toFixed(0);
}

/**
 * A number with its sign always shown ("+0.0" for zero).
 * @param {number} v
 * @param {number} decimals
 * @returns {string}
 */
export function fmtSigned(v, decimals) {
  return (v >= 0 ? '+' : '') + v.toFixed(decimals);
}

/**
 * A whole count with thousands separators; anything but a number counts as 0.
 * @param {unknown} n
 * @returns {string}
 */
export function fmtCount(n) {
  return isNumber(n) ? Math.round(n).toLocaleString('en-US') : '0';
}

/**
 * The status line's name of a session's protocol.
 * @param {unknown} protocol
 * @returns {string}
 */
export function protocolLabel(protocol) {
  if (protocol === 'quic') return 'QUIC';
  if (protocol === 'quic-tunnel') return 'Tunnel';
  if (protocol === 'direct') return 'Direct';
  if (protocol === 'replay') return 'Replay';
  return 'WebSocket';
}

/**
 * The footer's replay mark: the recording's local time of day, the speed
 * ("max" for as fast as possible) and whether it is paused or at its end.
 * @param {{position_ms: number, wall_start_ms: number, speed_percent: number, paused: boolean, ended: boolean}} s
 * @returns {string}
 */
export function replayText(s) {
  const t = new Date(s.wall_start_ms + s.position_ms);
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  const clock = `${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
  const speed = s.speed_percent === 0 ? 'max' : `${s.speed_percent / 100}x`;
  const state = s.ended ? ' \u00B7 end' : s.paused ? ' \u00B7 paused' : '';
  return `REPLAY ${clock} \u00B7 ${speed}${state}`;
}

/**
 * The company line: the name, then " | industry / category" when either is known.
 * @param {Partial<CompanyInfo>} info
 * @returns {string}
 */
export function companyText(info) {
  let text = asText(info.long_name);
  const industry = asText(info.industry);
  const category = asText(info.category);
  if (industry || category) text += ' | ' + industry + ' / ' + category;
  return text;
}

// ---- ladder cells -----------------------------------------------------------

/**
 * The exchange column of a sub-row: the pair's code, "L1" for a pair without
 * one, nothing without a pair.
 * @param {ExchangePair | undefined} pair
 * @returns {string}
 */
export function exchangeCode(pair) {
  if (!pair) return '';
  const code = asText(pair[0]);
  return code === '' ? 'L1' : code;
}

/**
 * The size column of a sub-row.
 * @param {ExchangePair | undefined} pair
 * @returns {string}
 */
export function pairSize(pair) {
  return pair ? asText(pair[1]) : '';
}

/**
 * A level's (exchange, size) pairs; none for a missing or malformed level.
 * @param {DepthLevel | null} level
 * @returns {ExchangePair[]}
 */
export function levelPairs(level) {
  return level && Array.isArray(level.exchanges) ? level.exchanges : [];
}

/**
 * A level's price as shown on its first sub-row.
 * @param {DepthLevel | null} level
 * @returns {string}
 */
export function levelPrice(level) {
  return level && isNumber(level.price) ? fmtPrice(level.price) : '';
}

// ---- liquidity columns ----------------------------------------------------------

/**
 * A share count in at most four characters: whole up to 999, then one
 * decimal below ten units and none from ten (1.2K, 12K, 999K, 1.0M, 10M);
 * nothing for a negative or non-number.
 * @param {unknown} v
 * @returns {string}
 */
export function fmtCompact(v) {
  if (!isNumber(v) || v < 0) return '';
  const n = Math.round(v);
  if (n < 1000) return String(n);
  for (const [unit, suffix] of /** @type {const} */ ([[1e3, 'K'], [1e6, 'M'], [1e9, 'B']])) {
    if (n < unit * 9.95) return (n / unit).toFixed(1) + suffix;
    if (n < unit * 999.5) return Math.round(n / unit) + suffix;
  }
  return Math.round(n / 1e9) + 'B';
}

const LIQUIDITY_WINDOWS = ['10s', '60s', 'session'];

/**
 * A saved liquidity window as the page uses it: one it offers, else "60s".
 * @param {unknown} v
 * @returns {LiquidityWindow}
 */
export function liquidityWindow(v) {
  return typeof v === 'string' && LIQUIDITY_WINDOWS.includes(v) ? /** @type {LiquidityWindow} */ (v) : '60s';
}

/**
 * The liquidity of a ladder level: the payload's level at the same place when
 * it is of the same price, else null (an event that no longer fits the rows).
 * @param {DepthLevel | null | undefined} level
 * @param {unknown} liq
 * @returns {LiquidityLevel | null}
 */
export function levelLiquidity(level, liq) {
  if (!level || !isNumber(level.price) || !liq || typeof liq !== 'object') return null;
  const l = /** @type {Partial<LiquidityLevel>} */ (liq);
  return isNumber(l.price) && Math.abs(l.price - level.price) < 1e-9 ? /** @type {LiquidityLevel} */ (l) : null;
}

/**
 * The liquidity of sub-row `sub` of a level: the matched level's row at the
 * same place when it is of the same market maker as the ladder's pair there.
 * @param {DepthLevel | null | undefined} level
 * @param {LiquidityLevel | null} liq  as levelLiquidity matched it
 * @param {number} sub
 * @returns {LiquidityRow | null}
 */
export function rowLiquidity(level, liq, sub) {
  const pair = levelPairs(level || null)[sub];
  if (!pair || !liq || !Array.isArray(liq.rows)) return null;
  const row = /** @type {unknown} */ (liq.rows[sub]);
  if (!row || typeof row !== 'object') return null;
  const r = /** @type {Partial<LiquidityRow>} */ (row);
  return asText(r.mm) === asText(pair[0]) ? /** @type {LiquidityRow} */ (r) : null;
}

/**
 * A level's traded volume; 0 for none or a malformed figure.
 * @param {LiquidityLevel | null} liq
 * @returns {number}
 */
export function tradedVolume(liq) {
  return liq && isNumber(liq.traded) && liq.traded > 0 ? liq.traded : 0;
}

/**
 * The filled and pulled figures of a sub-row; both empty for a row without
 * either (or a malformed one).
 * @param {LiquidityRow | null} row
 * @returns {[string, string]}
 */
export function fillPullTexts(row) {
  if (!row || !isNumber(row.filled) || !isNumber(row.pulled)) return ['', ''];
  if (row.filled <= 0 && row.pulled <= 0) return ['', ''];
  return [fmtCompact(Math.max(0, row.filled)), fmtCompact(Math.max(0, row.pulled))];
}

/**
 * The tooltip line on the share of the session's print volume whose venue
 * the book shows; empty before the first print. A feed whose prints name
 * venues the rows do not shows a small share here rather than silently
 * counting everything off-venue.
 * @param {unknown} printVolume
 * @param {unknown} venueVolume
 */
export function venueShareText(printVolume, venueVolume) {
  if (!isNumber(printVolume) || printVolume <= 0 || !isNumber(venueVolume)) return '';
  const venue = Math.min(Math.max(venueVolume, 0), printVolume);
  const share = Math.round((100 * venue) / printVolume);
  return 'Session: ' + share + ' % of print volume (' + fmtCompact(venue) + ' of ' + fmtCompact(printVolume) +
    ') on venues the book shows';
}

// ---- market state -------------------------------------------------------------

/**
 * The halt badge's text: "HALTED", with the kind when TWS gives it; empty
 * when trading (or not known).
 * @param {{ halted?: unknown, halt_kind?: unknown }} s
 */
export function haltText(s) {
  if (s.halted !== true) return '';
  return s.halt_kind === 'volatility' ? 'HALTED \u00b7 volatility'
    : s.halt_kind === 'regulatory' ? 'HALTED \u00b7 regulatory' : 'HALTED';
}

/**
 * The auction figures of the statistics bar, or null without any: the
 * indicative price, and the imbalance as its side and size ("Buy 30.0K").
 * @param {{ auction_price?: unknown, auction_imbalance?: unknown }} s
 * @returns {{ price: string, imbalance: string, side: 'buy' | 'sell' | '' } | null}
 */
export function auctionTexts(s) {
  const price = isNumber(s.auction_price) && s.auction_price > 0 ? s.auction_price : null;
  const imbalance = isNumber(s.auction_imbalance) ? s.auction_imbalance : null;
  if (price === null && imbalance === null) return null;
  const side = imbalance === null || imbalance === 0 ? '' : imbalance > 0 ? 'buy' : 'sell';
  const size = imbalance === null ? '--'
    : side === '' ? '0' : (side === 'buy' ? 'Buy ' : 'Sell ') + fmtCompact(Math.abs(imbalance));
  return { price: price === null ? '--' : fmtPrice(price), imbalance: size, side };
}

// ---- feed health --------------------------------------------------------------

/**
 * The footer's one-line health summary; gaps, bad and dropped counts only when
 * there are any.
 * @param {Partial<FeedHealth>} h
 * @returns {string}
 */
export function healthSummary(h) {
  let text = fmtCount(h.messages_per_sec) + ' msg/s \u00b7 gaps ' + fmtCount(h.gaps);
  if (Number(h.gaps) > 0) text += ' (' + fmtCount(h.missed) + ' missed)';
  text += ' \u00b7 reconnects ' + fmtCount(h.reconnects);
  if (Number(h.undecodable) > 0) text += ' \u00b7 bad ' + fmtCount(h.undecodable);
  if (Number(h.datagrams_dropped) > 0) text += ' \u00b7 dropped ' + fmtCount(h.datagrams_dropped);
  return text;
}

/**
 * The health segment's tooltip: every figure of the report.
 * @param {Partial<FeedHealth>} h
 * @returns {string}
 */
export function healthDetails(h) {
  return 'Feed ' + asText(h.protocol) + ', link ' + asText(h.link) + '\n' +
    'received ' + fmtCount(h.messages_per_sec) + '/s (depth ' + fmtCount(h.depth_messages_per_sec) + '/s), ' +
    'applied ' + fmtCount(h.applied_per_sec) + '/s (depth ' + fmtCount(h.depth_applied_per_sec) + '/s)\n' +
    'gaps ' + fmtCount(h.gaps) + ', missed ' + fmtCount(h.missed) + ', undecodable ' + fmtCount(h.undecodable) +
    ', reconnects ' + fmtCount(h.reconnects) + ', datagrams dropped ' + fmtCount(h.datagrams_dropped);
}

// ---- settings -------------------------------------------------------------------

/**
 * The gateway port as typed: 0 for an empty field (the core's default), the
 * number for 1..65535, null for anything else.
 * @param {string} text
 * @returns {number | null}
 */
export function parsePort(text) {
  const t = text.trim();
  if (t === '') return 0;
  if (!/^[0-9]+$/.test(t)) return null;
  const port = Number(t);
  return port >= 1 && port <= 65535 ? port : null;
}

// ---- link state -------------------------------------------------------------------

/**
 * Where the feed stands, as the toolbar and the ladder show it.
 * @typedef {'disconnected' | 'connecting' | 'up' | 'stale' | 'reconnecting' | 'failed' | 'replaying'} LinkState
 */

/**
 * The one state of the feed, from what the page knows of it.
 * @param {{ session: boolean, replay: boolean, link: string | null, heard: boolean, idleMs: number,
 *   reason: FeedReason | null }} f
 *   session: a session runs; link: the last report's link (null before the
 *   first); heard: a message came in this session; reason: the last
 *   report's (or, without a session, the failed start's)
 * @returns {LinkState}
 */
export function linkState(f) {
  if (!f.session) return f.reason ? 'failed' : 'disconnected';
  if (f.replay) return 'replaying';
  if (f.link === 'failed') return 'failed';
  if (f.link === 'reconnecting') return 'reconnecting';
  // The source's own word that no data comes (a TWS farm broken) holds
  // whether or not a message came before it.
  if (f.reason && f.reason.kind === 'notice') return 'stale';
  // Messages coming are the link's own word that it is up.
  if (!f.heard) return 'connecting';
  return f.idleMs >= 2000 ? 'stale' : 'up';
}

/**
 * What happened, in a few words: "connection refused", "gateway error 502".
 * @param {FeedReason} r
 * @param {string | null} protocol
 * @returns {string}
 */
export function faultLabel(r, protocol) {
  switch (r.kind) {
    case 'refused': return 'connection refused';
    case 'unreachable': return 'host not reachable';
    case 'timed_out': return protocol === 'quic' ? 'handshake time-out' : 'no answer (time-out)';
    case 'tls': return 'TLS failed';
    case 'auth_refused': return 'API key refused';
    case 'gateway_error': return 'gateway error ' + fmtCount(r.code);
    case 'lost': return 'connection lost';
    case 'notice': return asText(r.text);
    case 'bad_setting': return protocol === 'replay' ? 'cannot be played' : 'setting cannot work';
    default: return asText(r.text) || 'failed';
  }
}

/**
 * The status line's account of a fault: what happened, then what was tried.
 * @param {FeedReason} r
 * @param {string | null} protocol
 * @returns {string}
 */
export function faultSummary(r, protocol) {
  const label = faultLabel(r, protocol);
  const target = asText(r.target);
  return target ? label + ' \u00b7 ' + target : label;
}

/**
 * One thing the trader can do about a fault; empty when there is nothing.
 * @param {FeedReason} r
 * @param {string | null} protocol
 * @returns {string}
 */
export function faultHint(r, protocol) {
  const gateway = protocol === 'direct' || protocol === 'quic-tunnel';
  switch (r.kind) {
    case 'timed_out':
      if (protocol === 'quic') {
        return 'A firewall may drop UDP to the relay\u2019s port: have UDP let through, or choose WebSocket in the settings (Ctrl+,).';
      }
      return gateway ? 'Check that TWS / IB Gateway is running and logged in.' : 'Check the URL and your network.';
    case 'refused':
      if (gateway) {
        return 'In TWS / IB Gateway turn on \u201cEnable ActiveX and Socket Clients\u201d (Configure > API > Settings) ' +
          'and check the port: 7496 / 7497 TWS live / paper, 4001 / 4002 IB Gateway live / paper.';
      }
      return 'Nothing listens there: check the URL and port in the settings (Ctrl+,).';
    case 'unreachable': return 'Check the host name in the settings (Ctrl+,) and your network.';
    case 'tls':
      return 'The relay\u2019s certificate does not match its address or is not trusted: check the host name; ' +
        'a private CA can be named with SSL_CERT_FILE.';
    case 'auth_refused': return 'Check the API key in the settings (Ctrl+,).';
    case 'gateway_error':
      return r.code === 502 ? 'The gateway cannot reach TWS: check that TWS is running and logged in.'
        : 'See the gateway\u2019s message above.';
    case 'lost': return 'The viewer tries again by itself.';
    case 'bad_setting':
      return protocol === 'replay' ? 'Choose a recording (.lsrec) made with Rec or --record.'
        : 'Correct it in the settings (Ctrl+,).';
    default: return '';
  }
}

/**
 * The status line, the dot's class and the button's label of a state.
 * @param {LinkState} state
 * @param {{ session: boolean, protocol: string | null, reason: FeedReason | null, attempts: number, idleMs: number }} f
 * @returns {{ status: string, dot: LinkState | 'connected', button: string, isError: boolean }}
 */
export function linkView(state, f) {
  const label = protocolLabel(f.protocol);
  const reason = f.reason;
  switch (state) {
    case 'up': return { status: label, dot: 'connected', button: 'Disconnect', isError: false };
    case 'connecting':
      return { status: label + ' \u00b7 connecting\u2026', dot: 'connecting', button: 'Disconnect', isError: false };
    case 'stale': {
      // A notice says why itself; a silence says for how long.
      const why = reason && reason.kind === 'notice' ? ': ' + asText(reason.text)
        : ' ' + Math.floor(f.idleMs / 1000) + 's';
      return { status: label + ' \u00b7 stale' + why, dot: 'stale', button: 'Disconnect', isError: false };
    }
    case 'reconnecting': {
      const what = reason ? ': ' + faultSummary(reason, f.protocol) : '';
      return { status: 'Reconnecting (attempt ' + fmtCount(f.attempts) + ')' + what, dot: 'reconnecting',
        button: 'Disconnect', isError: false };
    }
    case 'failed':
      return { status: 'Error: ' + (reason ? faultSummary(reason, f.protocol) : 'failed'), dot: 'failed',
        button: f.session ? 'Disconnect' : 'Connect', isError: true };
    case 'replaying': return { status: protocolLabel('replay'), dot: 'replaying', button: 'Stop replay', isError: false };
    default: return { status: 'Disconnected', dot: 'disconnected', button: 'Connect', isError: false };
  }
}

// ---- keys -------------------------------------------------------------------------

/**
 * Every key the page knows, as the shortcuts overlay (? or F1) lists them;
 * the README's table is the same.
 * @type {ReadonlyArray<{ keys: string, where: string, action: string }>}
 */
export const SHORTCUTS = Object.freeze([
  { keys: 'Enter', where: 'symbol field', action: 'connect to the symbol' },
  { keys: '+ or =', where: 'outside the text fields', action: 'one more level of depth' },
  { keys: '-', where: 'outside the text fields', action: 'one level of depth less' },
  { keys: 'Ctrl+Plus / Ctrl+Minus', where: 'anywhere', action: 'zoom the window in / out (50 to 200 %)' },
  { keys: 'Ctrl+0', where: 'anywhere', action: 'zoom back to 100 %' },
  { keys: 'Space', where: 'during a replay', action: 'play / pause' },
  { keys: '.', where: 'during a replay', action: 'step one record' },
  { keys: '[ / ]', where: 'during a replay', action: 'halve / double the speed' },
  { keys: 'Ctrl+,', where: 'anywhere', action: 'open the connection settings' },
  { keys: 'Escape', where: 'anywhere', action: 'close the open dialog or menu, else open the settings' },
  { keys: '? or F1', where: 'outside the text fields (F1 anywhere)', action: 'show or hide this list' },
  { keys: 'Ctrl+W', where: 'anywhere but a dialog\'s fields', action: 'close the window' },
]);
