#include "app/alert_rules_file.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <boost/json/parse.hpp>

#include "app/alert_rule_json.hpp"
#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "base/rate_limited_warning.hpp"
#include "contract/alert_records.hpp"

namespace ladderscope {
namespace {

std::optional<std::filesystem::path> rules_path(const Environment& env) {
    auto settings = settings_file_path(env);
    if (!settings) return std::nullopt;
    return settings->parent_path() / "alert-rules.json";
}

}  // namespace

std::vector<AlertRule> parse_alert_rules_file(std::string_view text) {
    std::vector<AlertRule> rules;
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(text, ec);
    const boost::json::value* list =
        !ec && doc.is_object() ? doc.as_object().if_contains("rules") : nullptr;
    if (!list || !list->is_array()) {
        log::target(log::gui).warn("Alert rules file is not {{\"rules\": [...]}}; no rules loaded");
        return rules;
    }
    std::set<std::string> ids;
    // A file of thousands of bad rules logs a few lines and a count.
    RateLimitedWarning skipped(log::target(log::gui), "Skipping a rule of the alert rules file", 10);
    std::size_t place = 0;
    for (const auto& item : list->as_array()) {
        ++place;
        auto rule = parse_alert_rule(item);
        if (!rule) {
            skipped.warn("rule " + std::to_string(place) + ": " + rule.error());
            continue;
        }
        if (!ids.insert(rule->id).second) {
            skipped.warn("rule " + std::to_string(place) + ": id: " + rule->id + " is repeated");
            continue;
        }
        if (rules.size() == MAX_ALERT_RULES) {
            log::target(log::gui).warn("Skipping alert rules after the first {}", MAX_ALERT_RULES);
            break;
        }
        rules.push_back(std::move(*rule));
    }
    return rules;
}

std::vector<AlertRule> read_alert_rules(const Environment& env) {
    const auto path = rules_path(env);
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_alert_rules_file(text.str());
}

Expected<void> write_alert_rules(const std::vector<AlertRule>& rules, const Environment& env) {
    const auto path = rules_path(env);
    if (!path) return make_error("could not determine config directory");
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return make_error(ec.message());
    return replace_file_atomically(*path, alert_rules_json(rules));
}

}  // namespace ladderscope
