// The alert rules' commands through the command dispatch, and their file
// beside the settings file: saved, replaced, refused with the field named,
// bounded, deleted, read back at the next start; a damaged rule in the file
// is skipped with a log line, the others load.
#include "app/alert_commands.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/alert_rules_file.hpp"
#include "app/command_dispatch.hpp"
#include "settings_test_env.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class AlertCommands : public testing::CoreFixture {
protected:
    AlertCommands() { testing::set_env("XDG_CONFIG_HOME", home.root().string()); }

    Expected<std::string> invoke(std::string_view name, std::string_view args = "") {
        return run(invoke_command(*app, &window, name, args));
    }
    fs::path rules_path() const { return settings_file_path()->parent_path() / "alert-rules.json"; }
    static std::vector<std::string> ids(const std::string& listed) {
        std::vector<std::string> out;
        const json::value doc = json::parse(listed);
        for (const auto& r : doc.at("rules").as_array())
            out.emplace_back(r.at("id").as_string());
        return out;
    }

    testing::TempHome home;
};

TEST_F(AlertCommands, SaveReplaceDeleteAndReadBack) {
    auto listed = invoke("list_alert_rules");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, R"({"rules":[]})");

    auto saved = invoke("save_alert_rule",
                        R"({"rule":{"id":"big","symbol":"ABAT","kind":"large_print","value":5000,"side":"bid"}})");
    ASSERT_TRUE(saved) << saved.error();
    saved = invoke("save_alert_rule",
                   R"({"rule":{"id":"up","kind":"price","source":"ask","crossing":"above","value":10.5,"cooldown_s":5}})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(ids(*saved), (std::vector<std::string>{"big", "up"}));
    ASSERT_EQ(state->alerts.rules().size(), 2u);
    const AlertRule& big = state->alerts.rules()[0];
    EXPECT_EQ(big.kind, AlertKind::large_print);
    EXPECT_EQ(big.print_side, PrintSide::bid);
    EXPECT_EQ(big.unit, PrintUnit::shares);
    EXPECT_EQ(big.cooldown, DEFAULT_ALERT_COOLDOWN);
    EXPECT_TRUE(big.enabled);
    EXPECT_EQ(state->alerts.rules()[1].cooldown, std::chrono::seconds(5));

    // The same id replaces the rule in its place.
    saved = invoke("save_alert_rule", R"({"rule":{"id":"big","kind":"pressure","value":2.5,"enabled":false}})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(ids(*saved), (std::vector<std::string>{"big", "up"}));
    EXPECT_EQ(state->alerts.rules()[0].kind, AlertKind::pressure);
    EXPECT_FALSE(state->alerts.rules()[0].enabled);

    // Written for the next start.
    const auto read = read_alert_rules();
    EXPECT_EQ(read, state->alerts.rules());

    auto deleted = invoke("delete_alert_rule", R"({"id":"big"})");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(ids(*deleted), (std::vector<std::string>{"up"}));
    EXPECT_EQ(read_alert_rules().size(), 1u);
    deleted = invoke("delete_alert_rule", R"({"id":"big"})");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "id: no rule big");
}

TEST_F(AlertCommands, BadRulesAreRefusedNamingTheField) {
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({})", "rule: missing"},
        {R"({"rule":[]})", "rule: must be an object"},
        {R"({"rule":{"kind":"price","crossing":"above","value":1}})", "id: missing"},
        {R"({"rule":{"id":"a","kind":"volume","value":1}})", "kind: one of price, large_print, pressure, luld, pulled, feed"},
        {R"({"rule":{"id":"a","kind":"price","crossing":"above"}})", "value: missing"},
        {R"({"rule":{"id":"a","kind":"price","crossing":"above","value":"10"}})", "value: must be a number"},
        {R"({"rule":{"id":"a","kind":"price","crossing":"sideways","value":10}})", "crossing: one of above, below"},
        {R"({"rule":{"id":"a","kind":"price","crossing":"above","value":-1}})",
         "value: a price above 0 and at most 10000000"},
        {R"({"rule":{"id":"a","kind":"pressure","value":2,"cooldown_s":1.5}})", "cooldown_s: whole seconds from 0 to 86400"},
        {R"({"rule":{"id":"a","kind":"pressure","value":2,"enabled":"yes"}})", "enabled: must be true or false"},
        {R"({"rule":{"id":"a","kind":"feed"}})", "condition: one of stale, gap, reconnect, failed"},
        {R"({"rule":{"id":"a","kind":"feed","condition":"stale"}})", "value: from 1 to 3600 seconds"},
        {R"({"rule":{"id":"<img src=x>","kind":"pressure","value":2}})", "id: up to 64 letters, digits, '-' or '_'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto saved = invoke("save_alert_rule", c.args);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
    }
    EXPECT_TRUE(state->alerts.rules().empty());
    EXPECT_FALSE(fs::exists(rules_path())) << "a refused rule writes nothing";
}

TEST_F(AlertCommands, AtMostAHundredRules) {
    for (int i = 0; i < 100; ++i) {
        auto saved = invoke("save_alert_rule",
                            R"({"rule":{"id":"r)" + std::to_string(i) + R"(","kind":"feed","condition":"gap"}})");
        ASSERT_TRUE(saved) << saved.error();
    }
    auto refused = invoke("save_alert_rule", R"({"rule":{"id":"r100","kind":"feed","condition":"gap"}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "rules: at most 100");
    auto replaced = invoke("save_alert_rule", R"({"rule":{"id":"r7","kind":"feed","condition":"reconnect"}})");
    EXPECT_TRUE(replaced) << "replacing one of a full set is no new rule";
    EXPECT_EQ(state->alerts.rules().size(), 100u);
}

TEST_F(AlertCommands, TheFileSkipsADamagedRuleAndKeepsTheOthers) {
    testing::LogCapture log;
    fs::create_directories(rules_path().parent_path());
    std::ofstream(rules_path()) << R"({"rules":[
        {"id":"good","kind":"pressure","value":2},
        {"id":"bad","kind":"pressure","value":-3},
        {"id":"good","kind":"luld","value":1},
        {"id":"fine","kind":"feed","condition":"gap","extra":1}
    ]})";
    const auto rules = read_alert_rules();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].id, "good");
    EXPECT_EQ(rules[1].id, "fine");
    EXPECT_TRUE(log.contains("Skipping a rule of the alert rules file: rule 2: value: a z-score above 0 and at most 100"));
    EXPECT_TRUE(log.contains("Skipping a rule of the alert rules file: rule 3: id: good is repeated"));

    // Thousands of bad rules: a few lines and a count, and the good one loads.
    log.clear();
    std::string many = R"({"rules":[)";
    for (int i = 0; i < 5000; ++i) many += R"({"id":"x","kind":"luld","value":99},)";
    many += R"({"id":"ok","kind":"feed","condition":"gap"}]})";
    std::ofstream(rules_path(), std::ios::trunc) << many;
    const auto after_many = read_alert_rules();
    ASSERT_EQ(after_many.size(), 1u);
    EXPECT_EQ(after_many[0].id, "ok");
    EXPECT_LE(log.count_fragment("Skipping a rule of the alert rules file"), 12u);
    EXPECT_TRUE(log.contains_fragment("more not logged")) << log.all_text();

    // Not the file's shape at all: no rules and one warning, never a crash.
    std::ofstream(rules_path(), std::ios::trunc) << R"([1, 2)";
    EXPECT_TRUE(read_alert_rules().empty());
    EXPECT_TRUE(log.contains_fragment("Alert rules file is not"));

    // An older configuration without the file has no rules.
    fs::remove(rules_path());
    EXPECT_TRUE(read_alert_rules().empty());
}

}  // namespace
}  // namespace ladderscope
