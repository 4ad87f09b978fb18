#pragma once
// The Level II book of one symbol: rows keyed by position on each side, and the
// per-price view (levels) rebuilt from the raw rows on demand.
#include <cstdint>
#include <optional>
#include <string>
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

    // Applies one record; never fails. A record whose price is NaN is refused
    // (counted, nothing stored) so that the scans never compare a NaN.
    void apply_operation(const DepthOperation& op);

    // Levels of one side, best first, at most `depth` long.
    std::vector<AggregatedLevel> aggregate_side(Side side, std::size_t depth) const;

    std::optional<double> best_bid() const;
    std::optional<double> best_ask() const;
    std::optional<double> spread() const;
    std::uint64_t update_count() const noexcept { return update_count_; }
    std::uint64_t refused_count() const noexcept { return refused_count_; }

    std::size_t row_count(Side side) const noexcept { return rows(side).size(); }

private:
    // Open addressing: one probe per apply, and level scans walk a flat array.
    using Rows = boost::unordered_flat_map<std::int32_t, BookEntry>;
    const Rows& rows(Side side) const noexcept { return side == Side::bid ? bids_ : asks_; }

    std::string symbol_;
    Rows bids_;
    Rows asks_;
    std::uint64_t update_count_ = 0;
    std::uint64_t refused_count_ = 0;
};

}  // namespace ladderscope
