// The liquidity columns beside the ladder's size columns: for each level the
// volume traded at its price over a window (a figure, and a bar scaled to the
// largest figure on show), for each sub-row what its market maker had filled
// and pulled; the toolbar box that shows them ("set_liquidity_columns"), and
// over the ladder the window selector ("set_liquidity_window") with the
// volume that filled no row.
// The cells are added to the ladder's rows, after its own seven (the style
// sheet places them), only while the columns are shown: hidden, the ladder's
// DOM and layout are exactly what they are without this module.
// The figures arrive with "liquidity-update", right after each "depth-update".
// Each of its levels is matched to the ladder's level at the same place when
// the prices agree, each of its rows to the sub-row at the same place when
// the market makers agree, and only the window the selector shows counts: a
// late event, or one of another window, leaves blank cells rather than
// figures on the wrong rows. After a render of the rows the last event is
// matched again, so rows whose level moved go blank at once.
import { invokeQuietly } from './core.js';
import { byId, setText } from './dom.js';
import {
  fillPullTexts, fmtCompact, isNumber, levelLiquidity, liquidityWindow, rowLiquidity, tradedVolume, venueShareText,
} from './format.js';

/** @typedef {import('./core.js').DepthLevel} DepthLevel */
/** @typedef {import('./core.js').LiquidityLevel} LiquidityLevel */
/** @typedef {import('./core.js').LiquidityRow} LiquidityRow */
/** @typedef {import('./core.js').LiquidityUpdate} LiquidityUpdate */
/** @typedef {import('./dom.js').LadderRow} LadderRow */

// The ladder's own cells of a row; the four of these columns follow them:
// bid traded, bid filled/pulled, ask filled/pulled, ask traded.
const LADDER_CELLS = 7;

const HEADER_TITLE =
  'Traded: volume printed at this price over the window (bid side: sold into the bid; ask side: bought at the ask).\n' +
  'Filled: removed size matched to a trade at that price and venue within 250 ms; pulled: removed without one.\n' +
  'A heuristic: Level II carries no order ids.';

const checkbox = byId('liquidity-checkbox', HTMLInputElement);
const windowBox = byId('liquidity-window-box', HTMLElement);
const windowSelect = byId('liquidity-window', HTMLSelectElement);
const offVenue = byId('liquidity-off-venue', HTMLElement);
const OFF_VENUE_TITLE = offVenue.title;
const bookSide = byId('book-side', HTMLElement);
const bookBody = byId('book-body', HTMLTableSectionElement);
const headerTable = byId('book-fixed-table', HTMLTableElement);

let shown = false;
// A choice made on the page before the saved settings arrived wins over them.
let shownChosenHere = false;
let windowChosenHere = false;
/** @type {LiquidityUpdate | null} */
let last = null;
/** @type {DepthLevel[]} */
let ladderBids = [];
/** @type {DepthLevel[]} */
let ladderAsks = [];

// ---- cells ----------------------------------------------------------------------

/**
 * @param {string} tag
 * @param {string} cls
 * @param {string} [text]
 */
function element(tag, cls, text) {
  const el = document.createElement(tag);
  el.className = cls;
  if (text) el.textContent = text;
  return el;
}

// A traded cell: a bar under the figure, scaled (a CSS transform, so that a
// change costs no layout) to its share of the cell.
/** @param {string} side */
function tradedCell(side) {
  const cell = element('td', 'liq liq-trd ' + side);
  cell.append(element('span', 'liq-bar'), element('span', 'liq-num'));
  return cell;
}

// A filled/pulled cell: the two figures in halves of fixed width.
/** @param {string} side */
function fillPullCell(side) {
  const cell = element('td', 'liq liq-fp ' + side);
  cell.append(element('span', 'liq-fill'), element('span', 'liq-pull'));
  return cell;
}

/**
 * What a cell shows now, kept on its element: a refresh that would show the
 * same formats and writes nothing.
 * @typedef {HTMLTableCellElement & { liqShown?: string }} LiquidityCell
 */

/** @param {LadderRow} row */
function addCells(row) {
  const cells = [tradedCell('liq-bid'), fillPullCell('liq-bid'), fillPullCell('liq-ask'), tradedCell('liq-ask')];
  // The first sub-row of a level marks the level's start in these columns,
  // which do not take the level's colour.
  if (row.ladderSub === 0) for (const cell of cells) cell.classList.add('liq-top');
  row.append(...cells);
}

/**
 * @param {LiquidityCell} cell
 * @param {number} volume
 * @param {number} max  the largest volume on show
 */
function writeTraded(cell, volume, max) {
  const scale = volume > 0 && max > 0 ? Math.round((1000 * volume) / max) / 1000 : 0;
  const shown = volume + ' ' + scale;
  if (cell.liqShown === shown) return;
  cell.liqShown = shown;
  const bar = /** @type {HTMLElement} */ (cell.firstElementChild);
  setText(/** @type {HTMLElement} */ (cell.lastElementChild), volume > 0 ? fmtCompact(volume) : '');
  // Unscaled, the bar has no style of its own: as a page that never showed a figure there.
  if (scale > 0) bar.style.transform = 'scaleX(' + scale + ')';
  else bar.removeAttribute('style');
}

/**
 * @param {LiquidityCell} cell
 * @param {LiquidityRow | null} row
 */
function writeFillPull(cell, row) {
  const shown = row ? row.filled + ' ' + row.pulled : '';
  if (cell.liqShown === shown) return;
  cell.liqShown = shown;
  const [filled, pulled] = fillPullTexts(row);
  setText(/** @type {HTMLElement} */ (cell.firstElementChild), filled);
  setText(/** @type {HTMLElement} */ (cell.lastElementChild), pulled);
}

/**
 * The event's level for each of the ladder's levels of one side, or null.
 * @param {DepthLevel[]} levels
 * @param {unknown} liq
 * @returns {(LiquidityLevel | null)[]}
 */
function matchSide(levels, liq) {
  const list = Array.isArray(liq) ? liq : [];
  return levels.map((level, i) => levelLiquidity(level, list[i]));
}

let refreshQueued = false;

// A render of the ladder is followed at once by the "liquidity-update" of
// the same tick, in the same delivery: one refresh, once both are in and
// before the page is painted, serves both.
function queueRefresh() {
  if (refreshQueued) return;
  refreshQueued = true;
  queueMicrotask(() => {
    refreshQueued = false;
    refresh();
  });
}

function refresh() {
  if (!shown) return;
  const event = last !== null && last.window === windowSelect.value ? last : null;
  const bids = matchSide(ladderBids, event && event.bids);
  const asks = matchSide(ladderAsks, event && event.asks);
  let max = 0;
  for (const l of bids) max = Math.max(max, tradedVolume(l));
  for (const l of asks) max = Math.max(max, tradedVolume(l));
  const rows = bookBody.rows;
  for (let r = 0; r < rows.length; r++) {
    const row = /** @type {LadderRow} */ (rows[r]);
    if (row.cells.length === LADDER_CELLS) addCells(row);
    const i = row.ladderLevel;
    const s = row.ladderSub;
    const bid = bids[i] || null;
    const ask = asks[i] || null;
    const cells = row.cells;
    writeTraded(cells[LADDER_CELLS], s === 0 ? tradedVolume(bid) : 0, max);
    writeFillPull(cells[LADDER_CELLS + 1], rowLiquidity(ladderBids[i], bid, s));
    writeFillPull(cells[LADDER_CELLS + 2], rowLiquidity(ladderAsks[i], ask, s));
    writeTraded(cells[LADDER_CELLS + 3], s === 0 ? tradedVolume(ask) : 0, max);
  }
  setText(offVenue, event && isNumber(event.off_venue) ? 'off-venue ' + fmtCompact(event.off_venue) : '');
  const share = last ? venueShareText(last.print_volume, last.venue_volume) : '';
  const title = share ? OFF_VENUE_TITLE + '\n' + share : OFF_VENUE_TITLE;
  if (offVenue.title !== title) offVenue.title = title;
}

// ---- header -----------------------------------------------------------------------

/**
 * @param {string} side
 * @param {'trd' | 'fp'} kind
 */
function headerCell(side, kind) {
  const th = element('th', 'liq liq-' + kind + ' ' + side);
  th.title = HEADER_TITLE;
  if (kind === 'trd') {
    th.textContent = 'Trd';
  } else {
    th.append(element('span', 'liq-fill', 'Fill'), '/', element('span', 'liq-pull', 'Pull'));
  }
  return th;
}

const header = {
  bid: [headerCell('liq-bid', 'trd'), headerCell('liq-bid', 'fp')],
  ask: [headerCell('liq-ask', 'fp'), headerCell('liq-ask', 'trd')],
  bidCols: [element('col', 'cg-liq-trd'), element('col', 'cg-liq-fp')],
  askCols: [element('col', 'cg-liq-fp'), element('col', 'cg-liq-trd')],
};

/** @param {boolean} visible */
function showHeader(visible) {
  const colgroup = headerTable.querySelector('colgroup');
  const row = headerTable.tHead && headerTable.tHead.rows[0];
  if (!colgroup || !row) throw new Error('the ladder header has no columns');
  if (visible) {
    colgroup.prepend(...header.bidCols);
    colgroup.append(...header.askCols);
    row.prepend(...header.bid);
    row.append(...header.ask);
  } else {
    for (const el of [...header.bidCols, ...header.askCols, ...header.bid, ...header.ask]) el.remove();
  }
}

// ---- showing --------------------------------------------------------------------

/** @param {boolean} visible */
function showColumns(visible) {
  checkbox.checked = visible;
  if (visible === shown) return;
  shown = visible;
  bookSide.classList.toggle('liq-shown', visible);
  windowBox.classList.toggle('hidden', !visible);
  showHeader(visible);
  if (visible) {
    refresh();
    return;
  }
  last = null;
  setText(offVenue, '');
  if (bookSide.classList.length === 0) bookSide.removeAttribute('class');
  const rows = bookBody.rows;
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    while (row.cells.length > LADDER_CELLS) row.cells[LADDER_CELLS].remove();
  }
}

/**
 * The saved settings at start: shown, not sent back; what was chosen on the
 * page since it started is kept.
 * @param {unknown} visible
 * @param {unknown} window
 */
export function showSavedSettings(visible, window) {
  if (!windowChosenHere) windowSelect.value = liquidityWindow(window);
  if (!shownChosenHere) showColumns(visible === true);
  refresh();
}

// ---- events ---------------------------------------------------------------------

/**
 * The ladder's rows were rendered and now show these levels.
 * @param {DepthLevel[]} bids
 * @param {DepthLevel[]} asks
 */
export function onLadderRender(bids, asks) {
  ladderBids = bids;
  ladderAsks = asks;
  queueRefresh();
}

/**
 * "liquidity-update"; one that comes while the columns are hidden (sent
 * before the core heard of it) is dropped.
 * @param {LiquidityUpdate} update
 */
export function onLiquidityUpdate(update) {
  if (!shown) return;
  last = update;
  queueRefresh();
}

/**
 * "settings-changed": what the core holds now, whoever changed it (a command
 * from elsewhere, or the echo of the page's own); nothing is sent back.
 * @param {unknown} visible
 * @param {unknown} window
 */
export function followSettings(visible, window) {
  windowSelect.value = liquidityWindow(window);
  showColumns(visible === true);
  refresh();
}

checkbox.addEventListener('change', () => {
  shownChosenHere = true;
  showColumns(checkbox.checked);
  invokeQuietly('set_liquidity_columns', { visible: checkbox.checked });
});

windowSelect.addEventListener('change', () => {
  windowChosenHere = true;
  invokeQuietly('set_liquidity_window', { window: liquidityWindow(windowSelect.value) });
  refresh();
});
