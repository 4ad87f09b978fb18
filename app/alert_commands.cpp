#include "app/alert_commands.hpp"

#include <boost/json/object.hpp>

#include "app/alert_rule_json.hpp"
#include "app/alert_rules_file.hpp"
#include "base/logging.hpp"
#include "contract/alert_records.hpp"

namespace ladderscope::commands {
namespace {

boost::asio::awaitable<void> keep_rules(AppContext& app, Environment env) {
    // A named job: g++ 12 destroys a closure built inside co_await twice.
    auto write = [rules = app.state.alerts.rules(), env = std::move(env)] {
        auto written = write_alert_rules(rules, env);
        if (!written) log::target(log::gui).warn("Could not write the alert rules: {}", written.error());
        return written;
    };
    auto written = co_await app.state.blocking.run(std::move(write));
    (void)written;
}

}  // namespace

std::string list_alert_rules(const AppContext& app) { return alert_rules_json(app.state.alerts.rules()); }

boost::asio::awaitable<Expected<std::string>> save_alert_rule(AppContext& app, const boost::json::value& args,
                                                              Environment env) {
    const boost::json::value* given = args.is_object() ? args.as_object().if_contains("rule") : nullptr;
    if (!given) co_return make_error("rule: missing");
    auto rule = parse_alert_rule(*given);
    if (!rule) co_return make_error(rule.error());
    std::vector<AlertRule> rules = app.state.alerts.rules();
    bool replaced = false;
    for (auto& r : rules) {
        if (r.id == rule->id) {
            r = *rule;
            replaced = true;
        }
    }
    if (!replaced) {
        if (rules.size() >= MAX_ALERT_RULES) co_return make_error(kTooManyAlertRules);
        rules.push_back(std::move(*rule));
    }
    app.state.alerts.set_rules(std::move(rules));
    co_await keep_rules(app, std::move(env));
    co_return list_alert_rules(app);
}

boost::asio::awaitable<Expected<std::string>> delete_alert_rule(AppContext& app, const boost::json::value& args,
                                                                Environment env) {
    const boost::json::value* id = args.is_object() ? args.as_object().if_contains("id") : nullptr;
    if (!id || !id->is_string()) co_return make_error("id: missing");
    std::vector<AlertRule> rules = app.state.alerts.rules();
    const auto before = rules.size();
    std::erase_if(rules, [&](const AlertRule& r) { return r.id == id->as_string(); });
    if (rules.size() == before) co_return make_error("id: no rule " + std::string(id->as_string()));
    app.state.alerts.set_rules(std::move(rules));
    co_await keep_rules(app, std::move(env));
    co_return list_alert_rules(app);
}

}  // namespace ladderscope::commands
