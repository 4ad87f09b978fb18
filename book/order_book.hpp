#pragma once
// The Level II book of one symbol: rows keyed by position on each side, and the
// per-price view (levels) rebuilt from the raw rows on demand.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace ladderscope {

enum class Side : std::uint8_t { bid = 0, ask = 1 };

// What a depth record does to the row at its position.
enum class DepthAction : std::uint8_t { insert = 0, update = 1, remove = 2 };

// The numeric codes that feeds use: side 0 is the bid and any other code the
// ask; operation 0 inserts, 1 updates and any other code deletes.
constexpr Side side_from_code(std::int64_t code) noexcept { return code == 0 ? Side::bid : Side::ask; }
constexpr DepthAction action_from_code(std::int64_t code) noexcept {
    return code == 0 ? DepthAction::insert : code == 1 ? DepthAction::update : DepthAction::remove;
}

struct BookEntry {
    std::string market_maker;
    double price = 0.0;
    std::int64_t size = 0;
    friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

// What every transport sends on the depth channel.
struct DepthOperation {
    std::string market_maker;
    double price = 0.0;
    std::int64_t size = 0;
    std::int32_t position = 0;
    Side side = Side::bid;
    DepthAction operation = DepthAction::insert;

    friend bool operator==(const DepthOperation&, const DepthOperation&) = default;
};

// A row as it was before an apply or is after it. The maker text points into
// the book and holds only until the book's next apply.
struct RowView {
    std::string_view market_maker;
    double price = 0.0;
    std::int64_t size = 0;
};

// What one apply did at its position: the row it found there (none on an
// empty position) and the row it left (none after a delete or a refusal).
struct RowChange {
    Side side = Side::bid;
    std::optional<RowView> before;
    std::optional<RowView> after;
};

// One price level of one side, best first in a level list.
struct AggregatedLevel {
    double price = 0.0;
    std::int64_t total_size = 0;
    std::vector<std::pair<std::string, std::int64_t>> exchanges;  // largest size first
};

// Level key of a price: price x 10000 rounded half away from zero, saturated to
// the int64 range; NaN gives 0.
std::int64_t level_key(double price) noexcept;

class OrderBook {
public:
    explicit OrderBook(std::string symbol = {});

    const std::string& symbol() const noexcept { return symbol_; }

    // The most rows a side holds, whatever a source sends: a real book has
    // tens to hundreds per side (the gateway sends at most the rows asked
    // for), and a tick's levels are rebuilt from every row, so a peer that
    // names ever new positions must not grow the book, its tick or its
    // memory without end. A new position on a full side is refused (the
    // first refusal is logged, once per book); rows already there still
    // change and go.
    static constexpr std::size_t kMaxRowsPerSide = 10'000;

    // Applies one record and reports what it changed; never fails. A record
    // whose figures fail the sources' rule (book/sound_figures.hpp; a NaN
    // price, say) or that would add a row to a full side is refused
    // (counted, nothing stored, no change), so that the scans never compare
    // a NaN and the book stays bounded.
    RowChange apply_operation(const DepthOperation& op);

    // Levels of one side, best first, at most `depth` long.
    std::vector<AggregatedLevel> aggregate_side(Side side, std::size_t depth) const;
    // Levels of one side in buckets `step` level keys wide (bids round down,
    // asks up; book/price_grouping.hpp), best first, at most `depth` buckets
    // that hold rows: each priced at its bucket, its size the sum, one pair per
    // market maker with the maker's summed size, largest first. A step of 0
    // or less gives aggregate_side.
    // `exact`, if given, receives aggregate_side(side, depth) from the same
    // pass over the rows.
    std::vector<AggregatedLevel> grouped_side(Side side, std::size_t depth, std::int64_t step,
                                              std::vector<AggregatedLevel>* exact = nullptr) const;

    // The best prices over all rows. Kept as rows come and go, and found by
    // a scan only after the row at the best price has left or moved.
    std::optional<double> best_bid() const;
    std::optional<double> best_ask() const;
    std::optional<double> spread() const;
    std::uint64_t update_count() const noexcept { return update_count_; }
    std::uint64_t refused_count() const noexcept { return refused_count_; }

    std::size_t row_count(Side side) const noexcept { return rows(side).size(); }
    // Every row of a side with its position, by position. Copies: for the
    // rare whole-book snapshot, not for the per-record path.
    std::vector<std::pair<std::int32_t, BookEntry>> rows_by_position(Side side) const;

private:
    // Open addressing: one probe per apply, and level scans walk a flat array.
    using Rows = boost::unordered_flat_map<std::int32_t, BookEntry>;
    const Rows& rows(Side side) const noexcept { return side == Side::bid ? bids_ : asks_; }

    struct Best {
        std::optional<double> price;
        bool known = true;  // false: the row at `price` went, a scan must tell
    };
    static std::size_t index_of(Side side) noexcept { return side == Side::bid ? 0 : 1; }
    std::optional<double> best_of(Side side) const;
    void note_row_left(Side side, double price) noexcept;
    void note_row_at(Side side, double price) noexcept;

    std::string symbol_;
    Rows bids_;
    Rows asks_;
    std::uint64_t update_count_ = 0;
    std::uint64_t refused_count_ = 0;
    mutable std::array<Best, 2> best_{};
    std::string replaced_maker_;  // the text of the row an apply replaced or removed
    bool warned_full_ = false;
};

}  // namespace ladderscope
