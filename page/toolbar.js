// The toolbar's session controls: the symbol field (and its rest), connect
// and disconnect, the status dot and line (as the feed's state gives them),
// the connect error over the foot
// of the ladder, the company line under the toolbar, and the AOT box. Owns
// whether a session is up; what else follows from that is wired by the page's
// root module through the hooks given to wireToolbar.
import { invoke, invokeQuietly } from './core.js';
import { byId } from './dom.js';
import { asText, companyText } from './format.js';

/** @typedef {import('./core.js').ConnectionStatus} ConnectionStatus */
/** @typedef {import('./core.js').CompanyInfo} CompanyInfo */
/** @typedef {ReturnType<typeof import('./format.js').linkView>} LinkView */

/**
 * @typedef {object} ToolbarHooks
 * @property {() => number} depth  the display depth to connect with
 * @property {() => void} onConnectStart  a connect is sent: the last session's tape and statistics go
 * @property {(connected: boolean) => void} onConnectedChange  a session came up or ended
 * @property {() => boolean} startFailureShown  the status line already says why the last start failed
 */

const symbolInput = byId('symbol-input', HTMLInputElement);
const connectBtn = byId('connect-btn', HTMLButtonElement);
const statusDot = byId('status-dot', HTMLElement);
const statusText = byId('status-text', HTMLElement);
const aotCheckbox = byId('aot-checkbox', HTMLInputElement);
const companyInfo = byId('company-info', HTMLElement);
const connectError = byId('connect-error', HTMLElement);
const connectErrorText = byId('connect-error-text', HTMLElement);

let connected = false;

/** @type {ToolbarHooks} */
let hooks = { depth: () => 10, onConnectStart: () => {}, onConnectedChange: () => {}, startFailureShown: () => false };

/** @param {ToolbarHooks} given */
export function wireToolbar(given) {
  hooks = given;
}

export function isConnected() {
  return connected;
}

// ---- connect / disconnect -------------------------------------------------

// The status line; an error is marked as such, and its whole text is in the
// tooltip, since the line cuts long texts short.
/**
 * @param {string} text
 * @param {boolean} isError
 */
function showStatus(text, isError) {
  statusText.textContent = text;
  statusText.title = isError ? text : '';
  statusText.classList.toggle('status-error', isError);
}

// Why the last connect failed, over the foot of the ladder, until the next
// attempt or a click on it. The status line has room for a few words only,
// and the reason (a refused key, a gateway that is not running) is what
// the trader needs to read in full.
/** @param {string} text */
function showConnectError(text) {
  connectErrorText.textContent = text;
  connectErrorText.title = text;
  connectError.classList.remove('hidden');
}

function hideConnectError() {
  connectError.classList.add('hidden');
}

function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (!symbol) return;
  symbolInput.value = symbol;
  showStatus('Connecting\u2026', false);
  hideConnectError();
  connectBtn.disabled = true;
  hooks.onConnectStart();
  invoke('connect', { symbol: symbol, depth: hooks.depth() })
    .catch((err) => {
      connectBtn.disabled = false;
      // The core's account of the failure (what was tried, a hint) is on show already.
      if (hooks.startFailureShown()) return;
      const reason = asText(err);
      showStatus('Error: ' + reason, true);
      showConnectError(reason);
    });
}

function handleDisconnect() {
  connectBtn.disabled = true;
  invoke('disconnect')
    .catch((err) => { showStatus('Error: ' + asText(err), true); })
    .finally(() => { connectBtn.disabled = false; });
}

/** @param {boolean} isConnected */
function setConnected(isConnected) {
  connected = isConnected;
  connectBtn.className = isConnected ? 'connected' : '';
  hooks.onConnectedChange(isConnected);
}

/**
 * The feed's state: the dot (green only while up and fresh), the status
 * line and what a click on the button will do.
 * @param {LinkView} view
 */
export function showLink(view) {
  if (statusDot.className !== view.dot) statusDot.className = view.dot;
  showStatus(view.status, view.isError);
  // The line is cut short in a small window; the whole of it is in the tooltip.
  statusText.title = view.status;
  if (connectBtn.textContent !== view.button) connectBtn.textContent = view.button;
}

/**
 * "connection-status" (the feed's state follows from the feed-health part).
 * @param {ConnectionStatus} s
 */
export function onConnectionStatus(s) {
  const isConnected = s.connected === true;
  setConnected(isConnected);
  if (isConnected) hideConnectError();
  connectBtn.disabled = false;
}

/**
 * "company-info", and the company of the state at start.
 * @param {Partial<CompanyInfo>} info
 */
export function showCompanyInfo(info) {
  companyInfo.textContent = companyText(info);
}

/**
 * The core's state at start: the symbol, a session already up, the AOT box.
 * @param {{ symbol?: string | null, connected?: boolean, always_on_top?: boolean }} state
 */
export function showStartState(state) {
  if (state.symbol) symbolInput.value = state.symbol;
  if (state.connected === true) {
    // Up or not, the first report says; until then the symbol, not green.
    setConnected(true);
    showLink({ status: state.symbol ? String(state.symbol) : 'Connected', dot: 'connecting', button: 'Disconnect',
      isError: false });
  }
  aotCheckbox.checked = state.always_on_top === true;
}

/** Without a session the symbol field has the focus, ready for a symbol. */
export function focusSymbolWhenIdle() {
  if (!connected) symbolInput.focus();
}

/** Whether the symbol field has the focus (it keeps every key but Ctrl+W). */
export function symbolFocused() {
  return document.activeElement === symbolInput;
}

// ---- the symbol field at rest ----------------------------------------------

// As GTK's own text fields do, the symbol field stops its caret blinking
// after a while without typing: each blink repaints the window and wakes
// both processes. WebKit blinks for as long as the field has the focus, so
// the field rests instead: it gives up the focus, keeps its focused look,
// and takes the focus back with the next key typed (which goes into it, as
// it would have) or the next click.
const SYMBOL_REST_MS = 10000;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let symbolRestTimer;

function armSymbolRest() {
  clearTimeout(symbolRestTimer);
  symbolRestTimer = setTimeout(() => {
    symbolRestTimer = undefined;
    if (document.activeElement !== symbolInput) return;
    symbolInput.classList.add('resting');
    symbolInput.blur();
  }, SYMBOL_REST_MS);
}

function endSymbolRest() {
  symbolInput.classList.remove('resting');
}

/**
 * A key while the field rests and nothing else has the focus: the field's
 * again, and the key is its own (the text keys reach it once it has the
 * focus; Enter connects, as in the field). True when the key was taken.
 * @param {KeyboardEvent} e
 */
export function takeUpRestingSymbol(e) {
  if (!symbolInput.classList.contains('resting')) return false;
  const el = document.activeElement;
  if (el && el !== document.body && el !== document.documentElement) return false;
  symbolInput.focus();
  if (e.key === 'Enter') handleConnect();
  return true;
}

symbolInput.addEventListener('focus', () => {
  endSymbolRest();
  armSymbolRest();
});
symbolInput.addEventListener('blur', () => {
  clearTimeout(symbolRestTimer);
  symbolRestTimer = undefined;
});
symbolInput.addEventListener('input', armSymbolRest);
// Anything else taken up, or a click elsewhere, ends the rest for good.
document.addEventListener('focusin', (e) => { if (e.target !== symbolInput) endSymbolRest(); });
document.addEventListener('mousedown', (e) => { if (e.target !== symbolInput) endSymbolRest(); });

// ---- wiring ---------------------------------------------------------------

connectBtn.addEventListener('click', () => {
  if (connected) handleDisconnect();
  else handleConnect();
});
symbolInput.addEventListener('keydown', (e) => {
  armSymbolRest();
  if (e.key === 'Enter') handleConnect();
});
aotCheckbox.addEventListener('change', () => {
  invokeQuietly('set_always_on_top', { enabled: aotCheckbox.checked });
});
// A click dismisses the error, except one that ends selecting its text.
connectError.addEventListener('click', () => {
  const sel = window.getSelection();
  if (sel && !sel.isCollapsed && connectError.contains(sel.anchorNode)) return;
  hideConnectError();
});
