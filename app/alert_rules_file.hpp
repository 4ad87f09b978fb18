#pragma once
// The alert rules' file, beside the settings file ("alert-rules.json" in
// its folder): {"rules": [ ... ]}. A missing file is no rules; a file that
// is not JSON of that shape gives no rules and one warning; a malformed rule
// is skipped with a warning naming its place and field, the others load.
#include <string_view>
#include <vector>

#include "app/settings_file.hpp"
#include "base/expected.hpp"
#include "book/alert_rule.hpp"

namespace ladderscope {

// The rules in `text` (the file's content), at most MAX_ALERT_RULES.
std::vector<AlertRule> parse_alert_rules_file(std::string_view text);

std::vector<AlertRule> read_alert_rules(const Environment& env = process_environment());
// Replaces the file atomically, creating its folder.
Expected<void> write_alert_rules(const std::vector<AlertRule>& rules, const Environment& env = process_environment());

}  // namespace ladderscope
