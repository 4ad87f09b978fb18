#include "book/order_book.hpp"

#include "base/logging.hpp"
#include "book/price_grouping.hpp"
#include "book/saturating.hpp"
#include "book/sound_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace ladderscope {

std::int64_t level_key(double price) noexcept {
    if (std::isnan(price)) return 0;
    const double scaled = price * 10000.0;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (scaled >= limit) return std::numeric_limits<std::int64_t>::max();
    if (scaled < -limit) return std::numeric_limits<std::int64_t>::min();
    // Round half away from zero without a libm call: below 2^52 the fraction
    // x - trunc(x) is exact; at or above it every double is already whole.
    auto whole = static_cast<std::int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (fraction >= 0.5) ++whole;
    else if (fraction <= -0.5) --whole;
    return whole;
}

namespace {

// A maker's code as a number: codes of up to eight bytes (every venue and
// market maker code) compare as one integer; longer ones by their text too.
std::uint64_t maker_word(const std::string& maker) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, maker.data(), std::min<std::size_t>(maker.size(), sizeof word));
    return word ^ (static_cast<std::uint64_t>(maker.size()) << 59);
}

// The best `depth` buckets of a side from its exact levels (`groups`, their
// rows chained by `next`); see aggregate_rows.
template <class Group, class Better>
void group_levels(const std::vector<const BookEntry*>& entries, const std::vector<std::uint32_t>& next,
                  const std::vector<Group>& groups, std::size_t depth, Better better, std::int64_t step, bool bid,
                  std::vector<AggregatedLevel>& out) {
    constexpr std::uint32_t none = ~std::uint32_t{0};
    struct Bucket {
        std::int64_t key;
        std::uint32_t first;  // first exact level in it, then chained by `next_group`
        std::uint32_t last;
    };
    std::vector<Bucket> buckets;
    std::vector<std::uint32_t> next_group(groups.size(), none);
    boost::unordered_flat_map<std::int64_t, std::uint32_t> bucket_of;
    bucket_of.reserve(groups.size());
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        const std::int64_t key = bucket_key(groups[g].key, step, bid);
        const auto [it, fresh] = bucket_of.try_emplace(key, static_cast<std::uint32_t>(buckets.size()));
        if (fresh) {
            buckets.push_back(Bucket{key, g, g});
        } else {
            Bucket& b = buckets[it->second];
            next_group[b.last] = g;
            b.last = g;
        }
    }
    const std::size_t shown = std::min(depth, buckets.size());
    std::partial_sort(buckets.begin(), buckets.begin() + static_cast<std::ptrdiff_t>(shown), buckets.end(),
                      [&](const Bucket& a, const Bucket& b) { return better(a.key, b.key); });
    struct Pair {
        std::int64_t size;
        std::uint64_t word;
        std::uint32_t row;  // the maker's first row in the bucket
    };
    std::vector<Pair> pairs;
    out.resize(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        AggregatedLevel& level = out[i];
        level.price = static_cast<double>(buckets[i].key) / 10000.0;
        pairs.clear();
        for (std::uint32_t g = buckets[i].first; g != none; g = next_group[g]) {
            for (std::uint32_t row = groups[g].first; row != none; row = next[row]) {
                const BookEntry& entry = *entries[row];
                level.total_size = saturating_add(level.total_size, entry.size);
                const std::uint64_t word = maker_word(entry.market_maker);
                const bool short_code = entry.market_maker.size() <= sizeof word;
                const auto same = std::find_if(pairs.begin(), pairs.end(), [&](const Pair& p) {
                    return p.word == word && (short_code || entries[p.row]->market_maker == entry.market_maker);
                });
                if (same != pairs.end()) same->size = saturating_add(same->size, entry.size);
                else pairs.push_back(Pair{entry.size, word, row});
            }
        }
        // Largest first; stable, so equal sizes keep the order makers came in.
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.size > b.size; });
        level.exchanges.reserve(pairs.size());
        for (const Pair& p : pairs) level.exchanges.emplace_back(entries[p.row]->market_maker, p.size);
    }
}

// The level view of one side; `better` orders level keys best first.
//
// Rows are grouped by level key in one pass over the map (a flat hash map
// from key to level, rows chained in merge order), then only the best
// `depth` levels are ordered and materialised. Cost: O(rows) plus
// O(levels log depth), and string copies for the shown rows only.
//
// With a `step` (> 0, in level keys) and a `grouped` list, the same pass also
// gives the buckets: the exact levels are bucketed (bids down, asks up), the
// best `depth` buckets ordered, and each one's rows summed per market maker.
template <class Rows, class Better>
std::vector<AggregatedLevel> aggregate_rows(const Rows& source, std::size_t depth, Better better,
                                            std::int64_t step = 0, bool bid = true,
                                            std::vector<AggregatedLevel>* grouped = nullptr) {
    std::vector<AggregatedLevel> levels;
    if (grouped) grouped->clear();
    if (depth == 0 || source.empty()) return levels;

    constexpr std::uint32_t none = ~std::uint32_t{0};
    struct Group {
        std::int64_t key;
        std::uint32_t first;  // first row merged into the level
        std::uint32_t last;
        std::uint32_t count;
    };
    std::vector<const BookEntry*> entries;
    std::vector<std::uint32_t> next;  // row chain inside a level, merge order
    std::vector<Group> groups;
    boost::unordered_flat_map<std::int64_t, std::uint32_t> group_of;
    entries.reserve(source.size());
    next.reserve(source.size());
    group_of.reserve(source.size());

    for (const auto& [position, entry] : source) {
        const auto row = static_cast<std::uint32_t>(entries.size());
        entries.push_back(&entry);
        next.push_back(none);
        const std::int64_t key = level_key(entry.price);
        const auto [it, fresh] = group_of.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
        if (fresh) {
            groups.push_back(Group{key, row, row, 1});
        } else {
            Group& g = groups[it->second];
            next[g.last] = row;
            g.last = row;
            ++g.count;
        }
    }

    if (grouped && step > 0) group_levels(entries, next, groups, depth, better, step, bid, *grouped);

    // Distinct keys order levels exactly as their prices do, since every row of
    // a level shares the key and rounding is monotonic.
    const std::size_t shown = std::min(depth, groups.size());
    const auto by_key = [&](const Group& a, const Group& b) { return better(a.key, b.key); };
    std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(shown), groups.end(), by_key);

    struct Pair {
        std::int64_t size;
        std::uint32_t row;
    };
    std::vector<Pair> pairs;
    levels.resize(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const Group& g = groups[i];
        AggregatedLevel& level = levels[i];
        level.price = entries[g.first]->price;
        pairs.clear();
        for (std::uint32_t row = g.first; row != none; row = next[row]) {
            level.total_size = saturating_add(level.total_size, entries[row]->size);
            pairs.push_back(Pair{entries[row]->size, row});
        }
        // Largest first; stable, so equal sizes keep their merge order.
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.size > b.size; });
        level.exchanges.reserve(pairs.size());
        for (const Pair& p : pairs) level.exchanges.emplace_back(entries[p.row]->market_maker, p.size);
    }
    return levels;
}

}  // namespace

OrderBook::OrderBook(std::string symbol) : symbol_(std::move(symbol)) {}

RowChange OrderBook::apply_operation(const DepthOperation& op) {
    ++update_count_;
    RowChange change;
    change.side = op.side;
    Rows& rows = op.side == Side::bid ? bids_ : asks_;
    if (op.operation == DepthAction::remove || op.size == 0) {
        const auto found = rows.find(op.position);
        if (found == rows.end()) return change;
        BookEntry& gone = found->second;
        replaced_maker_.swap(gone.market_maker);
        change.before = RowView{replaced_maker_, gone.price, gone.size};
        note_row_left(op.side, gone.price);
        rows.erase(found);
        return change;
    }
    if (!is_sound_price(op.price) || !is_sound_size(op.size)) {
        ++refused_count_;
        return change;
    }
    if (rows.size() >= kMaxRowsPerSide && !rows.contains(op.position)) {
        ++refused_count_;
        if (!std::exchange(warned_full_, true)) {
            log::target(log::gui).warn(
                "The {} book of {} holds {} rows, the most it keeps: new rows on a full side are ignored",
                op.side == Side::bid ? "bid" : "ask", symbol_.empty() ? std::string("the symbol") : symbol_,
                kMaxRowsPerSide);
        }
        return change;
    }
    const auto [slot, fresh] = rows.try_emplace(op.position);
    BookEntry& entry = slot->second;
    if (!fresh) {
        if (entry.market_maker == op.market_maker) {
            change.before = RowView{entry.market_maker, entry.price, entry.size};  // the text stays as it is
        } else {
            // The old text moves aside instead of being copied: the report
            // needs it, and short codes swap without touching the heap.
            replaced_maker_.swap(entry.market_maker);
            change.before = RowView{replaced_maker_, entry.price, entry.size};
            entry.market_maker = op.market_maker;
        }
        if (entry.price != op.price) note_row_left(op.side, entry.price);
    } else {
        entry.market_maker = op.market_maker;
    }
    entry.price = op.price;
    entry.size = op.size;
    note_row_at(op.side, op.price);
    change.after = RowView{entry.market_maker, entry.price, entry.size};
    return change;
}

void OrderBook::note_row_left(Side side, double price) noexcept {
    Best& best = best_[index_of(side)];
    if (best.known && best.price && *best.price == price) best.known = false;
}

void OrderBook::note_row_at(Side side, double price) noexcept {
    Best& best = best_[index_of(side)];
    if (!best.known) return;
    if (!best.price || (side == Side::bid ? price > *best.price : price < *best.price)) best.price = price;
}

std::optional<double> OrderBook::best_of(Side side) const {
    Best& best = best_[index_of(side)];
    if (!best.known) {
        best.price.reset();
        for (const auto& [position, entry] : rows(side)) {
            if (!best.price || (side == Side::bid ? entry.price > *best.price : entry.price < *best.price)) {
                best.price = entry.price;
            }
        }
        best.known = true;
    }
    return best.price;
}

std::vector<AggregatedLevel> OrderBook::aggregate_side(Side side, std::size_t depth) const {
    if (side == Side::bid) return aggregate_rows(bids_, depth, std::greater<std::int64_t>{});
    return aggregate_rows(asks_, depth, std::less<std::int64_t>{});
}

std::vector<AggregatedLevel> OrderBook::grouped_side(Side side, std::size_t depth, std::int64_t step,
                                                      std::vector<AggregatedLevel>* exact) const {
    if (step <= 0) {
        auto levels = aggregate_side(side, depth);
        if (exact) *exact = levels;
        return levels;
    }
    std::vector<AggregatedLevel> grouped;
    auto levels = side == Side::bid
                      ? aggregate_rows(bids_, depth, std::greater<std::int64_t>{}, step, true, &grouped)
                      : aggregate_rows(asks_, depth, std::less<std::int64_t>{}, step, false, &grouped);
    if (exact) *exact = std::move(levels);
    return grouped;
}

std::optional<double> OrderBook::best_bid() const { return best_of(Side::bid); }

std::optional<double> OrderBook::best_ask() const { return best_of(Side::ask); }

std::vector<std::pair<std::int32_t, BookEntry>> OrderBook::rows_by_position(Side side) const {
    std::vector<std::pair<std::int32_t, BookEntry>> out(rows(side).begin(), rows(side).end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::optional<double> OrderBook::spread() const {
    const auto bid = best_bid();
    const auto ask = best_ask();
    if (!bid || !ask) return std::nullopt;
    return *ask - *bid;
}

}  // namespace ladderscope
