// Viewer page: wires the toolbar, ladder, tape and settings dialog to the core's
// commands and events. Every text that comes from the feed is written with
// textContent, never parsed as markup.
'use strict';

(function () {
  const bridge = window.ladderscope;

  const MAX_TAS_ROWS = 200;
  const NUM_PRICE_COLORS = 6;
  const MIN_DEPTH = 10;
  const MAX_DEPTH = 50;
  const DEPTH_DEBOUNCE_MS = 300;

  let connected = false;
  let lastTradePrice = null;
  let lastBids = [];
  let lastAsks = [];
  let depthDebounceTimer = null;

  const $ = (id) => document.getElementById(id);
  const symbolInput = $('symbol-input');
  const connectBtn = $('connect-btn');
  const statusDot = $('status-dot');
  const statusText = $('status-text');
  const depthSlider = $('depth-slider');
  const depthValue = $('depth-value');
  const statsCheckbox = $('stats-checkbox');
  const aotCheckbox = $('aot-checkbox');
  const luldCheckbox = $('luld-checkbox');
  const luldDot = $('luld-dot');
  const settingsOverlay = $('settings-overlay');
  const modalDialog = $('modal-dialog');
  const settingsRemote = $('settings-remote');
  const settingsApiKey = $('settings-apikey');
  const apiKeyToggle = $('apikey-toggle');
  const settingsProtocol = $('settings-protocol');
  const settingsQuicUrl = $('settings-quic-url');
  const tunnelFields = $('tunnel-fields');
  const settingsTunnelQuicUrl = $('settings-tunnel-quic-url');
  const settingsTunnelHost = $('settings-tunnel-host');
  const relayFields = document.querySelectorAll('.relay-field');
  const directFields = $('direct-fields');
  const settingsIbkrHost = $('settings-ibkr-host');
  const settingsIbkrPort = $('settings-ibkr-port');
  const settingsIbkrPortError = $('settings-ibkr-port-error');
  const settingsSave = $('settings-save');
  const depthStatusBar = $('depth-status-bar');
  const companyInfo = $('company-info');
  const statsBar = $('stats-bar');
  const volumeBar = $('volume-bar');
  const tobBid = $('tob-bid');
  const tobSpread = $('tob-spread');
  const tobAsk = $('tob-ask');
  const luldBar = $('luld-bar');
  const luldUp = $('luld-up');
  const luldDown = $('luld-down');
  const bookBody = $('book-body');
  const tasBody = $('tas-body');
  const spreadDisplay = $('spread-display');
  const updateCount = $('update-count');
  const firstRunHint = $('first-run-hint');
  const connectError = $('connect-error');
  const connectErrorText = $('connect-error-text');

  const STAT_IDS = ['stat-pressure', 'stat-zscore', 'stat-cum100', 'stat-cum20',
    'stat-cum5', 'stat-ticks', 'stat-vol', 'stat-vwap'];

  function isNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function fmtPrice(p) {
    return p >= 1 ? p.toFixed(2) : p.toFixed(4);
  }

  function fmtVolume(v) {
    if (v >= 1000000) return (v / 1000000).toFixed(1) + 'M';
    if (v >= 1000) return (v / 1000).toFixed(0) + 'K';
    return v.toFixed(0);
  }

  function fmtSigned(v, decimals) {
    return (v >= 0 ? '+' : '') + v.toFixed(decimals);
  }

  function asText(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function td(tr, text, cls) {
    const cell = document.createElement('td');
    cell.textContent = text;
    if (cls) cell.className = cls;
    tr.appendChild(cell);
  }

  // Commands whose failure the page does not surface; the rejection is only logged
  // so that it does not show up as an unhandled promise rejection.
  function invokeQuietly(cmd, args) {
    bridge.invoke(cmd, args).catch((err) => console.error(cmd + ' failed:', err));
  }

  // ---- connect / disconnect -------------------------------------------------

  // The status line; an error is marked as such, and its whole text is in the
  // tooltip, since the line cuts long texts short.
  function showStatus(text, isError) {
    statusText.textContent = text;
    statusText.title = isError ? text : '';
    statusText.classList.toggle('status-error', isError);
  }

  // Why the last connect failed, over the foot of the ladder, until the next
  // attempt or a click on it. The status line has room for a few words only,
  // and the reason (a refused key, a gateway that is not running) is what
  // the trader needs to read in full.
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
    lastTradePrice = null;
    tasBody.replaceChildren();
    resetStats();
    bridge.invoke('connect', { symbol: symbol, depth: parseInt(depthSlider.value, 10) })
      .catch((err) => {
        const reason = asText(err);
        showStatus('Error: ' + reason, true);
        showConnectError(reason);
        connectBtn.disabled = false;
      });
  }

  function handleDisconnect() {
    connectBtn.disabled = true;
    bridge.invoke('disconnect')
      .catch((err) => { showStatus('Error: ' + asText(err), true); })
      .finally(() => { connectBtn.disabled = false; });
  }

  function showConnected(isConnected, label) {
    connected = isConnected;
    statusDot.className = isConnected ? 'connected' : 'disconnected';
    showStatus(label, false);
    connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
    connectBtn.className = isConnected ? 'connected' : '';
    updateFirstRunHint();
  }

  function protocolLabel(protocol) {
    if (protocol === 'quic') return 'QUIC';
    if (protocol === 'quic-tunnel') return 'Tunnel';
    if (protocol === 'direct') return 'Direct';
    return 'WebSocket';
  }

  // ---- first run --------------------------------------------------------------
  // With no session and nothing in the ladder, the ladder says how to begin.
  // Rows left by an ended session keep their place; the hint comes back only
  // once the ladder is empty again.

  let firstRunHintShown = false;

  function updateFirstRunHint() {
    const show = !connected && bookBody.firstElementChild === null;
    if (show === firstRunHintShown) return;
    firstRunHintShown = show;
    firstRunHint.classList.toggle('hidden', !show);
  }

  // ---- LULD box ---------------------------------------------------------------
  // The bands come from the relay; a direct session has no relay, so the box
  // is out of use while the saved protocol is "direct".

  const LULD_DIRECT_TITLE = 'LULD bands come from the relay; Direct mode has none';
  const luldLabel = luldCheckbox.closest('label');

  function noteSavedProtocol(protocol) {
    const direct = protocol === 'direct';
    luldCheckbox.disabled = direct;
    luldCheckbox.title = direct ? LULD_DIRECT_TITLE : '';
    luldLabel.title = direct ? LULD_DIRECT_TITLE : '';
    luldLabel.classList.toggle('disabled', direct);
  }

  function showCompanyInfo(info) {
    let text = asText(info.long_name);
    const industry = asText(info.industry);
    const category = asText(info.category);
    if (industry || category) text += ' | ' + industry + ' / ' + category;
    companyInfo.textContent = text;
  }

  // ---- depth ----------------------------------------------------------------

  function scheduleSetDepth(depth) {
    clearTimeout(depthDebounceTimer);
    depthDebounceTimer = setTimeout(() => {
      depthDebounceTimer = null;
      invokeQuietly('set_depth', { depth: depth });
    }, DEPTH_DEBOUNCE_MS);
  }

  function applyDepth(depth) {
    depthValue.textContent = String(depth);
    renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
    scheduleSetDepth(depth);
  }

  function adjustDepth(delta) {
    const current = parseInt(depthSlider.value, 10);
    const next = Math.min(MAX_DEPTH, Math.max(MIN_DEPTH, current + delta));
    if (next === current) return;
    depthSlider.value = String(next);
    applyDepth(next);
  }

  // ---- rendering ------------------------------------------------------------

  function exchangeCode(pair) {
    if (!pair) return '';
    const code = asText(pair[0]);
    return code === '' ? 'L1' : code;
  }

  function pairSize(pair) {
    return pair ? asText(pair[1]) : '';
  }

  function levelPairs(level) {
    return level && Array.isArray(level.exchanges) ? level.exchanges : [];
  }

  function levelPrice(level) {
    return level && isNumber(level.price) ? fmtPrice(level.price) : '';
  }

  // The classes of the seven ladder cells, the same on every row.
  const LADDER_CELL_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];

  // An element's text, written only when it differs, so that an unchanged
  // text costs no style or layout. The element ends up exactly as setting
  // textContent leaves it: one text node, or no child for an empty text.
  function setText(el, text) {
    const node = el.firstChild;
    if (node && node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
      if (text === '') el.removeChild(node);
      else if (node.data !== text) node.data = text;
    } else if (node || text !== '') {
      el.textContent = text;
    }
  }

  // The ladder is updated in place: rows are kept, and only the texts and row
  // classes that differ from the previous update are written; rows are added
  // or removed at the end when the row count changes. The result is the same
  // DOM as building every row anew, at the cost of what changed.
  // Each ladder row remembers (in a property of its element, not in the
  // DOM) the level and sub-row it shows. A sub-row that appears or goes
  // inside a level then inserts or removes that one row, and the rows below
  // keep their texts and colours instead of all being rewritten.
  function rowBefore(tr, level, sub) {
    return tr.ladderLevel < level || (tr.ladderLevel === level && tr.ladderSub < sub);
  }

  function renderBook(bids, asks) {
    const texts = new Array(7);
    let next = bookBody.firstElementChild;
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
          next = next.nextElementSibling;
          gone.remove();
        }
        if (next !== null && next.ladderLevel === i && next.ladderSub === s) {
          if (next.className !== rowClass) next.className = rowClass;
          const cells = next.cells;
          for (let c = 0; c < 7; c++) setText(cells[c], texts[c]);
          next = next.nextElementSibling;
          continue;
        }
        const row = document.createElement('tr');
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
      range.setEndAfter(bookBody.lastChild);
      range.deleteContents();
    }
  }

  function setStat(id, text, bull, bear) {
    const el = $(id);
    setText(el, text);
    const cls = 'stat-value' + (bull ? ' stat-bull' : bear ? ' stat-bear' : '');
    if (el.className !== cls) el.className = cls;
  }

  function setCum(id, v) {
    if (!isNumber(v)) return setStat(id, '--', false, false);
    setStat(id, fmtSigned(v, 1), v > 0.5, v < -0.5);
  }

  function updateStats(d) {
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
      setText($('stat-vol'), fmtVolume(d.total_volume));
    }
    if (isNumber(d.vwap) && d.vwap > 0) {
      setText($('stat-vwap'), fmtPrice(d.vwap));
    }
  }

  function resetStats() {
    for (const id of STAT_IDS) setStat(id, '--', false, false);
  }

  function renderTrade(trade) {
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

  function hideLuldBar() {
    luldBar.style.display = 'none';
    luldUp.textContent = '--';
    luldDown.textContent = '--';
  }

  function showStatsBars(visible) {
    const display = visible ? 'flex' : 'none';
    statsBar.style.display = display;
    volumeBar.style.display = display;
  }

  // ---- event handlers -------------------------------------------------------

  function onDepthUpdate(d) {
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
    updateStats(d);
  }

  function onConnectionStatus(s) {
    const isConnected = s.connected === true;
    showConnected(isConnected, isConnected ? protocolLabel(s.protocol) : 'Disconnected');
    if (isConnected) hideConnectError();
    connectBtn.disabled = false;
  }

  function onLuldConnectionStatus(s) {
    const isConnected = s.connected === true;
    luldDot.className = 'luld-dot ' + (isConnected ? 'connected' : 'disconnected');
    if (!isConnected) hideLuldBar();
  }

  function onLuldUpdate(band) {
    luldUp.textContent = isNumber(band.limit_up) ? fmtPrice(band.limit_up) : '--';
    luldDown.textContent = isNumber(band.limit_down) ? fmtPrice(band.limit_down) : '--';
    luldBar.style.display = 'flex';
  }

  function onDepthStatus(text) {
    if (typeof text === 'string' && text !== '') {
      depthStatusBar.textContent = text;
      depthStatusBar.classList.remove('hidden');
    } else {
      depthStatusBar.textContent = '';
      depthStatusBar.classList.add('hidden');
    }
  }

  function listen(event, handler) {
    bridge.listen(event, (e) => {
      const payload = e ? e.payload : undefined;
      // A malformed payload must not stop later events from being handled.
      try {
        handler(payload === null || payload === undefined ? {} : payload);
      } catch (err) {
        console.error(event + ' handler failed:', err);
      }
    });
  }

  // ---- feed health ----------------------------------------------------------
  // The footer's health segment and the stale / reconnecting marks over the
  // ladder, from the core's once-a-second "feed-health" report. Between two
  // reports the page counts the idle time on by its own clock, and any depth
  // or trade event means that a message has just arrived. The marks are
  // looked at again only when they can next change: when the feed would turn
  // stale, and while stale, when its count of seconds goes up.

  const STALE_AFTER_MS = 2000;
  const HEALTH_FLASH_MS = 1200;
  const feedHealthText = $('feed-health');
  const feedMark = $('feed-mark');
  const bookSide = $('book-side');

  let feedHealth = null;        // the running session's last report; null before the first
  let feedLastMessageAt = 0;    // page clock time of the last known message
  let feedMarkTimer = null;
  let feedFlashTimer = null;

  function fmtCount(n) {
    return isNumber(n) ? Math.round(n).toLocaleString('en-US') : '0';
  }

  function healthSummary(h) {
    let text = fmtCount(h.messages_per_sec) + ' msg/s \u00b7 gaps ' + fmtCount(h.gaps);
    if (h.gaps > 0) text += ' (' + fmtCount(h.missed) + ' missed)';
    text += ' \u00b7 reconnects ' + fmtCount(h.reconnects);
    if (h.undecodable > 0) text += ' \u00b7 bad ' + fmtCount(h.undecodable);
    if (h.datagrams_dropped > 0) text += ' \u00b7 dropped ' + fmtCount(h.datagrams_dropped);
    return text;
  }

  function healthDetails(h) {
    return 'Feed ' + asText(h.protocol) + ', link ' + asText(h.link) + '\n' +
      'received ' + fmtCount(h.messages_per_sec) + '/s (depth ' + fmtCount(h.depth_messages_per_sec) + '/s), ' +
      'applied ' + fmtCount(h.applied_per_sec) + '/s (depth ' + fmtCount(h.depth_applied_per_sec) + '/s)\n' +
      'gaps ' + fmtCount(h.gaps) + ', missed ' + fmtCount(h.missed) + ', undecodable ' + fmtCount(h.undecodable) +
      ', reconnects ' + fmtCount(h.reconnects) + ', datagrams dropped ' + fmtCount(h.datagrams_dropped);
  }

  function flashFeedHealth() {
    clearTimeout(feedFlashTimer);
    feedHealthText.classList.add('health-flash');
    feedFlashTimer = setTimeout(() => {
      feedFlashTimer = null;
      feedHealthText.classList.remove('health-flash');
    }, HEALTH_FLASH_MS);
  }

  function showFeedMark(kind, text) {
    bookSide.classList.toggle('feed-stale', kind === 'stale');
    bookSide.classList.toggle('feed-reconnecting', kind === 'reconnecting');
    if (feedMark.textContent !== text) feedMark.textContent = text;
  }

  function renderFeedMarks() {
    clearTimeout(feedMarkTimer);
    feedMarkTimer = null;
    if (!connected || !feedHealth || feedHealth.final === true) {
      showFeedMark('', '');
      return;
    }
    if (feedHealth.link === 'reconnecting') {
      showFeedMark('reconnecting', 'RECONNECTING');
      return;
    }
    const idle = Math.max(0, Date.now() - feedLastMessageAt);
    let due;
    if (idle >= STALE_AFTER_MS) {
      showFeedMark('stale', 'STALE ' + Math.floor(idle / 1000) + 's');
      due = 1000 - (idle % 1000);
    } else {
      showFeedMark('', '');
      due = STALE_AFTER_MS - idle;
    }
    feedMarkTimer = setTimeout(renderFeedMarks, due);
  }

  function stopFeedMarks() {
    clearTimeout(feedMarkTimer);
    feedMarkTimer = null;
    showFeedMark('', '');
  }

  function onFeedHealth(h) {
    const previousGaps = feedHealth ? feedHealth.gaps : 0;
    feedHealth = h;
    feedLastMessageAt = Date.now() - (isNumber(h.idle_ms) ? h.idle_ms : 0);
    feedHealthText.textContent = healthSummary(h);
    feedHealthText.title = healthDetails(h);
    if (isNumber(h.gaps) && h.gaps > previousGaps) flashFeedHealth();
    if (h.final === true) {
      stopFeedMarks();
      return;
    }
    renderFeedMarks();
  }

  // A depth or trade event: the feed is live right now.
  // A mark on show goes at once; otherwise the pending look at the marks,
  // due when the feed would have turned stale, finds it live and looks again
  // later, so that a steady feed costs no timer work per message.
  function noteFeedMessage() {
    feedLastMessageAt = Date.now();
    if (feedMark.textContent !== '') renderFeedMarks();
  }

  // A new session counts from zero; no session shows no marks.
  function onFeedConnection(s) {
    stopFeedMarks();
    if (s.connected === true) {
      feedHealth = null;
      feedHealthText.textContent = '';
      feedHealthText.title = '';
    }
  }

  // ---- settings dialog ------------------------------------------------------

  function isSettingsOpen() {
    return !settingsOverlay.classList.contains('hidden');
  }

  // The fields of the chosen protocol: the tunnel's for "quic-tunnel", the
  // gateway's for "direct", which has no use for the relay's.
  function showProtocolFields(protocol) {
    const direct = protocol === 'direct';
    tunnelFields.style.display = protocol === 'quic-tunnel' ? 'block' : 'none';
    directFields.style.display = direct ? 'block' : 'none';
    for (const el of relayFields) el.classList.toggle('hidden', direct);
  }

  const PORT_ERROR = 'Port must be a whole number from 1 to 65535';
  let loadedPort = 0;  // the port get_settings gave when the dialog opened

  // The port as typed: 0 for an empty field (the core's default), the
  // number for 1..65535, null for anything else.
  function parsePort(text) {
    const t = text.trim();
    if (t === '') return 0;
    if (!/^[0-9]+$/.test(t)) return null;
    const port = Number(t);
    return port >= 1 && port <= 65535 ? port : null;
  }

  function showPortError(text) {
    settingsIbkrPortError.textContent = text;
    settingsIbkrPort.classList.toggle('invalid', text !== '');
    if (text !== '') settingsIbkrPort.setAttribute('aria-invalid', 'true');
    else settingsIbkrPort.removeAttribute('aria-invalid');
  }

  function setKeyShown(shown) {
    settingsApiKey.type = shown ? 'text' : 'password';
    apiKeyToggle.title = shown ? 'Hide key' : 'Show key';
  }

  async function openSettings() {
    try {
      const s = (await bridge.invoke('get_settings')) || {};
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

  function closeSettings() {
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
    bridge.invoke('save_settings', {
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
        noteSavedProtocol(protocol);
        closeSettings();
      })
      .catch((err) => alert('Failed to save settings: ' + asText(err)))
      .finally(() => { settingsSave.disabled = false; });
  }

  // ---- keyboard -------------------------------------------------------------

  // The dialog's fields keep every key; the symbol input keeps all but Ctrl+W.
  function dialogFieldFocused() {
    const el = document.activeElement;
    return settingsOverlay.contains(el) &&
      (el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA');
  }

  function onKeyDown(e) {
    const ctrlOnly = e.ctrlKey && !e.altKey && !e.metaKey;
    if (ctrlOnly && e.key === ',') {
      e.preventDefault();
      if (!isSettingsOpen()) openSettings();
      return;
    }
    if (e.key === 'Escape') {
      if (isSettingsOpen()) closeSettings();
      else openSettings();
      return;
    }
    if (dialogFieldFocused()) return;
    if (ctrlOnly && (e.key === 'w' || e.key === 'W')) {
      e.preventDefault();
      invokeQuietly('close_window');
      return;
    }
    if (document.activeElement === symbolInput) return;
    if (takeUpRestingSymbol(e)) return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === '+' || e.key === '=') adjustDepth(1);
    else if (e.key === '-') adjustDepth(-1);
  }

  // ---- the symbol field at rest ----------------------------------------------

  // As GTK's own text fields do, the symbol field stops its caret blinking
  // after a while without typing: each blink repaints the window and wakes
  // both processes. WebKit blinks for as long as the field has the focus, so
  // the field rests instead: it gives up the focus, keeps its focused look,
  // and takes the focus back with the next key typed (which goes into it, as
  // it would have) or the next click.
  const SYMBOL_REST_MS = 10000;
  let symbolRestTimer = null;

  function armSymbolRest() {
    clearTimeout(symbolRestTimer);
    symbolRestTimer = setTimeout(() => {
      symbolRestTimer = null;
      if (document.activeElement !== symbolInput) return;
      symbolInput.classList.add('resting');
      symbolInput.blur();
    }, SYMBOL_REST_MS);
  }

  function endSymbolRest() {
    symbolInput.classList.remove('resting');
  }

  // A key while the field rests and nothing else has the focus: the field's
  // again, and the key is its own (the text keys reach it once it has the
  // focus; Enter connects, as in the field).
  function takeUpRestingSymbol(e) {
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
    symbolRestTimer = null;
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
  depthSlider.addEventListener('input', () => applyDepth(parseInt(depthSlider.value, 10)));
  statsCheckbox.addEventListener('change', () => {
    showStatsBars(statsCheckbox.checked);
    invokeQuietly('set_stats_visible', { visible: statsCheckbox.checked });
  });
  aotCheckbox.addEventListener('change', () => {
    invokeQuietly('set_always_on_top', { enabled: aotCheckbox.checked });
  });
  luldCheckbox.addEventListener('change', () => {
    invokeQuietly('set_luld_enabled', { enabled: luldCheckbox.checked });
    if (!luldCheckbox.checked) hideLuldBar();
  });
  $('settings-btn').addEventListener('click', () => openSettings());
  $('settings-cancel').addEventListener('click', () => closeSettings());
  settingsSave.addEventListener('click', saveSettings);
  // A press that starts inside the dialog (say, selecting text in a field) and is
  // released over the backdrop must not close it: both ends must be outside.
  let pressStartedOutside = false;
  settingsOverlay.addEventListener('mousedown', (e) => {
    pressStartedOutside = !modalDialog.contains(e.target);
  });
  settingsOverlay.addEventListener('click', (e) => {
    if (pressStartedOutside && !modalDialog.contains(e.target)) closeSettings();
    pressStartedOutside = false;
  });
  settingsProtocol.addEventListener('change', () => showProtocolFields(settingsProtocol.value));
  settingsIbkrPort.addEventListener('input', () => showPortError(''));
  $('first-run-settings').addEventListener('click', () => openSettings());
  // A click dismisses the error, except one that ends selecting its text.
  connectError.addEventListener('click', () => {
    const sel = window.getSelection();
    if (sel && !sel.isCollapsed && connectError.contains(sel.anchorNode)) return;
    hideConnectError();
  });
  apiKeyToggle.addEventListener('click', () => setKeyShown(settingsApiKey.type === 'password'));
  document.addEventListener('keydown', onKeyDown);

  listen('depth-update', onDepthUpdate);
  listen('connection-status', onConnectionStatus);
  listen('company-info', showCompanyInfo);
  listen('trade-update', renderTrade);
  listen('luld-connection-status', onLuldConnectionStatus);
  listen('luld-update', onLuldUpdate);
  listen('depth-status', onDepthStatus);
  listen('feed-health', onFeedHealth);
  listen('depth-update', noteFeedMessage);
  listen('trade-update', noteFeedMessage);
  listen('connection-status', onFeedConnection);

  async function init() {
    try {
      const state = (await bridge.invoke('get_state')) || {};
      if (state.symbol) symbolInput.value = state.symbol;
      if (isNumber(state.depth)) {
        depthSlider.value = String(state.depth);
        depthValue.textContent = String(state.depth);
      }
      if (state.connected === true) {
        showConnected(true, state.symbol ? String(state.symbol) : 'Connected');
      }
      if (state.company_info) showCompanyInfo(state.company_info);
      statsCheckbox.checked = state.stats_visible !== false;
      showStatsBars(statsCheckbox.checked);
      aotCheckbox.checked = state.always_on_top === true;
    } catch (err) {
      console.error('init failed:', err);
    }
    updateFirstRunHint();
    if (!connected) symbolInput.focus();
    try {
      const s = (await bridge.invoke('get_settings')) || {};
      noteSavedProtocol(asText(s.protocol));
    } catch (err) {
      console.error('get_settings at start failed:', err);
    }
  }

  init();
})();
