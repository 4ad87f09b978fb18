#pragma once
// The "alert" event: one rule's firing as the page, the log and the desktop
// see it; and a rule as the page and the settings file hold it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "book/alert_rule.hpp"

namespace ladderscope {

namespace event {
inline constexpr std::string_view alert = "alert";
inline constexpr std::string_view alert_rules = "alert-rules";
}  // namespace event

struct AlertPayload {
    std::string rule_id;
    std::string symbol;  // the session's
    std::string text;
    std::string time;       // UTC, ISO 8601 with milliseconds
    std::int64_t time_ms = 0;  // the same, in milliseconds since the epoch
    bool replay = false;    // fired by a replay of a recording
    std::vector<std::pair<std::string, double>> values;
};

std::string to_json(const AlertPayload& payload);
// A rule's members, the names the settings file and the commands use.
std::string to_json(const AlertRule& rule);
// {"rules": [...]}.
std::string alert_rules_json(const std::vector<AlertRule>& rules);

}  // namespace ladderscope
