#pragma once
// Order-flow statistics sampled once per depth payload: book pressure and its
// z-score, cumulative imbalance over 5/20/100 samples, best-bid tick counts.
#include <cstdint>
#include <optional>
#include <vector>

#include "book/bounded_window.hpp"
#include "book/order_book.hpp"

namespace ladderscope {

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
    MarketStats();

    // Takes one sample from the levels of the payload being built (already cut
    // to the display depth) and the book's best bid over all rows. Constant
    // work apart from the at-most-20-value z-score walk; allocates nothing.
    StatsSample update_stats(const std::vector<AggregatedLevel>& bids,
                             const std::vector<AggregatedLevel>& asks,
                             std::optional<double> best_bid);

private:
    struct ImbalanceWindow {
        explicit ImbalanceWindow(std::size_t n) : values(n) {}
        void add(double value);
        BoundedWindow<double> values;
        double sum = 0.0;
    };

    std::optional<double> last_best_bid_;
    BoundedWindow<double> pressure_history_{20};
    ImbalanceWindow window5_{5};
    ImbalanceWindow window20_{20};
    ImbalanceWindow window100_{100};
    BoundedWindow<std::int8_t> tick_directions_{20};
};

}  // namespace ladderscope
