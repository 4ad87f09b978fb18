// The LULD box, its connection dot and the band bar under the top of book.
// The bands come from the relay; a direct session has no relay, so the box
// is out of use while the saved protocol is "direct".
import { invokeQuietly } from './core.js';
import { byId } from './dom.js';
import { fmtPrice, isNumber } from './format.js';

/** @typedef {import('./core.js').LuldUpdate} LuldUpdate */
/** @typedef {import('./core.js').LuldConnectionStatus} LuldConnectionStatus */

const LULD_DIRECT_TITLE = 'LULD bands come from the relay; Direct mode has none';

const luldCheckbox = byId('luld-checkbox', HTMLInputElement);
const luldLabel = /** @type {HTMLLabelElement} */ (luldCheckbox.closest('label'));
const luldDot = byId('luld-dot', HTMLElement);
const luldBar = byId('luld-bar', HTMLElement);
const luldUp = byId('luld-up', HTMLElement);
const luldDown = byId('luld-down', HTMLElement);

/**
 * The saved protocol (at start, and after each save of the settings).
 * @param {string} protocol
 */
export function noteSavedProtocol(protocol) {
  const direct = protocol === 'direct';
  luldCheckbox.disabled = direct;
  luldCheckbox.title = direct ? LULD_DIRECT_TITLE : '';
  luldLabel.title = direct ? LULD_DIRECT_TITLE : '';
  luldLabel.classList.toggle('disabled', direct);
}

function hideLuldBar() {
  luldBar.style.display = 'none';
  luldUp.textContent = '--';
  luldDown.textContent = '--';
}

/**
 * "luld-connection-status": the dot; a lost connection takes the band away.
 * @param {LuldConnectionStatus} s
 */
export function onLuldConnectionStatus(s) {
  const isConnected = s.connected === true;
  luldDot.className = 'luld-dot ' + (isConnected ? 'connected' : 'disconnected');
  if (!isConnected) hideLuldBar();
}

/**
 * "luld-update": the band.
 * @param {LuldUpdate} band
 */
export function onLuldUpdate(band) {
  luldUp.textContent = isNumber(band.limit_up) ? fmtPrice(band.limit_up) : '--';
  luldDown.textContent = isNumber(band.limit_down) ? fmtPrice(band.limit_down) : '--';
  luldBar.style.display = 'flex';
}

luldCheckbox.addEventListener('change', () => {
  invokeQuietly('set_luld_enabled', { enabled: luldCheckbox.checked });
  if (!luldCheckbox.checked) hideLuldBar();
});
