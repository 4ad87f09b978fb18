// Text that must stay readable: the statistics bars at every window width,
// and the exchange codes on the coloured ladder rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useViewer, depthUpdate, level } from './harness.mjs';

const env = useViewer();

// The widest values the bars show in practice.
const WIDE_STATS = depthUpdate({
  pressure: 12.34, pressure_z: -12.34, cum100: -123.4, cum20: -88.8, cum5: -12.3,
  upticks: 123, downticks: 456, total_volume: 123456789, vwap: 1234.5678,
});

for (const width of [500, 760, 1280]) {
  test(`at ${width} px every text of the statistics bars is whole and left of the tape`, async () => {
    const v = await env.open();
    await v.page.setViewportSize({ width, height: 450 });
    await v.emit('depth-update', WIDE_STATS);
    // A gateway session's auction figures join the volume bar: the widest too.
    await v.emit('market-state', {
      halted: true, halt_kind: 'volatility', shortable: 1, short_restricted: true, auction_volume: 123456789,
      auction_price: 1234.56, auction_imbalance: -123456789, regulatory_imbalance: null,
    });
    const report = await v.page.evaluate(() => {
      const tape = document.getElementById('tas-panel').getBoundingClientRect();
      const faults = [];
      for (const barId of ['stats-bar', 'volume-bar']) {
        const bar = document.getElementById(barId);
        const box = bar.getBoundingClientRect();
        if (bar.scrollWidth > bar.clientWidth || bar.scrollHeight > bar.clientHeight) {
          faults.push(`${barId} overflows (${bar.scrollWidth}x${bar.scrollHeight} in ${bar.clientWidth}x${bar.clientHeight})`);
        }
        for (const el of bar.querySelectorAll('.stat-label, .stat-value, .stat-sep, .stat-sep-inline')) {
          if (el.closest('.hidden')) continue;  // not meant to be on show
          const r = el.getBoundingClientRect();
          const name = `${barId} "${el.textContent}"`;
          if (r.width === 0) faults.push(`${name} is not shown`);
          if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) {
            faults.push(`${name} is cut off by its bar`);
          }
          if (r.right > tape.left + 0.5) faults.push(`${name} runs under the tape`);
          if (el.scrollWidth > el.clientWidth + 0.5 && getComputedStyle(el).display !== 'inline') {
            faults.push(`${name} is cut inside its own box`);
          }
        }
      }
      return { faults, tapeWidth: tape.width };
    });
    assert.deepEqual(report.faults, []);
    assert.equal(report.tapeWidth, 240, 'the tape keeps its width');
  });
}

// WCAG 2 contrast of an sRGB colour (with alpha) drawn over an opaque one.
function parseRgb(text) {
  const m = text.match(/rgba?\(([^)]+)\)/);
  assert.ok(m, `not a colour: ${text}`);
  const [r, g, b, a = 1] = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
  return { r, g, b, a };
}

function luminance({ r, g, b }) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(fore, back) {
  const over = (f, b) => Math.round(f * fore.a + b * (1 - fore.a));
  const shown = { r: over(fore.r, back.r), g: over(fore.g, back.g), b: over(fore.b, back.b) };
  const [hi, lo] = [luminance(shown), luminance(back)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('exchange codes on each of the six level colours reach 3:1 and stay muted', async () => {
  const v = await env.open();
  const bids = Array.from({ length: 6 }, (_, i) => level(10 - i * 0.01, [['NSDQ', 100]]));
  const asks = Array.from({ length: 6 }, (_, i) => level(10.01 + i * 0.01, [['ARCA', 100]]));
  await v.emit('depth-update', depthUpdate({ bids, asks }));
  const cells = await v.page.locator('#book-body tr').evaluateAll((trs) => trs.map((tr) => ({
    row: tr.className,
    codes: [tr.cells[1], tr.cells[5]].map((c) => ({
      text: c.textContent, color: getComputedStyle(c).color, background: getComputedStyle(c).backgroundColor,
    })),
    size: { color: getComputedStyle(tr.cells[0]).color, background: getComputedStyle(tr.cells[0]).backgroundColor },
  })));
  assert.equal(cells.length, 6);
  for (const { row, codes, size } of cells) {
    for (const code of codes) {
      const ratio = contrast(parseRgb(code.color), parseRgb(code.background));
      assert.ok(ratio >= 3, `${code.text} on ${row} (${code.background}): contrast ${ratio.toFixed(2)}`);
      // Muted: less contrast than the black sizes and prices on the same row.
      const full = contrast(parseRgb(size.color), parseRgb(size.background));
      assert.ok(ratio < full, `${code.text} on ${row} is not muted (${ratio.toFixed(2)} vs ${full.toFixed(2)})`);
    }
  }
});

test('the liquidity figures reach 4.5:1 on their cells and over the bars, fills and pulls in two colours', async () => {
  const v = await env.open({ settings: { liquidity_columns: true } });
  await v.page.locator('#book-fixed-table th.liq').first().waitFor();
  const bids = [level(10, [['NSDQ', 100]])];
  const asks = [level(10.01, [['ARCA', 100]])];
  await v.emit('depth-update', depthUpdate({ bids, asks }));
  const rows = [{ mm: 'NSDQ', added: 900, filled: 300, pulled: 500 }];
  await v.emit('liquidity-update', { window: '60s', off_venue: 0,
    bids: [{ price: 10, traded: 900, rows }], asks: [{ price: 10.01, traded: 900, rows: [{ ...rows[0], mm: 'ARCA' }] }] });
  const shown = await v.page.locator('#book-body tr').first().evaluate((tr) => {
    const colour = (el, prop = 'color') => getComputedStyle(el)[prop];
    const [bidTraded, bidFp, askFp, askTraded] = [...tr.cells].slice(7);
    return {
      figures: [bidFp, askFp].flatMap((td) => [...td.children].map((span) => ({
        name: `${td.className} ${span.className} "${span.textContent}"`, color: colour(span), background: colour(td, 'backgroundColor'),
      }))),
      traded: [bidTraded, askTraded].map((td) => ({
        name: `${td.className} "${td.textContent}"`, color: colour(td.querySelector('.liq-num')),
        background: colour(td, 'backgroundColor'), bar: colour(td.querySelector('.liq-bar'), 'backgroundColor'),
      })),
    };
  });
  assert.equal(shown.figures.length, 4);
  for (const f of shown.figures) {
    const ratio = contrast(parseRgb(f.color), parseRgb(f.background));
    assert.ok(ratio >= 4.5, `${f.name} on ${f.background}: contrast ${ratio.toFixed(2)}`);
  }
  assert.notEqual(shown.figures[0].color, shown.figures[1].color, 'fills and pulls share a colour');
  for (const t of shown.traded) {
    // The bar, translucent, over the cell's own background.
    const bar = parseRgb(t.bar);
    const cell = parseRgb(t.background);
    const under = { r: Math.round(bar.r * bar.a + cell.r * (1 - bar.a)), g: Math.round(bar.g * bar.a + cell.g * (1 - bar.a)),
      b: Math.round(bar.b * bar.a + cell.b * (1 - bar.a)), a: 1 };
    const ratio = contrast(parseRgb(t.color), under);
    assert.ok(ratio >= 4.5, `${t.name} over its bar: contrast ${ratio.toFixed(2)}`);
  }
});
