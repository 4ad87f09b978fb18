#pragma once
// Evaluates the alert rules against what the session's forwarders already
// keep: each hook is called where its figure changes (a trade, a depth
// tick's sample, a LULD band, a health sample) and reports the rules that
// fired, each at most once per its cooldown. Time is given, never taken, so
// that a test's clock drives the cooldowns.
//
// "Crosses" means the watched value moved from one side of the threshold to
// the other between two observations; the first observation (after a rule
// is saved or a session starts) only sets the side.
//
// One owner, on the core's runtime thread. Nothing here is on the depth
// operation's path: the book's best prices are looked at once per tick.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "book/alert_rule.hpp"
#include "book/trade_side.hpp"

namespace ladderscope {

struct AlertFiring {
    std::string rule_id;
    std::string text;
    // The figures that made it fire, by name ("price", "threshold", ...).
    std::vector<std::pair<std::string, double>> values;
};

// What a health sample saw, in the terms the feed rules use.
struct FeedObservation {
    std::uint64_t gaps = 0;
    std::uint64_t reconnects = 0;
    bool failed = false;  // down for a fault only the trader can mend
    std::chrono::milliseconds idle{0};  // since a message last arrived
};

class AlertEngine {
public:
    using Clock = std::chrono::steady_clock;
    using Fired = std::function<void(AlertFiring)>;

    const std::vector<AlertRule>& rules() const noexcept { return rules_; }
    // Replaces the rules; a rule kept unchanged keeps its side and cooldown.
    void set_rules(std::vector<AlertRule> rules);

    // A new session for `symbol`: sides and counts start afresh, cooldowns stay.
    void begin_session(std::string symbol);
    const std::string& symbol() const noexcept { return symbol_; }

    void on_trade(double price, std::int64_t size, std::optional<double> best_bid, std::optional<double> best_ask,
                  Clock::time_point now, const Fired& fired);
    void on_tick(std::optional<double> best_bid, std::optional<double> best_ask, std::optional<double> pressure_z,
                 Clock::time_point now, const Fired& fired);
    void on_luld(double limit_up, double limit_down, Clock::time_point now, const Fired& fired);
    // The most pulled at one price within the window, by the side and maker
    // a rule asks for; given by the caller, which keeps the figures.
    using PulledQuery = std::function<std::int64_t(std::optional<Side>, const std::string& maker, double& price)>;
    void on_liquidity(const PulledQuery& most_pulled, Clock::time_point now, const Fired& fired);
    void on_feed(const FeedObservation& feed, Clock::time_point now, const Fired& fired);

    bool has(AlertKind kind) const noexcept { return (kinds_ & (1u << static_cast<unsigned>(kind))) != 0; }

private:
    struct RuleState {
        std::optional<bool> above;  // price: the side of the threshold last seen
        bool beyond = false;        // pressure, luld, pulled, stale: the condition held at the last look
        std::optional<Clock::time_point> fired_at;
    };
    bool try_fire(std::size_t i, Clock::time_point now, std::string text,
                  std::vector<std::pair<std::string, double>> values, const Fired& fired);
    void check_luld(Clock::time_point now, const Fired& fired);
    void cross(std::size_t i, double value, const char* name, Clock::time_point now, const Fired& fired);
    void level(std::size_t i, bool holds, Clock::time_point now, std::string text,
               std::vector<std::pair<std::string, double>> values, const Fired& fired);

    std::vector<AlertRule> rules_;
    std::vector<RuleState> states_;
    unsigned kinds_ = 0;
    std::string symbol_;
    TradeSideRule sides_;
    std::optional<double> last_price_;
    std::optional<std::pair<double, double>> band_;  // limit up, limit down
    std::optional<FeedObservation> feed_seen_;
};

}  // namespace ladderscope
