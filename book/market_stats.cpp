#include "book/market_stats.hpp"

#include <cmath>

#include "book/saturating.hpp"

namespace ladderscope {
namespace {

constexpr double kMinStdDev = 1e-9;
constexpr double kTickDeadBand = 0.00001;

std::int64_t volume_of(const std::vector<AggregatedLevel>& levels) {
    std::int64_t total = 0;
    for (const auto& level : levels) total = saturating_add(total, level.total_size);
    return total;
}

}  // namespace

MarketStats::MarketStats() = default;

void MarketStats::ImbalanceWindow::add(double value) {
    double dropped = 0.0;
    sum += value;
    if (values.push(value, dropped)) sum -= dropped;
}

StatsSample MarketStats::update_stats(const std::vector<AggregatedLevel>& bids,
                                      const std::vector<AggregatedLevel>& asks,
                                      std::optional<double> best_bid) {
    StatsSample out;
    const std::int64_t bid_volume = volume_of(bids);
    const std::int64_t ask_volume = volume_of(asks);

    out.pressure = ask_volume > 0 ? static_cast<double>(bid_volume) / static_cast<double>(ask_volume) : 1.0;

    pressure_history_.push(out.pressure);
    const std::size_t n = pressure_history_.size();
    if (n >= 5) {
        double sum = 0.0;
        pressure_history_.for_each([&](double v) { sum += v; });
        const double mean = sum / static_cast<double>(n);
        double squares = 0.0;
        pressure_history_.for_each([&](double v) { squares += (v - mean) * (v - mean); });
        const double std_dev = std::sqrt(squares / static_cast<double>(n));
        out.pressure_z = std_dev > kMinStdDev ? (out.pressure - mean) / std_dev : 0.0;
    }

    const double total = static_cast<double>(bid_volume) + static_cast<double>(ask_volume);
    if (total > 0) {
        const double imbalance = (static_cast<double>(bid_volume) - static_cast<double>(ask_volume)) / total;
        window5_.add(imbalance);
        window20_.add(imbalance);
        window100_.add(imbalance);
    }

    if (best_bid) {
        if (last_best_bid_) {
            if (*best_bid > *last_best_bid_ + kTickDeadBand) {
                tick_directions_.push(1);
            } else if (*last_best_bid_ - kTickDeadBand > *best_bid) {
                tick_directions_.push(-1);
            }
        }
        last_best_bid_ = best_bid;
    }

    tick_directions_.for_each([&](std::int8_t d) {
        if (d > 0) ++out.upticks;
        if (d < 0) ++out.downticks;
    });
    out.cum100 = window100_.sum;
    out.cum20 = window20_.sum;
    out.cum5 = window5_.sum;
    return out;
}

}  // namespace ladderscope
