// The connection settings dialog: filled from "get_settings" each time it
// opens, the fields of the chosen protocol, the gateway port's check, the
// key's show/hide toggle, and "save_settings".
import { invoke } from './core.js';
import { byId } from './dom.js';
import { asText, isNumber, parsePort } from './format.js';

/** @typedef {import('./core.js').Settings} Settings */

const PORT_ERROR = 'Port must be a whole number from 1 to 65535';

const settingsOverlay = byId('settings-overlay', HTMLElement);
const modalDialog = byId('modal-dialog', HTMLElement);
const settingsRemote = byId('settings-remote', HTMLInputElement);
const settingsApiKey = byId('settings-apikey', HTMLInputElement);
const apiKeyToggle = byId('apikey-toggle', HTMLButtonElement);
const settingsProtocol = byId('settings-protocol', HTMLSelectElement);
const settingsQuicUrl = byId('settings-quic-url', HTMLInputElement);
const tunnelFields = byId('tunnel-fields', HTMLElement);
const settingsTunnelQuicUrl = byId('settings-tunnel-quic-url', HTMLInputElement);
const settingsTunnelHost = byId('settings-tunnel-host', HTMLInputElement);
const relayFields = document.querySelectorAll('.relay-field');
const directFields = byId('direct-fields', HTMLElement);
const settingsIbkrHost = byId('settings-ibkr-host', HTMLInputElement);
const settingsIbkrPort = byId('settings-ibkr-port', HTMLInputElement);
const settingsIbkrPortError = byId('settings-ibkr-port-error', HTMLElement);
const settingsSave = byId('settings-save', HTMLButtonElement);

let loadedPort = 0;  // the port get_settings gave when the dialog opened

/** @type {(protocol: string) => void} */
let onSaved = () => {};

/**
 * What follows a successful save, given its protocol.
 * @param {(protocol: string) => void} handler
 */
export function wireSettings(handler) {
  onSaved = handler;
}

export function isSettingsOpen() {
  return !settingsOverlay.classList.contains('hidden');
}

// The dialog's fields keep every key (but the page-wide shortcuts).
export function dialogFieldFocused() {
  const el = document.activeElement;
  return settingsOverlay.contains(el) && el !== null &&
    (el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA');
}

// The fields of the chosen protocol: the tunnel's for "quic-tunnel", the
// gateway's for "direct", which has no use for the relay's.
/** @param {string} protocol */
function showProtocolFields(protocol) {
  const direct = protocol === 'direct';
  tunnelFields.style.display = protocol === 'quic-tunnel' ? 'block' : 'none';
  directFields.style.display = direct ? 'block' : 'none';
  for (const el of relayFields) el.classList.toggle('hidden', direct);
}

/** @param {string} text */
function showPortError(text) {
  settingsIbkrPortError.textContent = text;
  settingsIbkrPort.classList.toggle('invalid', text !== '');
  if (text !== '') settingsIbkrPort.setAttribute('aria-invalid', 'true');
  else settingsIbkrPort.removeAttribute('aria-invalid');
}

/** @param {boolean} shown */
function setKeyShown(shown) {
  settingsApiKey.type = shown ? 'text' : 'password';
  apiKeyToggle.title = shown ? 'Hide key' : 'Show key';
}

export async function openSettings() {
  try {
    const s = /** @type {Partial<Settings>} */ ((await invoke('get_settings')) || {});
    settingsRemote.value = asText(s.remote);
    settingsApiKey.value = asText(s.api_key);
    settingsProtocol.value = asText(s.protocol) || 'quic';
    settingsQuicUrl.value = asText(s.quic_url);
    settingsTunnelQuicUrl.value = asText(s.tunnel_quic_url);
    settingsTunnelHost.value = asText(s.tunnel_ibkr_host);
    settingsIbkrHost.value = asText(s.ibkr_host);
    loadedPort = isNumber(s.ibkr_port) && s.ibkr_port > 0 ? s.ibkr_port : 0;
    settingsIbkrPort.value = loadedPort > 0 ? String(loadedPort) : '';
    showProtocolFields(asText(s.protocol));
  } catch (err) {
    console.error('get_settings failed:', err);
  }
  showPortError('');
  settingsOverlay.classList.remove('hidden');
  if (settingsProtocol.value === 'direct') settingsIbkrHost.focus();
  else settingsApiKey.focus();
}

export function closeSettings() {
  settingsOverlay.classList.add('hidden');
  // The key goes back behind dots so that reopening never shows it unasked.
  if (settingsApiKey.type !== 'password') setKeyShown(false);
}

function saveSettings() {
  const protocol = settingsProtocol.value;
  let port = parsePort(settingsIbkrPort.value);
  if (port === null && protocol === 'direct') {
    showPortError(PORT_ERROR);
    settingsIbkrPort.focus();
    return;
  }
  // A bad port in a field out of view (another protocol chosen) keeps
  // the saved one rather than holding up the save.
  if (port === null) port = loadedPort;
  showPortError('');
  settingsSave.disabled = true;
  invoke('save_settings', {
    remote: settingsRemote.value.trim(),
    apiKey: settingsApiKey.value,
    protocol: protocol,
    quicUrl: settingsQuicUrl.value.trim(),
    tunnelQuicUrl: settingsTunnelQuicUrl.value.trim(),
    tunnelIbkrHost: settingsTunnelHost.value.trim(),
    ibkrHost: settingsIbkrHost.value.trim(),
    ibkrPort: port,
  })
    .then(() => {
      onSaved(protocol);
      closeSettings();
    })
    .catch((err) => alert('Failed to save settings: ' + asText(err)))
    .finally(() => { settingsSave.disabled = false; });
}

byId('settings-btn', HTMLButtonElement).addEventListener('click', () => openSettings());
byId('settings-cancel', HTMLButtonElement).addEventListener('click', () => closeSettings());
byId('first-run-settings', HTMLButtonElement).addEventListener('click', () => openSettings());
settingsSave.addEventListener('click', saveSettings);
// A press that starts inside the dialog (say, selecting text in a field) and is
// released over the backdrop must not close it: both ends must be outside.
let pressStartedOutside = false;
settingsOverlay.addEventListener('mousedown', (e) => {
  pressStartedOutside = !modalDialog.contains(/** @type {Node | null} */ (e.target));
});
settingsOverlay.addEventListener('click', (e) => {
  if (pressStartedOutside && !modalDialog.contains(/** @type {Node | null} */ (e.target))) closeSettings();
  pressStartedOutside = false;
});
settingsProtocol.addEventListener('change', () => showProtocolFields(settingsProtocol.value));
settingsIbkrPort.addEventListener('input', () => showPortError(''));
apiKeyToggle.addEventListener('click', () => setKeyShown(settingsApiKey.type === 'password'));
