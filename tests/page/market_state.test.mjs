// The market's state from a gateway session on the page: the HALTED badge
// on the top of the ladder, the SSR mark beside the symbol, the auction's
// price and imbalance in the statistics bar, none of them for a session
// that sends no "market-state" (the relay's), and all gone at a new session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { depthUpdate, level, useViewer } from './harness.mjs';

const env = useViewer();

const DIRECT = { connected: true, symbol: 'ABAT', ibkr_rows: 10, protocol: 'direct' };

function state(fields = {}) {
  return {
    halted: null, halt_kind: null, shortable: null, short_restricted: false, auction_volume: null,
    auction_price: null, auction_imbalance: null, regulatory_imbalance: null, ...fields,
  };
}

async function shown(v) {
  return {
    halt: (await v.page.isVisible('#halt-badge')) ? await v.text('#halt-badge') : null,
    ssr: await v.page.isVisible('#ssr-mark'),
    auction: (await v.page.isVisible('#auction-group'))
      ? [await v.text('#stat-auction-price'), await v.text('#stat-auction-imbalance'),
        await v.className('#stat-auction-imbalance')]
      : null,
  };
}

const NOTHING = { halt: null, ssr: false, auction: null };

async function openDirect() {
  const v = await env.open({ clock: true });
  await v.emit('connection-status', DIRECT);
  await v.emit('depth-update', depthUpdate({
    bids: [level(10.0, [['NSDQ', 100]])], asks: [level(10.01, [['EDGX', 300]])],
    best_bid: 10.0, best_ask: 10.01, spread: 0.01, update_count: 1,
  }));
  return v;
}

test('a halt with its kind, an SSR mark and the auction figures, each as the state changes', async () => {
  const v = await openDirect();
  assert.deepEqual(await shown(v), NOTHING, 'nothing before the gateway says anything');
  const cases = [
    [state({ halted: true, halt_kind: 'volatility' }), { halt: 'HALTED \u00b7 volatility', ssr: false, auction: null }],
    [state({ halted: true, halt_kind: 'regulatory' }), { halt: 'HALTED \u00b7 regulatory', ssr: false, auction: null }],
    [state({ halted: true }), { halt: 'HALTED', ssr: false, auction: null }],
    [state({ halted: false, shortable: 1, short_restricted: true }), { halt: null, ssr: true, auction: null }],
    [state({ shortable: 3, short_restricted: false, auction_price: 10.07, auction_imbalance: 30000 }),
      { halt: null, ssr: false, auction: ['10.07', 'Buy 30K', 'stat-value stat-bull'] }],
    [state({ auction_price: 10.05, auction_imbalance: -12500 }),
      { halt: null, ssr: false, auction: ['10.05', 'Sell 13K', 'stat-value stat-bear'] }],
    [state({ auction_imbalance: 0 }), { halt: null, ssr: false, auction: ['--', '0', 'stat-value'] }],
    [state(), NOTHING],
  ];
  for (const [payload, expected] of cases) {
    await v.emit('market-state', payload);
    assert.deepEqual(await shown(v), expected, JSON.stringify(payload));
  }
});

test('the auction figures go two minutes after their last change, and a new session clears everything', async () => {
  const v = await openDirect();
  await v.emit('market-state', state({ halted: true, short_restricted: true, shortable: 1, auction_price: 10.07,
    auction_imbalance: -500 }));
  await v.page.clock.runFor(119000);
  assert.notEqual((await shown(v)).auction, null);
  await v.page.clock.runFor(2000);
  assert.deepEqual(await shown(v), { halt: 'HALTED', ssr: true, auction: null }, 'the auction is over');

  await v.emit('connection-status', { ...DIRECT, protocol: 'quic' });
  assert.deepEqual(await shown(v), NOTHING, 'a relay session shows none of them');
});
