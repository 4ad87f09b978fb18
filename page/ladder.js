// The depth ladder: its rows, updated in place; the top of book, the spread
// and the update count; the display depth (slider and keys, with the
// debounced "set_depth"); the depth-status strip; and the first-run hint on
// the empty ladder. Whatever else follows the rows (the liquidity columns) is
// told of each render through the hook given to wireLadder.
import { invokeQuietly } from './core.js';
import { byId, setText, td } from './dom.js';
import { asText, exchangeCode, fmtPrice, isNumber, levelPairs, levelPrice, pairSize } from './format.js';

/** @typedef {import('./core.js').DepthLevel} DepthLevel */
/** @typedef {import('./core.js').DepthUpdate} DepthUpdate */

/** @typedef {import('./dom.js').LadderRow} LadderRow */

/**
 * @typedef {object} LadderHooks
 * @property {(bids: DepthLevel[], asks: DepthLevel[]) => void} onRender  the rows now show these levels
 */

const NUM_PRICE_COLORS = 6;
const MIN_DEPTH = 10;
const MAX_DEPTH = 50;
const DEPTH_DEBOUNCE_MS = 300;

// The classes of the seven ladder cells, the same on every row.
const LADDER_CELL_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];

const depthSlider = byId('depth-slider', HTMLInputElement);
const depthValue = byId('depth-value', HTMLElement);
const bookBody = byId('book-body', HTMLTableSectionElement);
const tobBid = byId('tob-bid', HTMLElement);
const tobSpread = byId('tob-spread', HTMLElement);
const tobAsk = byId('tob-ask', HTMLElement);
const spreadDisplay = byId('spread-display', HTMLElement);
const updateCount = byId('update-count', HTMLElement);
const depthStatusBar = byId('depth-status-bar', HTMLElement);
const firstRunHint = byId('first-run-hint', HTMLElement);

/** @type {DepthLevel[]} */
let lastBids = [];
/** @type {DepthLevel[]} */
let lastAsks = [];
/** @type {ReturnType<typeof setTimeout> | null} */
let depthDebounceTimer = null;

/** @type {LadderHooks} */
let hooks = { onRender: () => {} };

/** @param {LadderHooks} given */
export function wireLadder(given) {
  hooks = given;
}

// ---- first run --------------------------------------------------------------
// With no session and nothing in the ladder, the ladder says how to begin.
// Rows left by an ended session keep their place; the hint comes back only
// once the ladder is empty again.

let connected = false;
let reasonShown = false;  // the feed's reason has the empty ladder
let firstRunHintShown = false;

function updateFirstRunHint() {
  const show = !connected && !reasonShown && bookBody.firstElementChild === null;
  if (show === firstRunHintShown) return;
  firstRunHintShown = show;
  firstRunHint.classList.toggle('hidden', !show);
}

/**
 * Whether a session is up, for the hint.
 * @param {boolean} isConnected
 */
export function noteConnected(isConnected) {
  connected = isConnected;
  updateFirstRunHint();
}

/**
 * Whether the feed's reason (why it is not delivering) has the empty ladder.
 * @param {boolean} shown
 */
export function noteReasonShown(shown) {
  reasonShown = shown;
  updateFirstRunHint();
}

// ---- depth ----------------------------------------------------------------

/** The display depth the slider shows. */
export function currentDepth() {
  return parseInt(depthSlider.value, 10);
}

/**
 * The depth of the core's state at start: shown, neither rendered nor sent back.
 * @param {unknown} depth
 */
export function showDepthSetting(depth) {
  if (!isNumber(depth)) return;
  depthSlider.value = String(depth);
  depthValue.textContent = String(depth);
}

/**
 * "settings-changed": the depth the core holds now. While the page's own
 * change waits to be sent, the page's is the newer one and stays.
 * @param {unknown} depth
 */
export function followDepthSetting(depth) {
  if (!isNumber(depth) || depthDebounceTimer !== null || String(depth) === depthValue.textContent) return;
  depthSlider.value = String(depth);
  depthValue.textContent = String(depth);
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
}

/** @param {number} depth */
function scheduleSetDepth(depth) {
  if (depthDebounceTimer !== null) clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    invokeQuietly('set_depth', { depth: depth });
  }, DEPTH_DEBOUNCE_MS);
}

/** @param {number} depth */
function applyDepth(depth) {
  depthValue.textContent = String(depth);
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
  scheduleSetDepth(depth);
}

/**
 * Moves the depth by `delta` within 10..50 (the depth keys).
 * @param {number} delta
 */
export function adjustDepth(delta) {
  const current = currentDepth();
  const next = Math.min(MAX_DEPTH, Math.max(MIN_DEPTH, current + delta));
  if (next === current) return;
  depthSlider.value = String(next);
  applyDepth(next);
}

depthSlider.addEventListener('input', () => applyDepth(currentDepth()));

// ---- rows -------------------------------------------------------------------

// The ladder is updated in place: rows are kept, and only the texts and row
// classes that differ from the previous update are written; rows are added
// or removed at the end when the row count changes. The result is the same
// DOM as building every row anew, at the cost of what changed.
// Each ladder row remembers the level and sub-row it shows. A sub-row that
// appears or goes inside a level then inserts or removes that one row, and
// the rows below keep their texts and colours instead of all being rewritten.
// The rows' height is fixed in the style sheet, in CSS pixels, so the page's
// zoom scales it together with the text; nothing here measures a row.

/**
 * @param {LadderRow} tr
 * @param {number} level
 * @param {number} sub
 */
function rowBefore(tr, level, sub) {
  return tr.ladderLevel < level || (tr.ladderLevel === level && tr.ladderSub < sub);
}

/**
 * @param {DepthLevel[]} bids
 * @param {DepthLevel[]} asks
 */
function renderBook(bids, asks) {
  const texts = new Array(7);
  let next = /** @type {LadderRow | null} */ (bookBody.firstElementChild);
  const levels = Math.max(bids.length, asks.length);
  for (let i = 0; i < levels; i++) {
    const bid = bids[i] || null;
    const ask = asks[i] || null;
    const bidPairs = levelPairs(bid);
    const askPairs = levelPairs(ask);
    const subRows = Math.max(bidPairs.length, askPairs.length, 1);
    const rowClass = 'price-color-' + (i % NUM_PRICE_COLORS);
    for (let s = 0; s < subRows; s++) {
      texts[0] = pairSize(bidPairs[s]);
      texts[1] = exchangeCode(bidPairs[s]);
      texts[2] = s === 0 ? levelPrice(bid) : '';
      texts[3] = '\u2502';
      texts[4] = s === 0 ? levelPrice(ask) : '';
      texts[5] = exchangeCode(askPairs[s]);
      texts[6] = pairSize(askPairs[s]);
      while (next !== null && rowBefore(next, i, s)) {
        const gone = next;
        next = /** @type {LadderRow | null} */ (next.nextElementSibling);
        gone.remove();
      }
      if (next !== null && next.ladderLevel === i && next.ladderSub === s) {
        if (next.className !== rowClass) next.className = rowClass;
        const cells = next.cells;
        for (let c = 0; c < 7; c++) setText(cells[c], texts[c]);
        next = /** @type {LadderRow | null} */ (next.nextElementSibling);
        continue;
      }
      const row = /** @type {LadderRow} */ (document.createElement('tr'));
      row.className = rowClass;
      row.ladderLevel = i;
      row.ladderSub = s;
      for (let c = 0; c < 7; c++) td(row, texts[c], LADDER_CELL_CLASSES[c]);
      bookBody.insertBefore(row, next);
    }
  }
  if (next !== null) {
    const range = document.createRange();
    range.setStartBefore(next);
    range.setEndAfter(/** @type {Node} */ (bookBody.lastChild));
    range.deleteContents();
  }
  hooks.onRender(bids, asks);
}

// ---- events -------------------------------------------------------------------

/**
 * "depth-update": the ladder, the top of book and the footer's spread and count.
 * @param {DepthUpdate} d
 */
export function onDepthUpdate(d) {
  lastBids = Array.isArray(d.bids) ? d.bids : [];
  lastAsks = Array.isArray(d.asks) ? d.asks : [];
  renderBook(lastBids, lastAsks);
  updateFirstRunHint();
  setText(tobBid, isNumber(d.best_bid) ? fmtPrice(d.best_bid) : '--');
  setText(tobAsk, isNumber(d.best_ask) ? fmtPrice(d.best_ask) : '--');
  const spread = isNumber(d.spread) ? d.spread : null;
  setText(tobSpread, spread !== null ? spread.toFixed(4) : '--');
  setText(updateCount, 'Updates: ' + asText(d.update_count));
  setText(spreadDisplay, spread !== null ? 'Spread: $' + fmtPrice(spread) : 'Spread: --');
}

/**
 * "depth-status": why the depth is limited; an empty text hides the strip.
 * @param {unknown} text
 */
export function onDepthStatus(text) {
  if (typeof text === 'string' && text !== '') {
    depthStatusBar.textContent = text;
    depthStatusBar.classList.remove('hidden');
  } else {
    depthStatusBar.textContent = '';
    depthStatusBar.classList.add('hidden');
  }
}
