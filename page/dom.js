// Small DOM helpers shared by the page's parts. Every text that comes from the
// feed is written with these (textContent), never parsed as markup.

/**
 * A row of the ladder's body. It remembers (in a property of its element, not
 * in the DOM) the level and sub-row it shows, set when the ladder makes it
 * and never changed; the liquidity columns find their figures' rows by it.
 * @typedef {HTMLTableRowElement & { ladderLevel: number, ladderSub: number }} LadderRow
 */

/**
 * The element of `id`, which must exist and be of `type`: the page and its
 * scripts ship together, so anything else is a fault of the page itself.
 * @template {Element} T
 * @param {string} id
 * @param {{ new (): T, prototype: T }} type
 * @returns {T}
 */
export function byId(id, type) {
  const el = document.getElementById(id);
  if (!(el instanceof type)) throw new Error(`#${id} is missing or not a ${type.name}`);
  return el;
}

/**
 * Appends a cell with `text` (and class `cls`, when given) to a row.
 * @param {HTMLTableRowElement} tr
 * @param {string} text
 * @param {string} cls
 */
export function td(tr, text, cls) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (cls) cell.className = cls;
  tr.appendChild(cell);
}

/**
 * An element's text, written only when it differs, so that an unchanged text
 * costs no style or layout. The element ends up exactly as setting
 * textContent leaves it: one text node, or no child for an empty text.
 * @param {Element} el
 * @param {string} text
 */
export function setText(el, text) {
  const node = el.firstChild;
  if (node instanceof Text && node.nextSibling === null) {
    if (text === '') el.removeChild(node);
    else if (node.data !== text) node.data = text;
  } else if (node || text !== '') {
    el.textContent = text;
  }
}
