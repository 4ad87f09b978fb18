// What the gateway says of the market's state: a HALTED badge on the top of
// the ladder (with the kind of halt when TWS gives it), an SSR mark beside
// the symbol while the stock cannot be sold short, and in the statistics bar
// the auction's indicative price and imbalance while an auction publishes
// them. All from "market-state"; a session without it (the relay's) shows
// none of them.
import { byId, setText } from './dom.js';
import { auctionTexts, haltText } from './format.js';

/** @typedef {import('./core.js').MarketState} MarketState */
/** @typedef {import('./core.js').ConnectionStatus} ConnectionStatus */

// The auction figures go this long after their last change: TWS stops
// sending them when the auction is over.
const AUCTION_SHOWN_MS = 120000;

const haltBadge = byId('halt-badge', HTMLElement);
const ssrMark = byId('ssr-mark', HTMLElement);
const auctionGroup = byId('auction-group', HTMLElement);
const auctionSep = byId('auction-sep', HTMLElement);
const auctionPrice = byId('stat-auction-price', HTMLElement);
const auctionImbalance = byId('stat-auction-imbalance', HTMLElement);

let lastAuction = '';
/** @type {ReturnType<typeof setTimeout> | undefined} */
let auctionTimer;

/** @param {boolean} shown */
function showAuction(shown) {
  auctionGroup.classList.toggle('hidden', !shown);
  auctionSep.classList.toggle('hidden', !shown);
}

function hideAll() {
  clearTimeout(auctionTimer);
  auctionTimer = undefined;
  lastAuction = '';
  haltBadge.classList.add('hidden');
  ssrMark.classList.add('hidden');
  showAuction(false);
}

/**
 * "market-state": the whole state whenever any of it changes.
 * @param {MarketState} s
 */
export function onMarketState(s) {
  const halt = haltText(s);
  setText(haltBadge, halt);
  haltBadge.title = halt ? 'Trading in this stock is halted (TWS\'s halted tick)' : '';
  haltBadge.classList.toggle('hidden', halt === '');

  const restricted = s.short_restricted === true;
  ssrMark.classList.toggle('hidden', !restricted);
  ssrMark.title = restricted
    ? 'Short sale restricted: TWS reports no shares to borrow (shortable level ' + s.shortable + ')'
    : '';

  const auction = auctionTexts(s);
  if (!auction) {
    clearTimeout(auctionTimer);
    auctionTimer = undefined;
    lastAuction = '';
    showAuction(false);
    return;
  }
  setText(auctionPrice, auction.price);
  setText(auctionImbalance, auction.imbalance);
  const cls = 'stat-value' + (auction.side === 'buy' ? ' stat-bull' : auction.side === 'sell' ? ' stat-bear' : '');
  if (auctionImbalance.className !== cls) auctionImbalance.className = cls;
  const key = auction.price + '|' + auction.imbalance;
  if (key !== lastAuction) {
    lastAuction = key;
    showAuction(true);
    clearTimeout(auctionTimer);
    auctionTimer = setTimeout(() => {
      auctionTimer = undefined;
      showAuction(false);
    }, AUCTION_SHOWN_MS);
  }
}

/**
 * "connection-status": a new session, or none, starts with nothing shown.
 * @param {ConnectionStatus} _s
 */
export function onMarketConnection(_s) {
  hideAll();
}
