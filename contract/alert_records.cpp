#include "contract/alert_records.hpp"

#include "base/json_writer.hpp"

namespace ladderscope {
namespace {

void write_rule(JsonWriter& w, const AlertRule& r) {
    w.begin_object();
    w.key("id").value(r.id);
    w.key("symbol").value(r.symbol);
    w.key("kind").value(alert_kind_name(r.kind));
    w.key("enabled").value(r.enabled);
    w.key("cooldown_s").value(static_cast<std::int64_t>(r.cooldown.count()));
    w.key("value").value(r.value);
    switch (r.kind) {
        case AlertKind::price:
            w.key("source").value(r.source == PriceSource::last ? "last" : r.source == PriceSource::bid ? "bid" : "ask");
            w.key("crossing").value(r.crossing == Crossing::above ? "above" : "below");
            break;
        case AlertKind::large_print:
            w.key("unit").value(r.unit == PrintUnit::shares ? "shares" : "dollars");
            w.key("side").value(r.print_side == PrintSide::any ? "any" : r.print_side == PrintSide::bid ? "bid" : "ask");
            break;
        case AlertKind::pulled:
            w.key("side").value(!r.pulled_side ? "any" : *r.pulled_side == Side::bid ? "bid" : "ask");
            w.key("maker").value(r.maker);
            break;
        case AlertKind::feed: w.key("condition").value(feed_condition_name(r.feed)); break;
        case AlertKind::pressure:
        case AlertKind::luld: break;
    }
    w.key("description").value(describe(r));
    w.end_object();
}

}  // namespace

std::string to_json(const AlertPayload& p) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("rule_id").value(p.rule_id);
    w.key("symbol").value(p.symbol);
    w.key("text").value(p.text);
    w.key("time").value(p.time);
    w.key("time_ms").value(p.time_ms);
    w.key("replay").value(p.replay);
    w.key("values").begin_object();
    for (const auto& [name, v] : p.values) w.key(name).value(v);
    w.end_object();
    w.end_object();
    return out;
}

std::string to_json(const AlertRule& rule) {
    std::string out;
    JsonWriter w(out);
    write_rule(w, rule);
    return out;
}

std::string alert_rules_json(const std::vector<AlertRule>& rules) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("rules").begin_array();
    for (const auto& r : rules) write_rule(w, r);
    w.end_array();
    w.end_object();
    return out;
}

}  // namespace ladderscope
