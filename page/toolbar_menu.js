// The toolbar's menu (the button beside the gear): the liquidity columns'
// box, the record button, "Open recording..." and the shortcuts list, kept
// off the toolbar so that it stays on one line at the default window size.
// It opens on a click, and closes on a click outside it, on Escape, or once
// one of its buttons has been used (the box leaves it open). The button
// shows a recording under way, since the record button is out of sight.
import { byId } from './dom.js';

const moreBtn = byId('more-btn', HTMLButtonElement);
const menu = byId('more-menu', HTMLElement);
const recordBtn = byId('record-btn', HTMLButtonElement);

export function isMenuOpen() {
  return !menu.classList.contains('hidden');
}

/** @param {boolean} open */
function showMenu(open) {
  menu.classList.toggle('hidden', !open);
  moreBtn.setAttribute('aria-expanded', String(open));
}

export function closeMenu() {
  showMenu(false);
}

moreBtn.addEventListener('click', () => showMenu(!isMenuOpen()));
document.addEventListener('mousedown', (e) => {
  if (isMenuOpen() && e.target instanceof Node && !menu.contains(e.target) && !moreBtn.contains(e.target)) {
    closeMenu();
  }
});
menu.addEventListener('click', (e) => {
  if (e.target instanceof HTMLButtonElement) closeMenu();
});
// The record button's look says whether a recording runs; the menu's button repeats it.
new MutationObserver(() => {
  moreBtn.classList.toggle('recording', recordBtn.classList.contains('recording'));
}).observe(recordBtn, { attributes: true, attributeFilter: ['class'] });
