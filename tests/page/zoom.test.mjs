// The page's zoom: which keys step it, the levels it steps through, that each
// change is saved with "set_zoom" and the saved level comes back at start,
// and that the whole page, the ladder's rows among it, scales and still fits
// the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';
import { ZOOM_STEPS, zoomAfter, zoomKey, zoomLevel } from '../../page/zoom.js';

const env = useViewer();

// ---- the levels and keys, without a browser ------------------------------------

test('zoom steps go to the next level up or down, held at 50 and 200, and reset to 100', () => {
  assert.deepEqual(ZOOM_STEPS, [50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200]);
  const walk = (from, action) => {
    const seen = [];
    for (let z = from, i = 0; i < ZOOM_STEPS.length + 2; i++) seen.push(z = zoomAfter(z, action));
    return seen;
  };
  assert.deepEqual(walk(50, 'in'), [67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 200, 200, 200]);
  assert.deepEqual(walk(200, 'out'), [175, 150, 125, 110, 100, 90, 80, 75, 67, 50, 50, 50, 50]);
  const cases = [
    // A saved level between steps goes to the nearest step in the key's direction.
    [85, 'in', 90], [85, 'out', 80], [51, 'out', 50], [199, 'in', 200], [66, 'in', 67],
    [100, 'reset', 100], [50, 'reset', 100], [200, 'reset', 100], [85, 'reset', 100],
  ];
  for (const [from, action, to] of cases) assert.equal(zoomAfter(from, action), to, `${action} from ${from}`);
});

test('a saved level is used when it is a whole percent within 50..200, else 100', () => {
  const cases = [
    [100, 100], [50, 50], [200, 200], [85, 85], [150, 150],
    [49, 100], [201, 100], [0, 100], [-100, 100], [12.5, 100], [NaN, 100], [Infinity, 100],
    ['150', 100], [null, 100], [undefined, 100], [true, 100],
  ];
  for (const [saved, used] of cases) assert.equal(zoomLevel(saved), used, String(saved));
});

test('Ctrl with Plus, =, Minus, 0 or the keypad keys zooms; other keys and modifiers do not', () => {
  const key = (key, code, mods = {}) => ({ key, code, ctrlKey: true, altKey: false, metaKey: false, ...mods });
  const cases = [
    [key('=', 'Equal'), 'in'],
    [key('+', 'Equal', { shiftKey: true }), 'in'],
    [key('+', 'NumpadAdd'), 'in'],
    [key('-', 'Minus'), 'out'],
    [key('-', 'NumpadSubtract'), 'out'],
    [key('0', 'Digit0'), 'reset'],
    [key('0', 'Numpad0'), 'reset'],
    // Another layout: the characters count, wherever their keys are.
    [key('+', 'BracketRight'), 'in'],
    [key('-', 'Slash'), 'out'],
    // Without Ctrl these are the depth keys; with Alt or Meta, not the page's.
    [key('=', 'Equal', { ctrlKey: false }), null],
    [key('-', 'Minus', { ctrlKey: false }), null],
    [key('+', 'NumpadAdd', { ctrlKey: false }), null],
    [key('=', 'Equal', { altKey: true }), null],
    [key('0', 'Digit0', { metaKey: true }), null],
    [key('1', 'Digit1'), null],
    [key(',', 'Comma'), null],
    [key('w', 'KeyW'), null],
  ];
  for (const [e, action] of cases) assert.equal(zoomKey(e), action, JSON.stringify(e));
});

// ---- the page in Chromium ---------------------------------------------------------

// The zoom in effect (the root's computed zoom) and what it does to a fixed
// length: the tape's 240 CSS px across the screen.
const zoomShown = (v) => v.page.evaluate(() => ({
  zoom: Number(getComputedStyle(document.documentElement).zoom),
  tape: document.getElementById('tas-panel').getBoundingClientRect().width,
}));

async function assertZoom(v, percent, why) {
  const shown = await zoomShown(v);
  assert.ok(Math.abs(shown.zoom - percent / 100) < 1e-6, `${why}: zoom ${shown.zoom}, not ${percent} %`);
  assert.ok(Math.abs(shown.tape - 240 * percent / 100) < 0.5, `${why}: the tape is ${shown.tape} px wide at ${percent} %`);
}

const zoomCalls = async (v) => (await v.calls('set_zoom')).map((c) => c.args.percent);

test('the zoom keys step the page through the levels, saving each change once', async () => {
  const cases = [
    { start: 100, keys: ['Control+Equal'], end: 110, saved: [110] },
    { start: 100, keys: ['Control+Shift+Equal'], end: 110, saved: [110] },
    { start: 100, keys: ['Control+NumpadAdd'], end: 110, saved: [110] },
    { start: 100, keys: ['Control+Minus'], end: 90, saved: [90] },
    { start: 100, keys: ['Control+NumpadSubtract'], end: 90, saved: [90] },
    { start: 150, keys: ['Control+Digit0'], end: 100, saved: [100] },
    { start: 100, keys: ['Control+Digit0'], end: 100, saved: [] },
    { start: 100, keys: ['Control+Equal', 'Control+Equal', 'Control+Minus'], end: 110, saved: [110, 125, 110] },
    // Held at the ends: a key that changes nothing saves nothing.
    { start: 175, keys: ['Control+Equal', 'Control+Equal', 'Control+Equal'], end: 200, saved: [200] },
    { start: 67, keys: ['Control+Minus', 'Control+Minus'], end: 50, saved: [50] },
    // A saved level between steps.
    { start: 85, keys: ['Control+Equal'], end: 90, saved: [90] },
  ];
  for (const c of cases) {
    const name = `${c.keys.join(' ')} from ${c.start} %`;
    const v = await env.open({ settings: { zoom: c.start } });
    await v.page.waitForFunction((z) => getComputedStyle(document.documentElement).zoom === String(z / 100),
      c.start, { timeout: 2000 });
    await v.page.evaluate(() => document.activeElement.blur());
    for (const key of c.keys) await v.page.keyboard.press(key);
    await assertZoom(v, c.end, name);
    assert.deepEqual(await zoomCalls(v), c.saved, name);
    assert.equal(await v.page.inputValue('#depth-slider'), '10', `${name}: the depth keys are Ctrl-less`);
    await v.close();
  }
});

test('the zoom keys act from the symbol field and the dialog without typing into them', async () => {
  const v = await env.open({ settings: { protocol: 'quic-tunnel' } });
  await v.page.focus('#symbol-input');
  await v.page.keyboard.press('Control+Equal');
  await assertZoom(v, 110, 'in the symbol field');
  assert.equal(await v.page.inputValue('#symbol-input'), '');

  await v.page.click('#settings-btn');
  await v.page.locator('#settings-overlay:not(.hidden)').waitFor();
  await v.page.focus('#settings-tunnel-host');
  await v.page.keyboard.press('Control+Minus');
  await v.page.keyboard.press('Control+Minus');
  await assertZoom(v, 90, 'in a field of the dialog');
  assert.equal(await v.page.inputValue('#settings-tunnel-host'), '');
  assert.equal(await v.page.isVisible('#settings-overlay'), true, 'the dialog stays open');
  assert.deepEqual(await zoomCalls(v), [110, 100, 90]);
});

test('the saved level is applied at start without being saved again', async () => {
  const cases = [
    { saved: 150, shown: 150 }, { saved: 50, shown: 50 }, { saved: 200, shown: 200 }, { saved: 85, shown: 85 },
    { saved: 100, shown: 100 },
    // What the core would never store leaves the page at 100 %.
    { saved: 500, shown: 100 }, { saved: 0, shown: 100 }, { saved: 'big', shown: 100 }, { saved: null, shown: 100 },
  ];
  for (const { saved, shown } of cases) {
    const v = await env.open({ settings: { zoom: saved, protocol: 'direct' } });
    // The saved protocol arrives with the same answer: once it shows, so has the zoom.
    await v.page.waitForFunction(() => document.getElementById('luld-checkbox').disabled, null, { timeout: 2000 });
    await assertZoom(v, shown, `saved ${JSON.stringify(saved)}`);
    assert.deepEqual(await zoomCalls(v), [], `saved ${JSON.stringify(saved)}`);
    await v.close();
  }
});

test('a level chosen before the saved one arrives is kept', async () => {
  const v = await env.open({ pending: ['get_settings'] });
  await v.page.evaluate(() => document.activeElement.blur());
  await v.page.keyboard.press('Control+Equal');
  await assertZoom(v, 110, 'before the settings arrive');
  await v.resolve('get_settings', { protocol: 'direct', zoom: 150 });
  await v.page.waitForFunction(() => document.getElementById('luld-checkbox').disabled, null, { timeout: 2000 });
  await assertZoom(v, 110, 'after the saved 150 % arrived');
  assert.deepEqual(await zoomCalls(v), [110]);
});

// The ladder at a zoom: its rows' heights and places against the book
// container, the cells' room for their text, and the page against the window.
function ladderLayout() {
  const container = document.getElementById('book-container');
  const c = container.getBoundingClientRect();
  const rows = [...document.querySelectorAll('#book-body tr')];
  const rects = rows.map((tr) => tr.getBoundingClientRect());
  const clipped = [];
  for (const tr of rows.slice(0, 40)) {
    for (const td of tr.cells) if (td.scrollHeight > td.clientHeight) clipped.push(`${td.textContent}: ${td.scrollHeight} > ${td.clientHeight}`);
  }
  const seams = rects.slice(1).map((r, i) => r.top - rects[i].bottom);
  const fully = rects.filter((r) => r.top >= c.top - 0.01 && r.bottom <= c.bottom + 0.01).length;
  const firstTop = rects[0].top - c.top;
  container.scrollTop = container.scrollHeight;
  const lastBottom = rows[rows.length - 1].getBoundingClientRect().bottom - c.bottom;
  container.scrollTop = 0;
  const footer = document.getElementById('footer').getBoundingClientRect();
  return {
    heights: [...new Set(rects.map((r) => r.height))],
    seams: [...new Set(seams.map((s) => Math.round(s * 100) / 100))],
    clipped,
    containerHeight: c.height,
    fully,
    firstTop,
    lastBottom,
    bodyHeight: document.body.getBoundingClientRect().height,
    pageHeight: document.documentElement.scrollHeight,
    footerBottom: footer.bottom,
    viewport: innerHeight,
  };
}

test('at 50, 150 and 200 % the ladder rows keep their scaled height, meet without gaps and fit the window', async () => {
  // 50 levels of two sub-rows: more rows than fit at any zoom.
  const book = depthUpdate({
    bids: Array.from({ length: 50 }, (_, i) => level(10 - i * 0.01, [['NSDQ', 100], ['ARCA', 250]])),
    asks: Array.from({ length: 50 }, (_, i) => level(10.01 + i * 0.01, [['EDGX', 300], ['', 50]])),
  });
  // 100 % as well: the same checks hold on the unzoomed page.
  for (const percent of [50, 150, 200, 100]) {
    const v = await env.open({ settings: { zoom: percent } });
    await v.page.waitForFunction((z) => getComputedStyle(document.documentElement).zoom === String(z / 100),
      percent, { timeout: 2000 });
    await v.page.evaluate(() => document.activeElement.blur());
    await v.emit('depth-update', book);
    const at = `${percent} %`;
    const rowHeight = 17 * percent / 100;
    const l = await v.page.evaluate(ladderLayout);
    assert.equal(l.heights.length, 1, `${at}: rows of different heights ${l.heights}`);
    assert.ok(Math.abs(l.heights[0] - rowHeight) < 0.05, `${at}: rows ${l.heights[0]} px high, not ${rowHeight}`);
    assert.deepEqual(l.seams, [0], `${at}: rows overlap or leave gaps`);
    assert.deepEqual(l.clipped, [], `${at}: cell text cut off`);
    // As many whole rows show as the container has room for, from its top;
    // scrolled to the end, the last row ends at its bottom.
    assert.ok(Math.abs(l.firstTop) < 0.05, `${at}: the first row starts ${l.firstTop} px into the container`);
    assert.equal(l.fully, Math.floor(l.containerHeight / rowHeight + 1e-6), `${at}: whole rows in view`);
    assert.ok(Math.abs(l.lastBottom) < 1, `${at}: the last row ends ${l.lastBottom} px from the container's bottom`);
    // The page is the window's height at every zoom: it never scrolls, the footer shows.
    assert.ok(Math.abs(l.bodyHeight - l.viewport) < 0.5, `${at}: the page is ${l.bodyHeight} px in a ${l.viewport} px window`);
    assert.equal(l.pageHeight, l.viewport, `${at}: the page scrolls`);
    assert.ok(l.footerBottom <= l.viewport + 0.5, `${at}: the footer ends at ${l.footerBottom}`);
    await v.close();
  }
});
