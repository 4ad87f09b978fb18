// The statistics bars over the ladder: book pressure and its z-score, the
// cumulative imbalances, the best-bid ticks, volume and VWAP, each coloured
// bullish or bearish past its threshold; and the Stats box that shows them.
import { invokeQuietly } from './core.js';
import { byId, setText } from './dom.js';
import { fmtPrice, fmtSigned, fmtVolume, isNumber } from './format.js';

/** @typedef {import('./core.js').DepthUpdate} DepthUpdate */

const STAT_IDS = ['stat-pressure', 'stat-zscore', 'stat-cum100', 'stat-cum20',
  'stat-cum5', 'stat-ticks', 'stat-vol', 'stat-vwap'];

/** @type {Record<string, HTMLElement>} */
const statValues = Object.fromEntries(STAT_IDS.map((id) => [id, byId(id, HTMLElement)]));
const statsBar = byId('stats-bar', HTMLElement);
const volumeBar = byId('volume-bar', HTMLElement);
const statsCheckbox = byId('stats-checkbox', HTMLInputElement);

/**
 * @param {string} id
 * @param {string} text
 * @param {boolean} bull
 * @param {boolean} bear
 */
function setStat(id, text, bull, bear) {
  const el = statValues[id];
  setText(el, text);
  const cls = 'stat-value' + (bull ? ' stat-bull' : bear ? ' stat-bear' : '');
  if (el.className !== cls) el.className = cls;
}

/**
 * @param {string} id
 * @param {unknown} v
 */
function setCum(id, v) {
  if (!isNumber(v)) return setStat(id, '--', false, false);
  setStat(id, fmtSigned(v, 1), v > 0.5, v < -0.5);
}

/**
 * "depth-update": the statistics it carries. Volume and VWAP keep their last
 * value while an update has none.
 * @param {DepthUpdate} d
 */
export function updateStats(d) {
  if (isNumber(d.pressure)) {
    setStat('stat-pressure', d.pressure.toFixed(2), d.pressure > 1.05, d.pressure < 0.95);
  } else {
    setStat('stat-pressure', '--', false, false);
  }
  if (isNumber(d.pressure_z)) {
    setStat('stat-zscore', fmtSigned(d.pressure_z, 2), d.pressure_z > 1, d.pressure_z < -1);
  } else {
    setStat('stat-zscore', '--', false, false);
  }
  setCum('stat-cum100', d.cum100);
  setCum('stat-cum20', d.cum20);
  setCum('stat-cum5', d.cum5);
  const up = isNumber(d.upticks) ? d.upticks : 0;
  const down = isNumber(d.downticks) ? d.downticks : 0;
  setStat('stat-ticks', '\u2191' + up + ' \u2193' + down, up > down + 2, down > up + 2);
  if (isNumber(d.total_volume) && d.total_volume > 0) {
    setText(statValues['stat-vol'], fmtVolume(d.total_volume));
  }
  if (isNumber(d.vwap) && d.vwap > 0) {
    setText(statValues['stat-vwap'], fmtPrice(d.vwap));
  }
}

/** Every statistic back to "--" (a new session). */
export function resetStats() {
  for (const id of STAT_IDS) setStat(id, '--', false, false);
}

/** @param {boolean} visible */
function showStatsBars(visible) {
  const display = visible ? 'flex' : 'none';
  statsBar.style.display = display;
  volumeBar.style.display = display;
}

/**
 * The core's setting at start: shown, not sent back.
 * @param {boolean} visible
 */
export function showStatsSetting(visible) {
  statsCheckbox.checked = visible;
  showStatsBars(visible);
}

statsCheckbox.addEventListener('change', () => {
  showStatsBars(statsCheckbox.checked);
  invokeQuietly('set_stats_visible', { visible: statsCheckbox.checked });
});
