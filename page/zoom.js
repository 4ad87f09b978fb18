// The page's zoom: Ctrl+Plus, Ctrl+Minus and Ctrl+0 (and the keypad's + and -)
// step through the levels browsers use, within 50..200 %. The level is the
// CSS zoom of the root element (the style sheet reads it from --page-zoom),
// so every length of the page, the ladder's fixed row height among them,
// scales with the text. It is saved by the core ("set_zoom") on each change
// and comes back with "get_settings" at start.
// Nothing here touches the DOM or the bridge until called, so that node's
// tests load this module as they load the formatters.
import { invokeQuietly } from './core.js';

export const ZOOM_STEPS = Object.freeze([50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200]);
export const DEFAULT_ZOOM = 100;
const MIN_ZOOM = ZOOM_STEPS[0];
const MAX_ZOOM = ZOOM_STEPS[ZOOM_STEPS.length - 1];

/** @typedef {'in' | 'out' | 'reset'} ZoomAction */

/**
 * A saved level as the page applies it: a whole percent within 50..200 (not
 * necessarily a step), anything else 100.
 * @param {unknown} v
 * @returns {number}
 */
export function zoomLevel(v) {
  return typeof v === 'number' && Number.isInteger(v) && v >= MIN_ZOOM && v <= MAX_ZOOM ? v : DEFAULT_ZOOM;
}

/**
 * The level after `action` from `percent`: the next step up or down (from a
 * level between steps, the nearest one in that direction), held at 50 and
 * 200; or 100.
 * @param {number} percent
 * @param {ZoomAction} action
 * @returns {number}
 */
export function zoomAfter(percent, action) {
  if (action === 'reset') return DEFAULT_ZOOM;
  if (action === 'in') return ZOOM_STEPS.find((s) => s > percent) ?? MAX_ZOOM;
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < percent) return ZOOM_STEPS[i];
  return MIN_ZOOM;
}

/**
 * The zoom action of a key press, or null. Ctrl with either Plus key ("="
 * unshifted, "+" shifted or on the keypad), Minus (or the keypad's) or 0;
 * Shift may be held, Alt and Meta may not.
 * @param {Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'metaKey'>} e
 * @returns {ZoomAction | null}
 */
export function zoomKey(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd') return 'in';
  if (e.key === '-' || e.code === 'NumpadSubtract') return 'out';
  if (e.key === '0' || e.code === 'Numpad0') return 'reset';
  return null;
}

let zoom = DEFAULT_ZOOM;
let chosenHere = false;  // a key changed the level: the saved one no longer applies

/** @param {number} percent */
function applyZoom(percent) {
  zoom = percent;
  document.documentElement.style.setProperty('--page-zoom', String(percent / 100));
}

/** The level in use, in percent. */
export function currentZoom() {
  return zoom;
}

/**
 * The saved level from "get_settings" at start; one chosen by a key since
 * the page started wins over it.
 * @param {unknown} saved
 */
export function showSavedZoom(saved) {
  if (!chosenHere) applyZoom(zoomLevel(saved));
}

/**
 * "settings-changed": the level the core holds now; nothing is sent back.
 * @param {unknown} percent
 */
export function followZoom(percent) {
  const level = zoomLevel(percent);
  if (level !== zoom) applyZoom(level);
}

/**
 * A zoom key: the new level is applied and saved; a key that changes nothing
 * (Ctrl+Plus at 200 %) sends nothing.
 * @param {ZoomAction} action
 */
export function changeZoom(action) {
  const next = zoomAfter(zoom, action);
  if (next === zoom) return;
  chosenHere = true;
  applyZoom(next);
  invokeQuietly('set_zoom', { percent: next });
}
