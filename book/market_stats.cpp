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

template <class T>
std::vector<T> values_of(const BoundedWindow<T>& window) {
    std::vector<T> out;
    out.reserve(window.size());
    window.for_each([&](T v) { out.push_back(v); });
    return out;
}

template <class T>
BoundedWindow<T> window_of(const std::vector<T>& values, std::size_t limit) {
    BoundedWindow<T> window(limit);
    for (T v : values) window.push(v);
    return window;
}

}  // namespace

MarketStats::MarketStats() = default;

MarketStatsState MarketStats::state() const {
    MarketStatsState s;
    s.last_best_bid = last_best_bid_;
    s.pressure_history = values_of(pressure_history_);
    s.imbalance5 = values_of(window5_.values);
    s.imbalance20 = values_of(window20_.values);
    s.imbalance100 = values_of(window100_.values);
    s.sum5 = window5_.sum;
    s.sum20 = window20_.sum;
    s.sum100 = window100_.sum;
    s.tick_directions = values_of(tick_directions_);
    return s;
}

void MarketStats::restore(const MarketStatsState& s) {
    last_best_bid_ = s.last_best_bid;
    pressure_history_ = window_of(s.pressure_history, kPressureHistory);
    window5_.values = window_of(s.imbalance5, kImbalance5);
    window20_.values = window_of(s.imbalance20, kImbalance20);
    window100_.values = window_of(s.imbalance100, kImbalance100);
    window5_.sum = s.sum5;
    window20_.sum = s.sum20;
    window100_.sum = s.sum100;
    tick_directions_ = window_of(s.tick_directions, kTickHistory);
}

void MarketStats::ImbalanceWindow::add(double value) {
    double dropped = 0.0;
    sum += value;
    if (values.push(value, dropped)) sum -= dropped;
}

StatsSample MarketStats::update_stats(const std::vector<AggregatedLevel>& bids,
                                      const std::vector<AggregatedLevel>& asks,
                                      std::optional<double> best_bid) {
    const std::int64_t bid_volume = volume_of(bids);
    const std::int64_t ask_volume = volume_of(asks);

    pressure_history_.push(ask_volume > 0 ? static_cast<double>(bid_volume) / static_cast<double>(ask_volume)
                                          : 1.0);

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
    return current();
}

StatsSample MarketStats::current() const {
    StatsSample out;
    const std::size_t n = pressure_history_.size();
    if (n > 0) out.pressure = pressure_history_[n - 1];
    if (n >= 5) {
        double sum = 0.0;
        pressure_history_.for_each([&](double v) { sum += v; });
        const double mean = sum / static_cast<double>(n);
        double squares = 0.0;
        pressure_history_.for_each([&](double v) { squares += (v - mean) * (v - mean); });
        const double std_dev = std::sqrt(squares / static_cast<double>(n));
        out.pressure_z = std_dev > kMinStdDev ? (out.pressure - mean) / std_dev : 0.0;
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
