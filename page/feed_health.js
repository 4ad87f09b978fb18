// The footer's health segment and the stale / reconnecting marks over the
// ladder, from the core's once-a-second "feed-health" report. Between two
// reports the page counts the idle time on by its own clock, and any depth
// or trade event means that a message has just arrived. The marks are
// looked at again only when they can next change: when the feed would turn
// stale, and while stale, when its count of seconds goes up.
import { byId } from './dom.js';
import { healthDetails, healthSummary, isNumber } from './format.js';

/** @typedef {import('./core.js').FeedHealth} FeedHealth */
/** @typedef {import('./core.js').ConnectionStatus} ConnectionStatus */

const STALE_AFTER_MS = 2000;
const HEALTH_FLASH_MS = 1200;

const feedHealthText = byId('feed-health', HTMLElement);
const feedMark = byId('feed-mark', HTMLElement);
const bookSide = byId('book-side', HTMLElement);

let connected = false;
/** @type {FeedHealth | null} the running session's last report; null before the first */
let feedHealth = null;
let feedLastMessageAt = 0;    // page clock time of the last known message
/** @type {ReturnType<typeof setTimeout> | undefined} */
let feedMarkTimer;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let feedFlashTimer;

function flashFeedHealth() {
  clearTimeout(feedFlashTimer);
  feedHealthText.classList.add('health-flash');
  feedFlashTimer = setTimeout(() => {
    feedFlashTimer = undefined;
    feedHealthText.classList.remove('health-flash');
  }, HEALTH_FLASH_MS);
}

/**
 * @param {'' | 'stale' | 'reconnecting'} kind
 * @param {string} text
 */
function showFeedMark(kind, text) {
  bookSide.classList.toggle('feed-stale', kind === 'stale');
  bookSide.classList.toggle('feed-reconnecting', kind === 'reconnecting');
  if (feedMark.textContent !== text) feedMark.textContent = text;
}

function renderFeedMarks() {
  clearTimeout(feedMarkTimer);
  feedMarkTimer = undefined;
  if (!connected || !feedHealth || feedHealth.final === true) {
    showFeedMark('', '');
    return;
  }
  if (feedHealth.link === 'reconnecting') {
    showFeedMark('reconnecting', 'RECONNECTING');
    return;
  }
  if (feedHealth.link === 'stale') {
    // The source itself says that no data comes (a TWS market-data farm
    // broken); the reason is on the status bar.
    showFeedMark('stale', 'STALE');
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
  feedMarkTimer = undefined;
  showFeedMark('', '');
}

/**
 * Whether a session is up: without one there are no marks.
 * @param {boolean} isConnected
 */
export function noteConnected(isConnected) {
  connected = isConnected;
}

/**
 * "feed-health": the footer's figures, a flash for a new gap, and the marks.
 * @param {FeedHealth} h
 */
export function onFeedHealth(h) {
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
export function noteFeedMessage() {
  feedLastMessageAt = Date.now();
  if (feedMark.textContent !== '') renderFeedMarks();
}

/**
 * "connection-status": a new session counts from zero; no session shows no marks.
 * @param {ConnectionStatus} s
 */
export function onFeedConnection(s) {
  stopFeedMarks();
  if (s.connected === true) {
    feedHealth = null;
    feedHealthText.textContent = '';
    feedHealthText.title = '';
  }
}
