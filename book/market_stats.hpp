#pragma once
// Order-flow statistics sampled once per depth payload: book pressure and its
// z-score, cumulative imbalance over 5/20/100 samples, best-bid tick counts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "book/bounded_window.hpp"
#include "book/order_book.hpp"

namespace ladderscope {

// Everything a MarketStats carries from one sample to the next, as plain
// values: restoring it into a fresh MarketStats and going on gives the same
// samples, bit for bit, as the one it came from. Windows list their values
// oldest first; the sums are the running sums, kept as they were (summing the
// values again could round differently).
struct MarketStatsState {
    std::optional<double> last_best_bid;
    std::vector<double> pressure_history;  // at most MarketStats::kPressureHistory
    std::vector<double> imbalance5;        // at most 5
    std::vector<double> imbalance20;       // at most 20
    std::vector<double> imbalance100;      // at most 100
    double sum5 = 0.0;
    double sum20 = 0.0;
    double sum100 = 0.0;
    std::vector<std::int8_t> tick_directions;  // +1 up, -1 down; at most MarketStats::kTickHistory

    friend bool operator==(const MarketStatsState&, const MarketStatsState&) = default;
};

struct StatsSample {
    double pressure = 1.0;
    std::optional<double> pressure_z;
    double cum100 = 0.0;
    double cum20 = 0.0;
    double cum5 = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
};

class MarketStats {
public:
    // The lengths of the windows.
    static constexpr std::size_t kPressureHistory = 20;
    static constexpr std::size_t kImbalance5 = 5;
    static constexpr std::size_t kImbalance20 = 20;
    static constexpr std::size_t kImbalance100 = 100;
    static constexpr std::size_t kTickHistory = 20;

    MarketStats();

    // A copy of the whole state (allocates its vectors).
    MarketStatsState state() const;
    // Replaces the whole state with `state` (the windows are made anew). A
    // window given more values than its length keeps the newest.
    void restore(const MarketStatsState& state);

    // Takes one sample from the levels of the payload being built (already cut
    // to the display depth) and the book's best bid over all rows. Constant
    // work apart from the at-most-20-value z-score walk; allocates nothing.
    StatsSample update_stats(const std::vector<AggregatedLevel>& bids,
                             const std::vector<AggregatedLevel>& asks,
                             std::optional<double> best_bid);

    // The sample the last update_stats returned, worked out again from the
    // state, so after a restore too (before any sample: no data yet).
    StatsSample current() const;

private:
    struct ImbalanceWindow {
        explicit ImbalanceWindow(std::size_t n) : values(n) {}
        void add(double value);
        BoundedWindow<double> values;
        double sum = 0.0;
    };

    std::optional<double> last_best_bid_;
    BoundedWindow<double> pressure_history_{kPressureHistory};
    ImbalanceWindow window5_{kImbalance5};
    ImbalanceWindow window20_{kImbalance20};
    ImbalanceWindow window100_{kImbalance100};
    BoundedWindow<std::int8_t> tick_directions_{kTickHistory};
};

}  // namespace ladderscope
