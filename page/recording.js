// Recording the running session: the toolbar's record button
// ("start_recording" / "stop_recording"; the core picks the file, in the
// recordings folder) and the footer's REC mark with the file's name and the
// records kept, from "recording-status". Records the disk could not take are
// counted in the mark and turn it red; a failure is shown in its tooltip.
import { invoke } from './core.js';
import { byId, setText } from './dom.js';

/** @typedef {import('./core.js').RecordingStatus} RecordingStatus */

const button = byId('record-btn', HTMLButtonElement);
const mark = byId('recording-mark', HTMLElement);

let recording = false;
let sessionUp = false;

function refreshButton() {
  button.disabled = !sessionUp && !recording;
  button.classList.toggle('recording', recording);
  button.title = recording ? 'Stop recording' : 'Record this session to a file';
  setText(button, recording ? '\u25A0 Rec' : '\u25CF Rec');
}

/** @param {boolean} connected */
export function noteConnected(connected) {
  sessionUp = connected;
  refreshButton();
}

/** @param {number} n */
function count(n) {
  return n.toLocaleString('en-US');
}

/** @param {RecordingStatus} status */
export function onRecordingStatus(status) {
  recording = status.recording;
  refreshButton();
  const lost = status.lost > 0 ? ` \u00B7 ${count(status.lost)} lost` : '';
  if (status.recording) {
    setText(mark, `REC ${status.file} \u00B7 ${count(status.records)} records${lost}`);
  } else if (status.file) {
    setText(mark, `Recorded ${status.file} \u00B7 ${count(status.records)} records${lost}`);
  } else {
    setText(mark, '');
  }
  mark.classList.toggle('recording', status.recording);
  mark.classList.toggle('recording-lossy', status.lost > 0 || status.error !== null);
  mark.title = status.error ? `Recording failed: ${status.error}` : '';
}

async function toggle() {
  button.disabled = true;
  try {
    await invoke(recording ? 'stop_recording' : 'start_recording');
  } catch (error) {
    mark.classList.add('recording-lossy');
    setText(mark, `Recording: ${String(error)}`);
  } finally {
    refreshButton();
  }
}

button.addEventListener('click', () => { void toggle(); });
refreshButton();
