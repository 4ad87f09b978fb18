// The alerts panel (from the toolbar's menu): the alert rules, kept by the
// core ("list_alert_rules", "save_alert_rule", "delete_alert_rule"), with a
// form to add or edit one, and the alerts fired this session, newest first
// and at most MAX_FIRED of them. The core checks every rule and names the
// field it refuses; the form checks the numbers first so that a typo is
// named before a round trip. Every text from the core is shown as text.
import { invoke } from './core.js';
import { byId, setText } from './dom.js';

export const MAX_FIRED = 50;

/**
 * A rule as the core lists it.
 * @typedef {{ id: string, symbol: string, kind: string, enabled: boolean, cooldown_s: number, value: number,
 *   source?: string, crossing?: string, unit?: string, side?: string, maker?: string, condition?: string,
 *   description?: string }} AlertRule
 */
/** @typedef {import('./core.js').AlertFired} AlertFired */

const button = byId('alerts-btn', HTMLButtonElement);
const overlay = byId('alerts-overlay', HTMLElement);
const rulesBody = byId('alert-rules-body', HTMLElement);
const firedBody = byId('alerts-fired-body', HTMLElement);
const message = byId('alerts-message', HTMLElement);
const form = byId('alert-form', HTMLFormElement);
const close = byId('alerts-close', HTMLButtonElement);
const kindSelect = byId('alert-kind', HTMLSelectElement);

/** @type {AlertRule[]} */
let rules = [];
/** @type {AlertFired[]} */
const fired = [];

export function isAlertsOpen() {
  return !overlay.classList.contains('hidden');
}

export function closeAlerts() {
  overlay.classList.add('hidden');
}

/** @param {string} name */
function checkbox(name) {
  const el = form.elements.namedItem(name);
  if (!(el instanceof HTMLInputElement)) throw new Error(`no box ${name}`);
  return el;
}

/** @param {string} name */
function field(name) {
  const el = form.elements.namedItem(name);
  if (!(el instanceof HTMLInputElement || el instanceof HTMLSelectElement)) throw new Error(`no field ${name}`);
  return el;
}

// Shows the members of the chosen kind only.
function showKindFields() {
  const kind = kindSelect.value;
  for (const el of form.querySelectorAll('[data-kinds]')) {
    const kinds = (el.getAttribute('data-kinds') || '').split(' ');
    el.classList.toggle('hidden', !kinds.includes(kind));
  }
}

/** @param {AlertRule} r */
function edit(r) {
  form.reset();
  field('id').value = r.id;
  field('symbol').value = r.symbol;
  field('kind').value = r.kind;
  field('value').value = String(r.value);
  field('cooldown_s').value = String(r.cooldown_s);
  checkbox('enabled').checked = r.enabled;
  for (const name of ['source', 'crossing', 'unit', 'side', 'maker', 'condition']) {
    const v = /** @type {Record<string, unknown>} */ (r)[name];
    if (typeof v === 'string') field(name === 'side' && r.kind === 'pulled' ? 'pulled_side' : name).value = v;
  }
  showKindFields();
  setText(message, '');
}

/** @param {AlertRule[]} list */
function showRules(list) {
  rules = list;
  rulesBody.replaceChildren();
  for (const r of rules) {
    const tr = document.createElement('tr');
    const on = document.createElement('input');
    on.type = 'checkbox';
    on.checked = r.enabled;
    on.title = 'Enabled';
    on.addEventListener('change', () => { void save({ ...r, enabled: on.checked }); });
    const onCell = document.createElement('td');
    onCell.append(on);
    const id = document.createElement('td');
    id.className = 'alert-rule-id';
    id.textContent = r.id;
    const about = document.createElement('td');
    about.textContent = `${r.description || r.kind} \u00B7 ${r.cooldown_s} s`;
    const actions = document.createElement('td');
    const editBtn = document.createElement('button');
    editBtn.type = 'button';
    editBtn.textContent = 'Edit';
    editBtn.addEventListener('click', () => edit(r));
    const del = document.createElement('button');
    del.type = 'button';
    del.textContent = 'Delete';
    del.addEventListener('click', () => { void remove(r.id); });
    actions.append(editBtn, del);
    tr.append(onCell, id, about, actions);
    rulesBody.append(tr);
  }
  if (rules.length === 0) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = 4;
    td.className = 'alerts-empty';
    td.textContent = 'No rules yet.';
    tr.append(td);
    rulesBody.append(tr);
  }
}

function showFired() {
  firedBody.replaceChildren();
  for (const a of fired) {
    const tr = document.createElement('tr');
    const time = document.createElement('td');
    time.className = 'alert-time';
    time.textContent = new Date(a.time_ms).toLocaleTimeString('en-GB', { hour12: false });
    const text = document.createElement('td');
    text.textContent = `${a.text}${a.replay ? ' (replay)' : ''}`;
    const id = document.createElement('td');
    id.className = 'alert-rule-id';
    id.textContent = a.rule_id;
    tr.append(time, id, text);
    firedBody.append(tr);
  }
}

/** @param {AlertFired} payload */
export function onAlert(payload) {
  fired.unshift(payload);
  if (fired.length > MAX_FIRED) fired.length = MAX_FIRED;
  showFired();
}

/** @param {unknown} result */
function rulesOf(result) {
  const list = result && typeof result === 'object' ? /** @type {{ rules?: AlertRule[] }} */ (result).rules : undefined;
  return Array.isArray(list) ? list : [];
}

/** @param {object} rule */
async function save(rule) {
  try {
    showRules(rulesOf(await invoke('save_alert_rule', { rule })));
    setText(message, '');
    return true;
  } catch (error) {
    setText(message, String(error));
    return false;
  }
}

/** @param {string} id */
async function remove(id) {
  try {
    showRules(rulesOf(await invoke('delete_alert_rule', { id })));
    setText(message, '');
  } catch (error) {
    setText(message, String(error));
  }
}

// The form's rule, or the text naming the first field that is wrong.
/** @returns {{ rule: Record<string, unknown> } | { error: string }} */
function readForm() {
  const kind = field('kind').value;
  const id = field('id').value.trim();
  if (id === '') return { error: 'id: missing' };
  const valueText = field('value').value.trim();
  const value = Number(valueText);
  const needsValue = kind !== 'feed' || field('condition').value === 'stale';
  if (needsValue && (valueText === '' || !Number.isFinite(value))) return { error: 'value: missing or not a number' };
  const cooldownText = field('cooldown_s').value.trim();
  const cooldown = cooldownText === '' ? 30 : Number(cooldownText);
  if (!Number.isInteger(cooldown) || cooldown < 0 || cooldown > 86400) {
    return { error: 'cooldown_s: whole seconds from 0 to 86400' };
  }
  /** @type {Record<string, unknown>} */
  const rule = { id, symbol: field('symbol').value.trim().toUpperCase(), kind, enabled: checkbox('enabled').checked,
    cooldown_s: cooldown, value: needsValue ? value : 0 };
  if (kind === 'price') Object.assign(rule, { source: field('source').value, crossing: field('crossing').value });
  if (kind === 'large_print') Object.assign(rule, { unit: field('unit').value, side: field('side').value });
  if (kind === 'pulled') {
    Object.assign(rule, { side: field('pulled_side').value, maker: field('maker').value.trim().toUpperCase() });
  }
  if (kind === 'feed') rule.condition = field('condition').value;
  return { rule };
}

export async function openAlerts() {
  overlay.classList.remove('hidden');
  showFired();
  setText(message, 'Reading the rules\u2026');
  try {
    showRules(rulesOf(await invoke('list_alert_rules')));
    setText(message, '');
  } catch (error) {
    setText(message, String(error));
  }
}

form.addEventListener('submit', (e) => {
  e.preventDefault();
  const read = readForm();
  if ('error' in read) {
    setText(message, read.error);
    return;
  }
  void save(read.rule).then((ok) => { if (ok) { form.reset(); showKindFields(); } });
});
kindSelect.addEventListener('change', showKindFields);
button.addEventListener('click', () => { void openAlerts(); });
close.addEventListener('click', closeAlerts);
overlay.addEventListener('click', (e) => { if (e.target === overlay) closeAlerts(); });
showKindFields();
