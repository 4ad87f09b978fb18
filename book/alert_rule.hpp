#pragma once
// One alert rule: what to watch (a condition on prices, prints, the book's
// statistics, the LULD band, pulled liquidity or the feed's health), for
// which symbol (or any), how long it stays quiet after firing, and whether it
// is on. check() names the first field that is missing or out of range.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "book/order_book.hpp"

namespace ladderscope {

inline constexpr std::size_t MAX_ALERT_RULES = 100;
inline constexpr std::chrono::seconds DEFAULT_ALERT_COOLDOWN{30};
inline constexpr std::chrono::seconds MAX_ALERT_COOLDOWN{24 * 3600};
inline constexpr std::size_t MAX_ALERT_ID_LENGTH = 64;
inline constexpr std::size_t MAX_ALERT_SYMBOL_LENGTH = 12;
inline constexpr std::size_t MAX_ALERT_MAKER_LENGTH = 8;

enum class AlertKind : std::uint8_t { price, large_print, pressure, luld, pulled, feed };
// What a price rule watches.
enum class PriceSource : std::uint8_t { last, bid, ask };
enum class Crossing : std::uint8_t { above, below };
// What a large print's threshold counts.
enum class PrintUnit : std::uint8_t { shares, dollars };
// Which trades a large-print rule takes: all, or only those at one side.
enum class PrintSide : std::uint8_t { any, bid, ask };
enum class FeedCondition : std::uint8_t { stale, gap, reconnect, failed };

struct AlertRule {
    std::string id;      // the rule's name among the rules: letters, digits, '-' and '_'
    std::string symbol;  // upper case; empty for any symbol
    AlertKind kind = AlertKind::price;
    bool enabled = true;
    std::chrono::seconds cooldown = DEFAULT_ALERT_COOLDOWN;
    // The threshold, by kind: price (a price), large_print (shares or
    // dollars), pressure (k, the z-score's distance from 0), luld (x, the
    // percent of the last price from a limit), pulled (shares), feed stale
    // (seconds; unused for the other feed conditions).
    double value = 0.0;
    PriceSource source = PriceSource::last;           // price
    Crossing crossing = Crossing::above;              // price
    PrintUnit unit = PrintUnit::shares;               // large_print
    PrintSide print_side = PrintSide::any;            // large_print
    std::optional<Side> pulled_side;                  // pulled: one side, or either
    std::string maker;                                // pulled: one maker, or any (empty)
    FeedCondition feed = FeedCondition::stale;        // feed

    friend bool operator==(const AlertRule&, const AlertRule&) = default;
};

// Success, or "<field>: <why>" for the first field out of range.
Expected<void> check(const AlertRule& rule);

// Whether the rule watches `symbol`; a rule for any symbol watches all.
bool watches(const AlertRule& rule, std::string_view symbol) noexcept;

// A sentence that says what the rule watches, for the alert's text.
std::string describe(const AlertRule& rule);

std::string_view alert_kind_name(AlertKind kind) noexcept;
std::optional<AlertKind> alert_kind_named(std::string_view name) noexcept;
std::string_view feed_condition_name(FeedCondition condition) noexcept;
std::optional<FeedCondition> feed_condition_named(std::string_view name) noexcept;

}  // namespace ladderscope
