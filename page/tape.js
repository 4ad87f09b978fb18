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
  const tr = document.createElement('tr');
  tr.className = cls;
  td(tr, asText(trade.time), '');
  td(tr, price !== null ? fmtPrice(price) : '', cls);
  td(tr, asText(trade.size), cls);
  td(tr, asText(trade.exchange), '');
  tasBody.insertBefore(tr, tasBody.firstChild);
  while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(-1);
}

/** An empty tape whose next print has nothing to compare with (a new session). */
export function clearTape() {
  lastTradePrice = null;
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
