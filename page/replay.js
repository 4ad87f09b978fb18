// A recording played back: the footer's REPLAY mark with the replay clock
// (the recording's time of day), its speed and whether it is paused or at
// its end, from "replay-status"; shown while a replay session runs.
// Space plays or pauses, "." steps one record, "[" and "]" halve and double
// the speed ("replay_play", "replay_pause", "replay_step", "replay_speed").
import { invokeQuietly } from './core.js';
import { byId, setText } from './dom.js';
import { replayText } from './format.js';

/** @typedef {import('./core.js').ReplayStatus} ReplayStatus */
/** @typedef {import('./core.js').ConnectionStatus} ConnectionStatus */

const mark = byId('replay-mark', HTMLElement);

/** @type {ReplayStatus | null} */
let last = null;
let replaying = false;

const SPEEDS = [25, 50, 100, 200, 500, 1000, 2000, 0];

/** @param {ConnectionStatus} status */
export function onConnectionStatus(status) {
  replaying = status.connected && status.protocol === 'replay';
  if (!replaying) last = null;
  mark.classList.toggle('replaying', replaying);
  setText(mark, replaying && last ? replayText(last) : replaying ? 'REPLAY' : '');
}

/**
 * A "replay-status" comes only while a replay runs: a page that loaded after
 * the replay's "connection-status" (`ladderscope --replay FILE`) learns of it here.
 * @param {ReplayStatus} status
 */
export function onReplayStatus(status) {
  last = status;
  replaying = true;
  mark.classList.add('replaying');
  setText(mark, replayText(status));
}

/**
 * The replay keys; true when the key was one of them and a replay runs.
 * @param {KeyboardEvent} e
 * @returns {boolean}
 */
export function onReplayKey(e) {
  if (!replaying || e.ctrlKey || e.altKey || e.metaKey) return false;
  if (e.key === ' ') {
    invokeQuietly(last && last.paused ? 'replay_play' : 'replay_pause');
    return true;
  }
  if (e.key === '.') {
    invokeQuietly('replay_step');
    return true;
  }
  if (e.key === '[' || e.key === ']') {
    const now = SPEEDS.indexOf(last ? last.speed_percent : 100);
    const at = Math.max(0, Math.min(SPEEDS.length - 1, (now < 0 ? 2 : now) + (e.key === ']' ? 1 : -1)));
    invokeQuietly('replay_speed', { percent: SPEEDS[at] });
    return true;
  }
  return false;
}
