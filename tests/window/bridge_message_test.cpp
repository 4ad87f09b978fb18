#include "app/window/bridge_message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ladderscope::window {
namespace {

TEST(BridgeMessage, ReadsNameAndArguments) {
    struct Case {
        const char* name;
        const char* message;
        const char* cmd;
        const char* args;
    };
    constexpr Case cases[] = {
        {"object arguments", R"({"cmd":"connect","args":{"symbol":"abat","depth":5}})", "connect",
         R"({"symbol":"abat","depth":5})"},
        {"null arguments", R"({"cmd":"get_state","args":null})", "get_state", "null"},
        {"no arguments", R"({"cmd":"get_version"})", "get_version", "null"},
        {"members in any order, unknown ones ignored", R"({"x":1,"args":{"enabled":true},"cmd":"set_luld_enabled"})",
         "set_luld_enabled", R"({"enabled":true})"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto parsed = parse_bridge_message(tc.message);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->name, tc.cmd);
        EXPECT_EQ(parsed->args_json, tc.args);
    }
}

TEST(BridgeMessage, RefusesMalformedMessagesWithoutQuotingThem) {
    const std::string huge = R"({"cmd":"save_settings","args":{"apiKey":")" +
                             std::string(max_bridge_message_bytes, 'k') + R"("}})";
    const std::string cases[] = {
        "",
        "not json SECRET",
        R"(["connect","SECRET"])",
        R"("SECRET")",
        R"({"args":{"apiKey":"SECRET"}})",
        R"({"cmd":42,"args":"SECRET"})",
        R"({"cmd":"","args":"SECRET"})",
        R"({"cmd":"get state SECRET"})",
        R"({"cmd":"../SECRET"})",
        R"({"cmd":")" + std::string(65, 'a') + R"("})",
        R"({"cmd":"connect","args":{"apiKey":"SECRET"})",  // unterminated
        huge,
    };
    for (const auto& message : cases) {
        SCOPED_TRACE(message.substr(0, 60));
        auto parsed = parse_bridge_message(message);
        ASSERT_FALSE(parsed);
        EXPECT_FALSE(parsed.error().empty());
        EXPECT_EQ(parsed.error().find("SECRET"), std::string::npos);
        EXPECT_EQ(parsed.error().find("kkkk"), std::string::npos);
    }
}

TEST(BridgeMessage, EventNamesAreKebabCaseWords) {
    for (const char* good : {"depth-update", "connection-status", "luld-update"}) EXPECT_TRUE(is_valid_event_name(good)) << good;
    for (const char* bad : {"", "a b", "x');alert(1);//", "depth_update", "name\n"})
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace ladderscope::window
