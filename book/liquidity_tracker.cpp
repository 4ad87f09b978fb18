#include "book/liquidity_tracker.hpp"

#include <algorithm>
#include <cmath>

#include "book/saturating.hpp"

namespace ladderscope {
namespace {

constexpr std::uint8_t slot_of(Side side) noexcept { return side == Side::bid ? 0 : 1; }
constexpr Side other_side(Side side) noexcept { return side == Side::bid ? Side::ask : Side::bid; }
constexpr std::int64_t ten_seconds = 10;
constexpr std::int64_t sixty_seconds = 60;

// A row's part of its maker's size at its price: a negative size (a broken
// feed) counts as none.
std::int64_t share_of(const RowView& row) noexcept { return std::max<std::int64_t>(row.size, 0); }

std::int64_t whole_seconds(LiquidityTracker::Clock::time_point t) noexcept {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

template <class Amounts>
void take_away(Amounts& sums, const Amounts& amounts) noexcept {
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = std::max<std::int64_t>(0, sums[i] - amounts[i]);
}

// Two words folded by multiplication, then the high bits mixed down (the
// flat tables take their group from the high bits, the slot from the low).
std::uint64_t mix_words(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
}

}  // namespace

std::size_t LiquidityTracker::CellKeyHash::operator()(const CellKey& key) const noexcept {
    return static_cast<std::size_t>(mix_words(static_cast<std::uint64_t>(key.price), key.maker_slot));
}

std::size_t LiquidityTracker::TradeKeyHash::operator()(const TradeKey& key) const noexcept {
    return static_cast<std::size_t>(mix_words(static_cast<std::uint64_t>(key.price), key.maker));
}

LiquidityTracker::LiquidityTracker(std::chrono::milliseconds tolerance) : tolerance_(tolerance) {
    off_venue_cell_ = cell_at(key_of(0, MakerCodes::NONE, OFF_VENUE_SLOT));
}

void LiquidityTracker::note_change(const RowChange& change) {
    const std::uint8_t slot = slot_of(change.side);
    const auto& before = change.before;
    const auto& after = change.after;
    const std::uint64_t after_maker = after ? makers_.intern(after->market_maker) : MakerCodes::NONE;
    if (before && after && before->price == after->price) {
        const std::uint64_t before_maker = makers_.intern(before->market_maker);
        if (before_maker == after_maker) {
            // The common update: one maker's size at one price.
            const std::int64_t delta = share_of(*after) - share_of(*before);
            if (delta != 0) adjust_size(cell_at(key_of(level_key(after->price), after_maker, slot)), delta);
            return;
        }
    }
    if (before && share_of(*before) != 0) {
        const CellKey key = key_of(level_key(before->price), makers_.intern(before->market_maker), slot);
        adjust_size(cell_at(key), -share_of(*before));
    }
    if (after && share_of(*after) != 0) {
        adjust_size(cell_at(key_of(level_key(after->price), after_maker, slot)), share_of(*after));
    }
}

void LiquidityTracker::settle(Clock::time_point now) {
    advance(now);
    now = *latest_;
    for (const std::uint32_t index : dirty_) {
        Cell& cell = cells_[index];
        cell.dirty = false;
        const std::int64_t delta = cell.size - cell.settled;  // both within [0, max]: no overflow
        cell.settled = cell.size;
        if (delta > 0) {
            grow(index, delta);
        } else if (delta < 0) {
            shrink(index, -delta, now);
        }
        if (cell.size == 0) release_if_idle(index);  // only an empty cell can go
    }
    dirty_.clear();
}

void LiquidityTracker::note_trade(double price, std::int64_t size, std::string_view exchange,
                                  std::optional<double> best_bid, std::optional<double> best_ask,
                                  Clock::time_point now) {
    advance(now);
    now = *latest_;
    if (std::isnan(price) || size <= 0) return;
    const std::int64_t at = level_key(price);
    std::optional<std::int64_t> bid;
    std::optional<std::int64_t> ask;
    if (best_bid) bid = level_key(*best_bid);
    if (best_ask) ask = level_key(*best_ask);
    const std::optional<Side> side = sides_.classify(at, bid, ask);
    if (side) {
        record(cell_at(key_of(at, MakerCodes::NONE, slot_of(*side))), traded_volume, size);
    } else {
        unsided_volume_ = saturating_add(unsided_volume_, size);
    }

    // Removals of the exchange at this price, the trade's own side first.
    const std::uint64_t maker = makers_.find(exchange);
    print_volume_ = saturating_add(print_volume_, size);
    ++revision_;
    if (maker != MakerCodes::NONE && book_makers_.contains(maker)) venue_volume_ = saturating_add(venue_volume_, size);
    std::int64_t left = size;
    bool matched = false;
    bool rests = false;  // the exchange shows size at this price
    if (maker != MakerCodes::NONE) {
        const Side first = side.value_or(Side::bid);
        for (const Side s : {first, other_side(first)}) {
            const auto found = cell_of_.find(key_of(at, maker, slot_of(s)));
            if (found == cell_of_.end()) continue;
            const std::uint32_t index = found->second;
            if (cells_[index].size > 0) rests = true;
            const std::int64_t taken = match_removals(index, left);
            if (taken > 0) {
                matched = true;
                left -= taken;
            }
        }
    }
    if (left > 0 && rests) {
        // The exchange's removal may still come.
        const TradeKey key{at, maker};
        WaitingTrades& waiting = waiting_trades_[key];
        waiting.waiting = saturating_add(waiting.waiting, left);
        waiting.queued = saturating_add(waiting.queued, left);
        trades_.push(Trade{now + tolerance_, key, left});
    }
    if (!matched && !rests) record(off_venue_cell_, traded_volume, size);
}

void LiquidityTracker::advance(Clock::time_point now) {
    if (latest_ && now < *latest_) now = *latest_;
    const bool first = !latest_;
    latest_ = now;
    if (first) {
        second_ = whole_seconds(now);
    } else {
        roll_to(whole_seconds(now));
    }
    expire(now);
}

void LiquidityTracker::restart_windows() {
    events_.clear();
    ten_second_tail_ = events_.end_number();
    removals_.clear();
    trades_.clear();
    waiting_trades_.clear();
    for (std::uint32_t index = 0; index < cells_.size(); ++index) {
        Cell& cell = cells_[index];
        if (!cell.live) continue;
        auto& sums = figures_[index].sums;
        sums[static_cast<std::size_t>(LiquidityWindow::ten_seconds)] = {};
        sums[static_cast<std::size_t>(LiquidityWindow::sixty_seconds)] = {};
        cell.pending = 0;
        cell.queued = 0;
        cell.newest_event = NO_EVENT;
    }
    for (std::uint32_t index = 0; index < cells_.size(); ++index) release_if_idle(index);
    ++revision_;
}

std::int64_t LiquidityTracker::traded(Side side, double price, LiquidityWindow window) const {
    return window_sums(key_of(level_key(price), MakerCodes::NONE, slot_of(side)), window)[traded_volume];
}

MakerLiquidity LiquidityTracker::maker_liquidity(Side side, double price, std::string_view maker,
                                                 LiquidityWindow window) const {
    const std::uint64_t id = makers_.find(maker);
    if (id == MakerCodes::NONE) return {};
    const Amounts sums = window_sums(key_of(level_key(price), id, slot_of(side)), window);
    return MakerLiquidity{sums[added], sums[filled], sums[pulled]};
}

std::int64_t LiquidityTracker::most_pulled(std::optional<Side> side, std::string_view maker, LiquidityWindow window,
                                          double& price) const {
    std::uint64_t only = MakerCodes::NONE;
    if (!maker.empty()) {
        only = makers_.find(maker);
        if (only == MakerCodes::NONE) return 0;
    }
    const auto w = static_cast<std::size_t>(window);
    // Per side and price, summed over the makers asked for.
    boost::unordered_flat_map<CellKey, std::int64_t, CellKeyHash> at_price;
    std::int64_t best = 0;
    for (const auto& [key, index] : cell_of_) {
        const std::int64_t amount = figures_[index].sums[w][pulled];
        if (amount <= 0) continue;
        const std::uint64_t id = maker_of(key);
        if (id == MakerCodes::NONE) continue;  // a level's traded volume
        if (only != MakerCodes::NONE && id != only) continue;
        const auto slot = static_cast<std::uint8_t>((key.maker_slot & MakerCodes::SPARE_BITS) >> 59);
        if (slot == OFF_VENUE_SLOT) continue;
        if (side && slot != slot_of(*side)) continue;
        std::int64_t& sum = at_price[key_of(key.price, MakerCodes::NONE, slot)];
        sum += amount;
        if (sum > best) {
            best = sum;
            price = static_cast<double>(key.price) / 10000.0;
        }
    }
    return best;
}

std::int64_t LiquidityTracker::off_venue(LiquidityWindow window) const {
    return figures_[off_venue_cell_].sums[static_cast<std::size_t>(window)][traded_volume];
}

std::uint32_t LiquidityTracker::cell_at(const CellKey& key) {
    const auto [slot, fresh] = cell_of_.try_emplace(key, 0);
    if (fresh) slot->second = new_cell(key);
    return slot->second;
}

const LiquidityTracker::CellFigures* LiquidityTracker::find_figures(const CellKey& key) const {
    const auto found = cell_of_.find(key);
    return found == cell_of_.end() ? nullptr : &figures_[found->second];
}

std::uint32_t LiquidityTracker::new_cell(const CellKey& key) {
    std::uint32_t index = 0;
    if (free_cells_.empty()) {
        index = static_cast<std::uint32_t>(cells_.size());
        cells_.emplace_back();
        figures_.emplace_back();
    } else {
        index = free_cells_.back();
        free_cells_.pop_back();
        cells_[index] = Cell{};
        figures_[index] = CellFigures{};
    }
    cells_[index].live = true;
    figures_[index].key = key;
    const std::uint64_t maker = maker_of(key);
    if (maker != MakerCodes::NONE && book_makers_.size() < MakerCodes::LIMIT) book_makers_.insert(maker);
    return index;
}

void LiquidityTracker::release_if_idle(std::uint32_t index) {
    Cell& cell = cells_[index];
    if (!cell.live || index == off_venue_cell_ || cell.dirty || cell.size != 0 || cell.settled != 0 ||
        cell.pending != 0 || cell.queued != 0 || cell.newest_event != NO_EVENT) {
        return;
    }
    const CellFigures& figures = figures_[index];
    const Amounts& session = figures.sums[static_cast<std::size_t>(LiquidityWindow::session)];
    if (std::any_of(session.begin(), session.end(), [](std::int64_t v) { return v != 0; })) return;
    cell_of_.erase(figures.key);
    cell.live = false;
    free_cells_.push_back(index);
}

void LiquidityTracker::adjust_size(std::uint32_t index, std::int64_t delta) {
    Cell& cell = cells_[index];
    cell.size = std::max<std::int64_t>(0, saturating_add(cell.size, delta));
    if (!cell.dirty) {
        cell.dirty = true;
        dirty_.push_back(index);
    }
}

void LiquidityTracker::record(std::uint32_t index, Figure figure, std::int64_t amount) {
    if (amount <= 0) return;
    Cell& cell = cells_[index];
    for (Amounts& sums : figures_[index].sums) sums[figure] = saturating_add(sums[figure], amount);
    if (cell.newest_event != NO_EVENT && events_.at(cell.newest_event).second == second_) {
        std::int64_t& sum = events_.at(cell.newest_event).amounts[figure];
        sum = saturating_add(sum, amount);
    } else {
        Event event{second_, index, {}};
        event.amounts[figure] = amount;
        cell.newest_event = events_.push(event);
    }
    ++revision_;
}

void LiquidityTracker::grow(std::uint32_t index, std::int64_t amount) {
    Cell& cell = cells_[index];
    const std::int64_t taken_back = std::min(cell.pending, amount);
    cell.pending -= taken_back;
    record(index, added, amount - taken_back);
}

void LiquidityTracker::shrink(std::uint32_t index, std::int64_t amount, Clock::time_point now) {
    if (!waiting_trades_.empty()) {
        const CellKey& key = figures_[index].key;
        const auto waiting = waiting_trades_.find(TradeKey{key.price, maker_of(key)});
        if (waiting != waiting_trades_.end()) {
            const std::int64_t matched = std::min(waiting->second.waiting, amount);
            waiting->second.waiting -= matched;
            amount -= matched;
            record(index, filled, matched);
        }
        if (amount <= 0) return;
    }
    Cell& cell = cells_[index];
    cell.pending = saturating_add(cell.pending, amount);
    cell.queued = saturating_add(cell.queued, amount);
    removals_.push(Removal{now + tolerance_, index, amount});
}

std::int64_t LiquidityTracker::match_removals(std::uint32_t index, std::int64_t volume) {
    Cell& cell = cells_[index];
    const std::int64_t taken = std::min(cell.pending, volume);
    if (taken <= 0) return 0;
    cell.pending -= taken;
    record(index, filled, taken);
    return taken;
}

// Matches take the oldest waiting size first, so of the sizes still queued
// the unmatched part belongs to the newest: what the oldest entry leaves
// unmatched is whatever remains beyond the entries queued after it.
void LiquidityTracker::expire(Clock::time_point now) {
    while (!removals_.empty() && removals_.front().deadline < now) {
        const Removal removal = removals_.front();
        removals_.pop_front();
        Cell& cell = cells_[removal.cell];
        cell.queued = std::max<std::int64_t>(0, cell.queued - removal.size);
        const std::int64_t unmatched = std::clamp<std::int64_t>(cell.pending - cell.queued, 0, removal.size);
        cell.pending -= unmatched;
        record(removal.cell, pulled, unmatched);
        release_if_idle(removal.cell);
    }
    while (!trades_.empty() && trades_.front().deadline < now) {
        const Trade trade = trades_.front();
        trades_.pop_front();
        const auto found = waiting_trades_.find(trade.key);
        if (found == waiting_trades_.end()) continue;
        WaitingTrades& waiting = found->second;
        waiting.queued = std::max<std::int64_t>(0, waiting.queued - trade.size);
        waiting.waiting -= std::clamp<std::int64_t>(waiting.waiting - waiting.queued, 0, trade.size);
        if (waiting.queued == 0) waiting_trades_.erase(found);
    }
}

void LiquidityTracker::roll_to(std::int64_t second) {
    if (second <= second_) return;
    second_ = second;
    bool changed = false;
    constexpr auto ten = static_cast<std::size_t>(LiquidityWindow::ten_seconds);
    constexpr auto sixty = static_cast<std::size_t>(LiquidityWindow::sixty_seconds);
    for (; ten_second_tail_ < events_.end_number(); ++ten_second_tail_) {
        const Event& event = events_.at(ten_second_tail_);
        if (event.second > second - ten_seconds) break;
        take_away(figures_[event.cell].sums[ten], event.amounts);
        changed = true;
    }
    while (!events_.empty() && events_.front().second <= second - sixty_seconds) {
        const Event& event = events_.front();
        const std::uint32_t index = event.cell;
        Cell& cell = cells_[index];
        take_away(figures_[index].sums[sixty], event.amounts);
        const bool newest = cell.newest_event == events_.front_number();
        events_.pop_front();
        if (newest) {
            cell.newest_event = NO_EVENT;
            release_if_idle(index);
        }
        changed = true;
    }
    if (changed) ++revision_;
}

LiquidityTracker::Amounts LiquidityTracker::window_sums(const CellKey& key, LiquidityWindow window) const {
    const CellFigures* figures = find_figures(key);
    return figures ? figures->sums[static_cast<std::size_t>(window)] : Amounts{};
}

}  // namespace ladderscope
