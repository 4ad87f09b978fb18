// The time-and-sales tape: newest print first, the last 200 kept, each
// coloured by the move from the print before it.
import { byId, td } from './dom.js';
import { asText, fmtPrice, isNumber } from './format.js';

/** @typedef {import('./core.js').TradeUpdate} TradeUpdate */
/** @typedef {import('./core.js').TapeReset} TapeReset */

const MAX_TAS_ROWS = 200;

const tasBody = byId('tas-body', HTMLTableSectionElement);

/** @type {number | null} */
let lastTradePrice = null;

// Prints that came since the tape was last drawn. A delivery of events may
// bring thousands of them in a burst: they are coloured as they come and
// drawn once, after the delivery, only the newest that the tape keeps.
/** @type {{trade: TradeUpdate, price: number | null, cls: string}[]} */
let pending = [];
let drawQueued = false;

/**
 * "trade-update": one print on top of the tape.
 * @param {TradeUpdate} trade
 */
export function renderTrade(trade) {
  const price = isNumber(trade.price) ? trade.price : null;
  let cls = 'tas-flat';
  if (price !== null && lastTradePrice !== null) {
    if (price > lastTradePrice) cls = 'tas-up';
    else if (price < lastTradePrice) cls = 'tas-down';
  }
  if (price !== null) lastTradePrice = price;
  pending.push({ trade, price, cls });
  if (pending.length >= 2 * MAX_TAS_ROWS) pending.splice(0, pending.length - MAX_TAS_ROWS);
  if (!drawQueued) {
    drawQueued = true;
    queueMicrotask(drawPending);
  }
}

function drawPending() {
  drawQueued = false;
  const rows = pending.slice(-MAX_TAS_ROWS);
  pending = [];
  const fragment = document.createDocumentFragment();
  for (let i = rows.length - 1; i >= 0; i--) {
    const { trade, price, cls } = rows[i];
    const tr = document.createElement('tr');
    tr.className = cls;
    td(tr, asText(trade.time), '');
    td(tr, price !== null ? fmtPrice(price) : '', cls);
    td(tr, asText(trade.size), cls);
    td(tr, asText(trade.exchange), '');
    fragment.appendChild(tr);
  }
  tasBody.insertBefore(fragment, tasBody.firstChild);
  while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(-1);
}

/** An empty tape whose next print has nothing to compare with (a new session). */
export function clearTape() {
  lastTradePrice = null;
  pending = [];
  tasBody.replaceChildren();
}

/**
 * "tape-reset": the tape as it stood where a replay moved to, in place of
 * this one; each print coloured by the move from the one before it.
 * @param {TapeReset} reset
 */
export function resetTape(reset) {
  clearTape();
  const trades = Array.isArray(reset?.trades) ? reset.trades : [];
  for (const trade of trades.slice(-MAX_TAS_ROWS)) renderTrade(trade);
}
