#include "book/alert_engine.hpp"

#include <cmath>

namespace ladderscope {

void AlertEngine::set_rules(std::vector<AlertRule> rules) {
    std::vector<RuleState> states(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        for (std::size_t j = 0; j < rules_.size(); ++j) {
            if (rules_[j].id != rules[i].id) continue;
            // A changed rule starts afresh, but its cooldown holds.
            if (rules_[j] == rules[i]) states[i] = states_[j];
            else states[i].fired_at = states_[j].fired_at;
        }
    }
    rules_ = std::move(rules);
    states_ = std::move(states);
    kinds_ = 0;
    for (const auto& r : rules_)
        if (r.enabled) kinds_ |= 1u << static_cast<unsigned>(r.kind);
}

void AlertEngine::begin_session(std::string symbol) {
    symbol_ = std::move(symbol);
    for (auto& s : states_) {
        s.above.reset();
        s.beyond = false;
    }
    sides_ = TradeSideRule{};
    last_price_.reset();
    band_.reset();
    feed_seen_.reset();
}

bool AlertEngine::try_fire(std::size_t i, Clock::time_point now, std::string text,
                           std::vector<std::pair<std::string, double>> values, const Fired& fired) {
    auto& state = states_[i];
    if (state.fired_at && now - *state.fired_at < rules_[i].cooldown) return false;
    state.fired_at = now;
    fired(AlertFiring{rules_[i].id, std::move(text), std::move(values)});
    return true;
}

void AlertEngine::cross(std::size_t i, double value, const char* name, Clock::time_point now, const Fired& fired) {
    const AlertRule& r = rules_[i];
    const bool beyond = r.crossing == Crossing::above ? value > r.value : value < r.value;
    auto& seen = states_[i].above;
    const bool crossed = seen && !*seen && beyond;
    seen = beyond;
    if (crossed) try_fire(i, now, describe(r), {{name, value}, {"threshold", r.value}}, fired);
}

void AlertEngine::level(std::size_t i, bool holds, Clock::time_point now, std::string text,
                        std::vector<std::pair<std::string, double>> values, const Fired& fired) {
    auto& state = states_[i];
    const bool entered = holds && !state.beyond;
    state.beyond = holds;
    if (entered) try_fire(i, now, std::move(text), std::move(values), fired);
}

void AlertEngine::on_trade(double price, std::int64_t size, std::optional<double> best_bid,
                           std::optional<double> best_ask, Clock::time_point now, const Fired& fired) {
    last_price_ = price;
    if (!has(AlertKind::price) && !has(AlertKind::large_print) && !has(AlertKind::luld)) return;
    std::optional<Side> side;
    if (has(AlertKind::large_print)) {
        auto key = [](std::optional<double> p) {
            return p ? std::optional<std::int64_t>(level_key(*p)) : std::nullopt;
        };
        side = sides_.classify(level_key(price), key(best_bid), key(best_ask));
    }
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertRule& r = rules_[i];
        if (!r.enabled || !watches(r, symbol_)) continue;
        if (r.kind == AlertKind::price && r.source == PriceSource::last) {
            cross(i, price, "price", now, fired);
        } else if (r.kind == AlertKind::large_print) {
            if (r.print_side == PrintSide::bid && side != Side::bid) continue;
            if (r.print_side == PrintSide::ask && side != Side::ask) continue;
            const double amount = r.unit == PrintUnit::shares ? static_cast<double>(size) : price * static_cast<double>(size);
            if (amount < r.value) continue;
            try_fire(i, now, describe(r), {{"price", price}, {"size", static_cast<double>(size)}, {"threshold", r.value}},
                     fired);
        }
    }
    if (has(AlertKind::luld)) check_luld(now, fired);
}

void AlertEngine::on_tick(std::optional<double> best_bid, std::optional<double> best_ask,
                          std::optional<double> pressure_z, Clock::time_point now, const Fired& fired) {
    if (!has(AlertKind::price) && !has(AlertKind::pressure)) return;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertRule& r = rules_[i];
        if (!r.enabled || !watches(r, symbol_)) continue;
        if (r.kind == AlertKind::price) {
            if (r.source == PriceSource::bid && best_bid) cross(i, *best_bid, "bid", now, fired);
            if (r.source == PriceSource::ask && best_ask) cross(i, *best_ask, "ask", now, fired);
        } else if (r.kind == AlertKind::pressure && pressure_z) {
            level(i, std::fabs(*pressure_z) > r.value, now, describe(r), {{"pressure_z", *pressure_z}, {"threshold", r.value}},
                  fired);
        }
    }
}

void AlertEngine::on_luld(double limit_up, double limit_down, Clock::time_point now, const Fired& fired) {
    band_ = {limit_up, limit_down};
    if (has(AlertKind::luld)) check_luld(now, fired);
}

void AlertEngine::check_luld(Clock::time_point now, const Fired& fired) {
    if (!band_ || !last_price_ || *last_price_ <= 0) return;
    const double last = *last_price_;
    const auto [up, down] = *band_;
    const double to_up = up > 0 ? std::fabs(up - last) / last * 100.0 : INFINITY;
    const double to_down = down > 0 ? std::fabs(last - down) / last * 100.0 : INFINITY;
    const double nearest = std::fmin(to_up, to_down);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertRule& r = rules_[i];
        if (!r.enabled || r.kind != AlertKind::luld || !watches(r, symbol_)) continue;
        level(i, nearest <= r.value, now, describe(r),
              {{"price", last}, {"limit_up", up}, {"limit_down", down}, {"percent", nearest}}, fired);
    }
}

void AlertEngine::on_liquidity(const PulledQuery& most_pulled, Clock::time_point now, const Fired& fired) {
    if (!has(AlertKind::pulled)) return;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertRule& r = rules_[i];
        if (!r.enabled || r.kind != AlertKind::pulled || !watches(r, symbol_)) continue;
        double price = 0;
        const auto pulled = most_pulled(r.pulled_side, r.maker, price);
        level(i, static_cast<double>(pulled) >= r.value, now, describe(r),
              {{"price", price}, {"pulled", static_cast<double>(pulled)}, {"threshold", r.value}}, fired);
    }
}

void AlertEngine::on_feed(const FeedObservation& feed, Clock::time_point now, const Fired& fired) {
    const std::optional<FeedObservation> seen = feed_seen_;
    feed_seen_ = feed;
    if (!has(AlertKind::feed)) return;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertRule& r = rules_[i];
        if (!r.enabled || r.kind != AlertKind::feed || !watches(r, symbol_)) continue;
        switch (r.feed) {
            case FeedCondition::gap:
                if (seen && feed.gaps > seen->gaps)
                    try_fire(i, now, describe(r), {{"gaps", static_cast<double>(feed.gaps)}}, fired);
                break;
            case FeedCondition::reconnect:
                if (seen && feed.reconnects > seen->reconnects)
                    try_fire(i, now, describe(r), {{"reconnects", static_cast<double>(feed.reconnects)}}, fired);
                break;
            case FeedCondition::failed: level(i, feed.failed, now, describe(r), {}, fired); break;
            case FeedCondition::stale: {
                const double idle_s = std::chrono::duration<double>(feed.idle).count();
                level(i, idle_s >= r.value, now, describe(r), {{"idle_s", idle_s}, {"threshold", r.value}}, fired);
                break;
            }
        }
    }
}

}  // namespace ladderscope
