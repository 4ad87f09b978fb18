// The ladder's price step: a selector over the ladder ("set_price_grouping").
// The core builds the buckets (bids round down, asks up); the page only
// shows the step the core holds, which comes back with "get_settings" at
// start and with "settings-changed" whenever a command changes it.
import { invokeQuietly } from './core.js';
import { byId } from './dom.js';

/** @typedef {import('./core.js').PriceGrouping} PriceGrouping */

/** @type {readonly PriceGrouping[]} */
export const PRICE_GROUPINGS = Object.freeze(['exact', '0.01', '0.05', '0.10', '0.25', '0.50', '1.00']);

/**
 * A step as the page shows it: one of the known names, anything else exact.
 * @param {unknown} v
 * @returns {PriceGrouping}
 */
export function priceGrouping(v) {
  return PRICE_GROUPINGS.find((g) => g === v) ?? 'exact';
}

const select = byId('price-grouping', HTMLSelectElement);
let chosenHere = false;

function showStep() {
  select.classList.toggle('grouping-on', select.value !== 'exact');
}

/**
 * The saved step at start: shown, not sent back; a step chosen on the page
 * since it started is kept.
 * @param {unknown} grouping
 */
export function showSavedGrouping(grouping) {
  if (!chosenHere) select.value = priceGrouping(grouping);
  showStep();
}

/**
 * "settings-changed": the step the core holds now.
 * @param {unknown} grouping
 */
export function followGrouping(grouping) {
  select.value = priceGrouping(grouping);
  showStep();
}

select.addEventListener('change', () => {
  chosenHere = true;
  showStep();
  invokeQuietly('set_price_grouping', { grouping: priceGrouping(select.value) });
});
