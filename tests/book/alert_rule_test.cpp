// A rule's checks name the field that is missing or out of range, and a
// sound rule of each kind passes them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "book/alert_rule.hpp"

namespace ladderscope {
namespace {

AlertRule sound(AlertKind kind, double value) {
    AlertRule r;
    r.id = "rule-1";
    r.symbol = "ABAT";
    r.kind = kind;
    r.value = value;
    return r;
}

TEST(AlertRuleCheck, NamesTheFieldOutOfRange) {
    struct Case {
        const char* name;
        std::function<void(AlertRule&)> spoil;
        AlertKind kind;
        double value;
        const char* field;  // nullptr: the rule passes
    };
    const Case cases[] = {
        {"a sound price rule", [](AlertRule&) {}, AlertKind::price, 10.5, nullptr},
        {"a sound feed gap rule", [](AlertRule& r) { r.feed = FeedCondition::gap; }, AlertKind::feed, 0, nullptr},
        {"any symbol", [](AlertRule& r) { r.symbol.clear(); }, AlertKind::pressure, 2, nullptr},
        {"no id", [](AlertRule& r) { r.id.clear(); }, AlertKind::price, 10, "id"},
        {"an id with a space", [](AlertRule& r) { r.id = "a b"; }, AlertKind::price, 10, "id"},
        {"an id of 65 characters", [](AlertRule& r) { r.id = std::string(65, 'a'); }, AlertKind::price, 10, "id"},
        {"a markup symbol", [](AlertRule& r) { r.symbol = "<b>"; }, AlertKind::price, 10, "symbol"},
        {"a lower-case symbol", [](AlertRule& r) { r.symbol = "abat"; }, AlertKind::price, 10, "symbol"},
        {"a negative cooldown", [](AlertRule& r) { r.cooldown = std::chrono::seconds(-1); }, AlertKind::price, 10,
         "cooldown_s"},
        {"a cooldown over a day", [](AlertRule& r) { r.cooldown = std::chrono::seconds(86401); }, AlertKind::price,
         10, "cooldown_s"},
        {"a zero price", [](AlertRule&) {}, AlertKind::price, 0, "value"},
        {"a NaN price", [](AlertRule&) {}, AlertKind::price, std::nan(""), "value"},
        {"a print of 0 shares", [](AlertRule&) {}, AlertKind::large_print, 0, "value"},
        {"a pressure k of 0", [](AlertRule&) {}, AlertKind::pressure, 0, "value"},
        {"a LULD percent of 60", [](AlertRule&) {}, AlertKind::luld, 60, "value"},
        {"a pulled size of 0", [](AlertRule&) {}, AlertKind::pulled, 0, "value"},
        {"a pulled maker of 9 letters", [](AlertRule& r) { r.maker = "ABCDEFGHI"; }, AlertKind::pulled, 100,
         "maker"},
        {"stale for 0 s", [](AlertRule& r) { r.feed = FeedCondition::stale; }, AlertKind::feed, 0, "value"},
        {"stale for 2 hours", [](AlertRule& r) { r.feed = FeedCondition::stale; }, AlertKind::feed, 7200, "value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertRule r = sound(c.kind, c.value);
        c.spoil(r);
        const auto checked = check(r);
        if (!c.field) {
            EXPECT_TRUE(checked) << checked.error();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().substr(0, checked.error().find(':')), c.field) << checked.error();
    }
}

}  // namespace
}  // namespace ladderscope
