#pragma once
// The alert rules' commands: "list_alert_rules" (no arguments) gives
// {"rules": [...]}; "save_alert_rule" ({"rule": {...}}) adds the rule or
// replaces the one of its id and gives the list; "delete_alert_rule"
// ({"id": "..."}) removes it and gives the list. The rules take effect at
// once and are written to the rules file on the blocking worker.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "app/settings_file.hpp"
#include "base/expected.hpp"
#include "contract/app_context.hpp"

namespace ladderscope::commands {

inline constexpr const char* kTooManyAlertRules = "rules: at most 100";

std::string list_alert_rules(const AppContext& app);
boost::asio::awaitable<Expected<std::string>> save_alert_rule(AppContext& app, const boost::json::value& args,
                                                              Environment env = process_environment());
boost::asio::awaitable<Expected<std::string>> delete_alert_rule(AppContext& app, const boost::json::value& args,
                                                                Environment env = process_environment());

}  // namespace ladderscope::commands
