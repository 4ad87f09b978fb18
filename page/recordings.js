// "Open recording...": the toolbar button lists the recordings folder
// ("list_recordings", newest first) in a dialog, and a pick plays it
// ("open_recording" with the file's bare name; the core finds it in the
// folder and nowhere else). Escape or Cancel closes the dialog; a failed
// open keeps it, with the reason under the list.
import { invoke } from './core.js';
import { byId, setText } from './dom.js';

/** @typedef {import('./core.js').RecordingFile} RecordingFile */

const button = byId('open-recording-btn', HTMLButtonElement);
const overlay = byId('recordings-overlay', HTMLElement);
const list = byId('recordings-list', HTMLElement);
const message = byId('recordings-message', HTMLElement);
const cancel = byId('recordings-cancel', HTMLButtonElement);

export function isRecordingsOpen() {
  return !overlay.classList.contains('hidden');
}

export function closeRecordings() {
  overlay.classList.add('hidden');
}

/** @param {number} bytes */
function sizeText(bytes) {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

/** @param {number} ms */
function dateText(ms) {
  const d = new Date(ms);
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** @param {string} file */
async function open(file) {
  setText(message, `Opening ${file}\u2026`);
  try {
    await invoke('open_recording', { file });
    closeRecordings();
  } catch (error) {
    setText(message, String(error));
  }
}

/** @param {RecordingFile[]} files */
function showList(files) {
  list.replaceChildren();
  for (const f of files) {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'recording-item';
    const name = document.createElement('span');
    name.className = 'recording-name';
    name.textContent = f.file;
    const about = document.createElement('span');
    about.className = 'recording-about';
    about.textContent = `${dateText(f.modified_ms)} \u00B7 ${sizeText(f.bytes)}`;
    item.append(name, about);
    item.addEventListener('click', () => { void open(f.file); });
    list.append(item);
  }
  setText(message, files.length === 0 ? 'Nothing recorded yet: the Rec button records the running session.' : '');
}

export async function openRecordings() {
  overlay.classList.remove('hidden');
  list.replaceChildren();
  setText(message, 'Reading the recordings folder\u2026');
  try {
    showList(/** @type {RecordingFile[]} */ ((await invoke('list_recordings')) || []));
  } catch (error) {
    setText(message, String(error));
  }
}

button.addEventListener('click', () => { void openRecordings(); });
cancel.addEventListener('click', closeRecordings);
overlay.addEventListener('click', (e) => { if (e.target === overlay) closeRecordings(); });
