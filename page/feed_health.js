// The feed's one state on the page (connecting, up, stale, reconnecting,
// failed, replaying, disconnected) and what shows it: the footer's health
// segment, the marks over the ladder, the reason in the empty ladder, and
// (through the hook given to wireLink) the toolbar's dot, status line and
// button. It follows the core's once-a-second "feed-health" report; between
// two reports the page counts the idle time on by its own clock, and any
// depth or trade event means that a message has just arrived. The state is
// looked at again only when it can next change: when the feed would turn
// stale, and while stale, when its count of seconds goes up.
import { byId } from './dom.js';
import {
  faultHint, faultLabel, healthDetails, healthSummary, isNumber, linkState, linkView, asText, fmtCount,
} from './format.js';

/** @typedef {import('./core.js').FeedHealth} FeedHealth */
/** @typedef {import('./core.js').FeedReason} FeedReason */
/** @typedef {import('./core.js').ConnectionStatus} ConnectionStatus */
/** @typedef {import('./format.js').LinkState} LinkState */
/** @typedef {ReturnType<typeof linkView>} LinkView */

const STALE_AFTER_MS = 2000;
const HEALTH_FLASH_MS = 1200;

const feedHealthText = byId('feed-health', HTMLElement);
const feedMark = byId('feed-mark', HTMLElement);
const bookSide = byId('book-side', HTMLElement);
const bookBody = byId('book-body', HTMLElement);
const linkReason = byId('link-reason', HTMLElement);
const linkReasonTitle = byId('link-reason-title', HTMLElement);
const linkReasonTried = byId('link-reason-tried', HTMLElement);
const linkReasonWhat = byId('link-reason-what', HTMLElement);
const linkReasonHint = byId('link-reason-hint', HTMLElement);

let connected = false;
let replaying = false;
/** @type {string | null} the session's protocol (the one tried, after a failed start) */
let protocol = null;
/** @type {FeedReason | null} why the last start failed; null once a session runs */
let startFailure = null;
/** @type {FeedHealth | null} the running session's last report; null before the first */
let feedHealth = null;
let heard = false;            // a message came in this session
let restoredSession = false;  // the page loaded into a running session, whose protocol it does not know
let feedLastMessageAt = 0;    // page clock time of the last known message
/** @type {LinkState | null} */
let shownState = null;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let feedMarkTimer;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let feedFlashTimer;

/**
 * @typedef {object} LinkHooks
 * @property {(view: LinkView) => void} showLink  the toolbar's dot, status line and button
 * @property {(shown: boolean) => void} onReasonShown  the reason took the empty ladder, or gave it back
 */
/** @type {LinkHooks} */
let hooks = { showLink: () => {}, onReasonShown: () => {} };

/** @param {LinkHooks} given */
export function wireLink(given) {
  hooks = given;
}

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

/** @returns {FeedReason | null} */
function currentReason() {
  if (!connected) return startFailure;
  return feedHealth && feedHealth.reason && typeof feedHealth.reason === 'object' ? feedHealth.reason : null;
}

// The reason in the empty ladder: what was tried, what happened, what to do.
/**
 * @param {LinkState} state
 * @param {FeedReason | null} reason
 */
function showReason(state, reason) {
  const show = reason !== null && bookBody.firstElementChild === null &&
    (state === 'failed' || state === 'reconnecting' || state === 'stale');
  if (show && reason) {
    const attempts = feedHealth && isNumber(feedHealth.reconnects) ? feedHealth.reconnects : 0;
    linkReasonTitle.textContent = state === 'reconnecting' ? 'Reconnecting (attempt ' + fmtCount(attempts) + ')'
      : protocol === 'replay' ? 'Cannot play the recording'
        : state === 'stale' ? 'No data' : connected ? 'Connection failed, still trying' : 'Could not connect';
    const target = asText(reason.target);
    linkReasonTried.textContent = target ? 'Tried: ' + target : '';
    const label = faultLabel(reason, protocol);
    const text = asText(reason.text);
    linkReasonWhat.textContent = text && text !== label ? label + ': ' + text : label;
    linkReasonHint.textContent = faultHint(reason, protocol);
  }
  if (linkReason.classList.contains('hidden') === !show) return;
  linkReason.classList.toggle('hidden', !show);
  bookSide.classList.toggle('feed-reason', show);
  hooks.onReasonShown(show);
}

function render() {
  clearTimeout(feedMarkTimer);
  feedMarkTimer = undefined;
  const session = connected && !(feedHealth && feedHealth.final === true);
  const reason = currentReason();
  const idle = Math.max(0, Date.now() - feedLastMessageAt);
  const state = linkState({
    session: connected, replay: replaying, link: feedHealth ? asText(feedHealth.link) : null, heard,
    idleMs: idle, reason,
  });
  const attempts = feedHealth && isNumber(feedHealth.reconnects) ? feedHealth.reconnects : 0;
  // A page that loaded into a running session keeps its start look until the first report.
  if (restoredSession && !feedHealth && !heard) return;
  shownState = state;
  // A replay's clock takes the health segment's place in the footer.
  feedHealthText.classList.toggle('hidden', replaying && connected);
  hooks.showLink(linkView(state, { session: connected, protocol, reason, attempts, idleMs: idle }));
  showReason(state, reason);

  if (!session) {
    showFeedMark('', '');
    return;
  }
  if (state === 'reconnecting') showFeedMark('reconnecting', 'RECONNECTING');
  else if (state === 'failed') showFeedMark('reconnecting', 'FAILED');
  else if (state === 'connecting') showFeedMark('reconnecting', 'CONNECTING');
  else if (state === 'stale' && reason && reason.kind === 'notice') showFeedMark('stale', 'STALE');
  else if (state === 'stale') showFeedMark('stale', 'STALE ' + Math.floor(idle / 1000) + 's');
  else showFeedMark('', '');
  if (state === 'stale') feedMarkTimer = setTimeout(render, 1000 - (idle % 1000));
  else if (state === 'up') feedMarkTimer = setTimeout(render, STALE_AFTER_MS - idle);
}

/**
 * Whether a session is up: without one there are no marks.
 * @param {boolean} isConnected
 */
export function noteConnected(isConnected) {
  connected = isConnected;
}

/**
 * "feed-health": the footer's figures, a flash for a new gap, and the state.
 * @param {FeedHealth} h
 */
export function onFeedHealth(h) {
  const previousGaps = feedHealth ? feedHealth.gaps : 0;
  feedHealth = h;
  if (protocol === null && typeof h.protocol === 'string') protocol = h.protocol;
  if (protocol === 'replay') replaying = true;
  if ((isNumber(h.messages) && h.messages > 0) || (isNumber(h.applied) && h.applied > 0)) heard = true;
  feedLastMessageAt = Date.now() - (isNumber(h.idle_ms) ? h.idle_ms : 0);
  feedHealthText.textContent = healthSummary(h);
  feedHealthText.title = healthDetails(h);
  if (isNumber(h.gaps) && h.gaps > previousGaps) flashFeedHealth();
  render();
}

// A depth or trade event: the feed is live right now.
// A mark on show goes at once; otherwise the pending look at the state,
// due when the feed would have turned stale, finds it live and looks again
// later, so that a steady feed costs no timer work per message.
export function noteFeedMessage() {
  feedLastMessageAt = Date.now();
  const first = !heard;
  heard = true;
  if (first || (shownState !== null && shownState !== 'up')) render();
}

/** "replay-status": a replay runs (also for a page that loaded into one). */
export function noteReplayRunning() {
  if (!connected || replaying) return;
  replaying = true;
  protocol = 'replay';
  restoredSession = false;
  render();
}

/**
 * "connection-status": a new session counts from zero; a failed start says why.
 * @param {ConnectionStatus} s
 */
export function onFeedConnection(s) {
  restoredSession = false;
  feedHealth = null;
  heard = false;
  protocol = typeof s.protocol === 'string' ? s.protocol : null;
  replaying = s.connected === true && protocol === 'replay';
  startFailure = s.connected !== true && s.failure && typeof s.failure === 'object' ? s.failure : null;
  if (s.connected === true) {
    feedHealthText.textContent = '';
    feedHealthText.title = '';
  }
  render();
}

/**
 * The core's state at start: a session may be running already.
 * @param {boolean} isConnected
 */
export function noteStartState(isConnected) {
  restoredSession = isConnected;
}

/** Whether the toolbar shows a failed start's reason (a connect's rejection then adds nothing). */
export function showsStartFailure() {
  return !connected && startFailure !== null;
}
