// The viewer page's root: puts the toolbar, ladder and its liquidity
// columns, statistics, tape, LULD box, feed health, settings dialog and zoom
// together, subscribes them to the core's events, dispatches the keyboard,
// and restores the core's state at start. The parts never import one
// another; what one of them sets off in another is wired here. (The version
// badge is set by the page's own inline script once this module has run.)
import { invoke, invokeQuietly, on } from './core.js';
import { asText } from './format.js';
import * as alerts from './alerts.js';
import * as feedHealth from './feed_health.js';
import * as grouping from './grouping.js';
import * as ladder from './ladder.js';
import * as liquidity from './liquidity.js';
import * as luld from './luld.js';
import * as marketState from './market_state.js';
import * as recording from './recording.js';
import * as recordings from './recordings.js';
import * as replay from './replay.js';
import * as settings from './settings.js';
import * as shortcuts from './shortcuts.js';
import * as stats from './stats.js';
import * as tape from './tape.js';
import * as toolbar from './toolbar.js';
import * as toolbarMenu from './toolbar_menu.js';
import * as zoom from './zoom.js';

/** @typedef {import('./core.js').State} State */
/** @typedef {import('./core.js').Settings} Settings */

toolbar.wireToolbar({
  depth: ladder.currentDepth,
  onConnectStart: () => {
    tape.clearTape();
    stats.resetStats();
  },
  onConnectedChange: (connected) => {
    ladder.noteConnected(connected);
    feedHealth.noteConnected(connected);
    recording.noteConnected(connected);
  },
  startFailureShown: feedHealth.showsStartFailure,
});
feedHealth.wireLink({ showLink: toolbar.showLink, onReasonShown: ladder.noteReasonShown });
ladder.wireLadder({ onRender: liquidity.onLadderRender });
settings.wireSettings(luld.noteSavedProtocol);

// ---- events -----------------------------------------------------------------

on('depth-update', ladder.onDepthUpdate);
on('depth-update', stats.updateStats);
on('depth-update', feedHealth.noteFeedMessage);
on('liquidity-update', liquidity.onLiquidityUpdate);
on('alert', alerts.onAlert);
on('connection-status', toolbar.onConnectionStatus);
on('connection-status', feedHealth.onFeedConnection);
on('company-info', toolbar.showCompanyInfo);
on('trade-update', tape.renderTrade);
on('trade-update', feedHealth.noteFeedMessage);
on('tape-reset', tape.resetTape);
on('luld-connection-status', luld.onLuldConnectionStatus);
on('luld-update', luld.onLuldUpdate);
on('depth-status', ladder.onDepthStatus);
on('market-state', marketState.onMarketState);
on('connection-status', marketState.onMarketConnection);
on('feed-health', feedHealth.onFeedHealth);
on('recording-status', recording.onRecordingStatus);
on('connection-status', replay.onConnectionStatus);
on('replay-status', replay.onReplayStatus);
on('replay-status', feedHealth.noteReplayRunning);
on('settings-changed', (s) => {
  liquidity.followSettings(s.liquidity_columns, s.liquidity_window);
  zoom.followZoom(s.zoom);
  ladder.followDepthSetting(s.depth);
  grouping.followGrouping(s.price_grouping);
});

// ---- keyboard -----------------------------------------------------------------

// Ctrl+, (settings) and the zoom keys act everywhere; Escape toggles the
// dialog. The dialog's fields keep every other key; the symbol field keeps
// all but Ctrl+W; elsewhere +/= and - move the depth.
/** @param {KeyboardEvent} e */
function onKeyDown(e) {
  const ctrlOnly = e.ctrlKey && !e.altKey && !e.metaKey;
  if (ctrlOnly && e.key === ',') {
    e.preventDefault();
    if (!settings.isSettingsOpen()) settings.openSettings();
    return;
  }
  const zoomAction = zoom.zoomKey(e);
  if (zoomAction !== null) {
    e.preventDefault();
    zoom.changeZoom(zoomAction);
    return;
  }
  if (e.key === 'F1' || (e.key === 'Escape' && shortcuts.isShortcutsOpen())) {
    e.preventDefault();
    shortcuts.toggleShortcuts(e.key === 'F1' ? undefined : false);
    return;
  }
  if (e.key === 'Escape' && toolbarMenu.isMenuOpen()) {
    toolbarMenu.closeMenu();
    return;
  }
  if (e.key === 'Escape' && alerts.isAlertsOpen()) {
    alerts.closeAlerts();
    return;
  }
  if (alerts.isAlertsOpen()) return;
  if (e.key === 'Escape' && recordings.isRecordingsOpen()) {
    recordings.closeRecordings();
    return;
  }
  if (recordings.isRecordingsOpen()) return;
  if (e.key === 'Escape') {
    if (settings.isSettingsOpen()) settings.closeSettings();
    else settings.openSettings();
    return;
  }
  if (settings.dialogFieldFocused()) return;
  if (ctrlOnly && (e.key === 'w' || e.key === 'W')) {
    e.preventDefault();
    invokeQuietly('close_window');
    return;
  }
  if (toolbar.symbolFocused()) return;
  if (shortcuts.isShortcutsKey(e)) {
    e.preventDefault();
    shortcuts.toggleShortcuts();
    return;
  }
  if (replay.onReplayKey(e)) {
    e.preventDefault();
    return;
  }
  if (toolbar.takeUpRestingSymbol(e)) return;
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === '+' || e.key === '=') ladder.adjustDepth(1);
  else if (e.key === '-') ladder.adjustDepth(-1);
}

document.addEventListener('keydown', onKeyDown);

// ---- start ------------------------------------------------------------------

async function init() {
  try {
    const state = /** @type {Partial<State>} */ ((await invoke('get_state')) || {});
    toolbar.showStartState(state);
    feedHealth.noteStartState(state.connected === true);
    ladder.showDepthSetting(state.depth);
    if (state.company_info) toolbar.showCompanyInfo(state.company_info);
    stats.showStatsSetting(state.stats_visible !== false);
  } catch (err) {
    console.error('init failed:', err);
  }
  ladder.noteConnected(toolbar.isConnected());
  toolbar.focusSymbolWhenIdle();
  try {
    const s = /** @type {Partial<Settings>} */ ((await invoke('get_settings')) || {});
    luld.noteSavedProtocol(asText(s.protocol));
    zoom.showSavedZoom(s.zoom);
    liquidity.showSavedSettings(s.liquidity_columns, s.liquidity_window);
    grouping.showSavedGrouping(s.price_grouping);
  } catch (err) {
    console.error('get_settings at start failed:', err);
  }
}

init();
