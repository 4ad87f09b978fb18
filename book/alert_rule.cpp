#include "book/alert_rule.hpp"

#include <cmath>
#include <cstdio>

namespace ladderscope {
namespace {

Error field_error(std::string_view field, std::string_view why) {
    return make_error(std::string(field) + ": " + std::string(why));
}

bool is_id_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool is_symbol_char(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool is_maker_char(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

std::string number(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

Expected<void> check(const AlertRule& rule) {
    if (rule.id.empty()) return field_error("id", "missing");
    if (rule.id.size() > MAX_ALERT_ID_LENGTH || !all_of(rule.id, is_id_char))
        return field_error("id", "up to 64 letters, digits, '-' or '_'");
    if (rule.symbol.size() > MAX_ALERT_SYMBOL_LENGTH || !all_of(rule.symbol, is_symbol_char))
        return field_error("symbol", "up to 12 upper-case letters, digits, '.' or '-', or empty for any symbol");
    if (rule.cooldown < std::chrono::seconds{0} || rule.cooldown > MAX_ALERT_COOLDOWN)
        return field_error("cooldown_s", "from 0 to 86400 seconds");
    const double v = rule.value;
    if (!std::isfinite(v)) return field_error("value", "missing or not a number");
    switch (rule.kind) {
        case AlertKind::price:
            if (v <= 0 || v > 1e7) return field_error("value", "a price above 0 and at most 10000000");
            break;
        case AlertKind::large_print:
            if (v < 1 || v > 1e12) return field_error("value", "from 1 to 1000000000000");
            break;
        case AlertKind::pressure:
            if (v <= 0 || v > 100) return field_error("value", "a z-score above 0 and at most 100");
            break;
        case AlertKind::luld:
            if (v <= 0 || v > 50) return field_error("value", "a percent above 0 and at most 50");
            break;
        case AlertKind::pulled:
            if (v < 1 || v > 1e12) return field_error("value", "from 1 to 1000000000000 shares");
            if (rule.maker.size() > MAX_ALERT_MAKER_LENGTH || !all_of(rule.maker, is_maker_char))
                return field_error("maker", "up to 8 upper-case letters or digits, or empty for any maker");
            break;
        case AlertKind::feed:
            if (rule.feed == FeedCondition::stale && (v < 1 || v > 3600))
                return field_error("value", "from 1 to 3600 seconds");
            break;
    }
    return {};
}

bool watches(const AlertRule& rule, std::string_view symbol) noexcept {
    return rule.symbol.empty() || rule.symbol == symbol;
}

std::string describe(const AlertRule& rule) {
    std::string who = rule.symbol.empty() ? std::string() : rule.symbol + " ";
    switch (rule.kind) {
        case AlertKind::price: {
            const char* what = rule.source == PriceSource::last  ? "last"
                               : rule.source == PriceSource::bid ? "bid"
                                                                 : "ask";
            return who + what + (rule.crossing == Crossing::above ? " crossed above " : " crossed below ") +
                   number(rule.value);
        }
        case AlertKind::large_print: {
            std::string s = who + "print of at least " +
                            (rule.unit == PrintUnit::dollars ? "$" + number(rule.value) : number(rule.value) + " shares");
            if (rule.print_side == PrintSide::bid) s += " at the bid";
            if (rule.print_side == PrintSide::ask) s += " at the ask";
            return s;
        }
        case AlertKind::pressure: return who + "book pressure z beyond \u00b1" + number(rule.value);
        case AlertKind::luld: return who + "last within " + number(rule.value) + " % of a LULD limit";
        case AlertKind::pulled: {
            std::string s = who + number(rule.value) + " shares pulled at one price";
            if (rule.pulled_side) s += *rule.pulled_side == Side::bid ? " on the bid" : " on the ask";
            if (!rule.maker.empty()) s += " by " + rule.maker;
            return s + " within 10 s";
        }
        case AlertKind::feed:
            switch (rule.feed) {
                case FeedCondition::stale: return who + "feed stale for " + number(rule.value) + " s";
                case FeedCondition::gap: return who + "feed gap";
                case FeedCondition::reconnect: return who + "feed reconnect";
                case FeedCondition::failed: return who + "feed link failed";
            }
    }
    return who;
}

std::string_view alert_kind_name(AlertKind kind) noexcept {
    switch (kind) {
        case AlertKind::price: return "price";
        case AlertKind::large_print: return "large_print";
        case AlertKind::pressure: return "pressure";
        case AlertKind::luld: return "luld";
        case AlertKind::pulled: return "pulled";
        case AlertKind::feed: return "feed";
    }
    return "price";
}

std::optional<AlertKind> alert_kind_named(std::string_view name) noexcept {
    for (auto k : {AlertKind::price, AlertKind::large_print, AlertKind::pressure, AlertKind::luld, AlertKind::pulled,
                   AlertKind::feed})
        if (alert_kind_name(k) == name) return k;
    return std::nullopt;
}

std::string_view feed_condition_name(FeedCondition condition) noexcept {
    switch (condition) {
        case FeedCondition::stale: return "stale";
        case FeedCondition::gap: return "gap";
        case FeedCondition::reconnect: return "reconnect";
        case FeedCondition::failed: return "failed";
    }
    return "stale";
}

std::optional<FeedCondition> feed_condition_named(std::string_view name) noexcept {
    for (auto c : {FeedCondition::stale, FeedCondition::gap, FeedCondition::reconnect, FeedCondition::failed})
        if (feed_condition_name(c) == name) return c;
    return std::nullopt;
}

}  // namespace ladderscope
