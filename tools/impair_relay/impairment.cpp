#include "tools/impair_relay/impairment.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace ladderscope::impair {

Impairment::Impairment(ImpairmentConfig config) : config_(config), rng_(config.seed) {}

std::chrono::microseconds Impairment::draw_delay() {
    const auto base = std::chrono::duration_cast<std::chrono::microseconds>(config_.delay);
    const auto spread = std::chrono::duration_cast<std::chrono::microseconds>(config_.jitter);
    if (spread.count() <= 0) return base;
    std::uniform_int_distribution<std::int64_t> jitter(-spread.count(), spread.count());
    return std::max(std::chrono::microseconds(0), base + std::chrono::microseconds(jitter(rng_)));
}

DatagramFate Impairment::next_datagram() {
    DatagramFate fate;
    if (state_ == PathState::clean) return fate;
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    // Every draw is made for every datagram, so that one setting does not
    // shift the random sequence of the others.
    const double loss_roll = percent(rng_);
    const double reorder_roll = percent(rng_);
    fate.delay = draw_delay();
    fate.dropped = loss_roll < config_.loss_percent;
    fate.held_back = !fate.dropped && reorder_roll < config_.reorder_percent;
    if (fate.held_back) fate.delay += std::chrono::duration_cast<std::chrono::microseconds>(config_.reorder_hold);
    return fate;
}

std::chrono::microseconds Impairment::next_chunk_delay() {
    if (state_ == PathState::clean) return std::chrono::microseconds(0);
    return draw_delay();
}

std::string describe(const ImpairmentConfig& config) {
    std::vector<std::string> parts;
    if (config.loss_percent > 0.0) parts.push_back(fmt::format("{:g} % loss", config.loss_percent));
    if (config.delay.count() > 0 || config.jitter.count() > 0) {
        parts.push_back(config.jitter.count() > 0
                            ? fmt::format("{} ms \u00b1 {} ms delay", config.delay.count(), config.jitter.count())
                            : fmt::format("{} ms delay", config.delay.count()));
    }
    if (config.reorder_percent > 0.0) {
        parts.push_back(fmt::format("{:g} % reordering (held back {} ms)", config.reorder_percent,
                                    config.reorder_hold.count()));
    }
    if (parts.empty()) return "no impairment";
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

}  // namespace ladderscope::impair
