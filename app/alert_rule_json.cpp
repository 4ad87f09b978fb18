#include "app/alert_rule_json.hpp"

#include <cmath>

#include <boost/json/object.hpp>

namespace ladderscope {
namespace {

namespace json = boost::json;

Error field_error(std::string_view field, std::string_view why) {
    return make_error(std::string(field) + ": " + std::string(why));
}

// The member as text; `fallback` when absent or null.
Expected<std::string> text_of(const json::object& o, std::string_view key, std::string fallback) {
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_string()) return field_error(key, "must be text");
    return std::string(v->as_string());
}

Expected<double> number_of(const json::object& o, std::string_view key, std::optional<double> fallback) {
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null()) {
        if (fallback) return *fallback;
        return field_error(key, "missing");
    }
    if (!v->is_number()) return field_error(key, "must be a number");
    return v->to_number<double>();
}

}  // namespace

Expected<AlertRule> parse_alert_rule(const json::value& value) {
    if (!value.is_object()) return make_error("rule: must be an object");
    const json::object& o = value.as_object();
    AlertRule r;

    auto id = text_of(o, "id", "");
    if (!id) return Error{id.error()};
    r.id = *id;
    auto symbol = text_of(o, "symbol", "");
    if (!symbol) return Error{symbol.error()};
    r.symbol = *symbol;
    auto kind = text_of(o, "kind", "");
    if (!kind) return Error{kind.error()};
    const auto k = alert_kind_named(*kind);
    if (!k) return field_error("kind", "one of price, large_print, pressure, luld, pulled, feed");
    r.kind = *k;

    if (const json::value* v = o.if_contains("enabled"); v && !v->is_null()) {
        if (!v->is_bool()) return field_error("enabled", "must be true or false");
        r.enabled = v->as_bool();
    }
    auto cooldown = number_of(o, "cooldown_s", static_cast<double>(DEFAULT_ALERT_COOLDOWN.count()));
    if (!cooldown) return Error{cooldown.error()};
    if (!(*cooldown >= 0 && *cooldown <= static_cast<double>(MAX_ALERT_COOLDOWN.count())) ||
        *cooldown != std::floor(*cooldown))
        return field_error("cooldown_s", "whole seconds from 0 to 86400");
    r.cooldown = std::chrono::seconds(static_cast<std::int64_t>(*cooldown));

    const bool needs_value = !(r.kind == AlertKind::feed);
    auto v = number_of(o, "value", needs_value ? std::nullopt : std::optional<double>(0.0));
    if (!v) return Error{v.error()};
    r.value = *v;

    auto pick = [&](std::string_view key, std::string fallback, std::initializer_list<std::string_view> names,
                    int& out) -> Expected<void> {
        auto t = text_of(o, key, std::move(fallback));
        if (!t) return Error{t.error()};
        int i = 0;
        std::string list;
        for (auto n : names) {
            if (*t == n) {
                out = i;
                return {};
            }
            list += (i ? ", " : "") + std::string(n);
            ++i;
        }
        return field_error(key, "one of " + list);
    };
    int choice = 0;
    switch (r.kind) {
        case AlertKind::price:
            if (auto e = pick("source", "last", {"last", "bid", "ask"}, choice); !e) return Error{e.error()};
            r.source = static_cast<PriceSource>(choice);
            if (auto e = pick("crossing", "", {"above", "below"}, choice); !e) return Error{e.error()};
            r.crossing = static_cast<Crossing>(choice);
            break;
        case AlertKind::large_print:
            if (auto e = pick("unit", "shares", {"shares", "dollars"}, choice); !e) return Error{e.error()};
            r.unit = static_cast<PrintUnit>(choice);
            if (auto e = pick("side", "any", {"any", "bid", "ask"}, choice); !e) return Error{e.error()};
            r.print_side = static_cast<PrintSide>(choice);
            break;
        case AlertKind::pulled: {
            if (auto e = pick("side", "any", {"any", "bid", "ask"}, choice); !e) return Error{e.error()};
            if (choice == 1) r.pulled_side = Side::bid;
            if (choice == 2) r.pulled_side = Side::ask;
            auto maker = text_of(o, "maker", "");
            if (!maker) return Error{maker.error()};
            r.maker = *maker;
            break;
        }
        case AlertKind::feed:
            if (auto e = pick("condition", "", {"stale", "gap", "reconnect", "failed"}, choice); !e)
                return Error{e.error()};
            r.feed = static_cast<FeedCondition>(choice);
            break;
        case AlertKind::pressure:
        case AlertKind::luld: break;
    }
    if (auto checked = check(r); !checked) return Error{checked.error()};
    return r;
}

}  // namespace ladderscope
