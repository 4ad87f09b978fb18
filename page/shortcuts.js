// The shortcuts overlay: every key the page knows (format.js's SHORTCUTS),
// shown by ? or F1 or the menu's entry, and closed by the same keys,
// Escape or a click.
import { byId } from './dom.js';
import { SHORTCUTS } from './format.js';

const overlay = byId('shortcuts-overlay', HTMLElement);
const body = byId('shortcuts-body', HTMLTableSectionElement);

for (const { keys, where, action } of SHORTCUTS) {
  const tr = document.createElement('tr');
  for (const text of [keys, action, where]) {
    const td = document.createElement('td');
    td.textContent = text;
    tr.appendChild(td);
  }
  body.appendChild(tr);
}

export function isShortcutsOpen() {
  return !overlay.classList.contains('hidden');
}

/** @param {boolean} [open] */
export function toggleShortcuts(open = !isShortcutsOpen()) {
  overlay.classList.toggle('hidden', !open);
}

/**
 * Whether the key opens or closes the list: ? (any modifier but Ctrl, Alt
 * and Meta) or F1.
 * @param {Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'metaKey'>} e
 */
export function isShortcutsKey(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return false;
  return e.key === '?' || e.key === 'F1';
}

overlay.addEventListener('click', () => toggleShortcuts(false));
byId('shortcuts-btn', HTMLButtonElement).addEventListener('click', () => toggleShortcuts(true));
