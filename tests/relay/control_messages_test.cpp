#include "relay/control_messages.hpp"

#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace ladderscope {
namespace {

TEST(ControlMessages, CompactJsonInFixedOrder) {
    struct Case {
        std::string got;
        const char* expected;
    };
    const Case cases[] = {
        {ws_subscribe_message("ABAT"), R"({"action":"subscribe","symbol":"ABAT"})"},
        {ws_subscribe_luld_message("ABAT"), R"({"action":"subscribe_luld","symbol":"ABAT"})"},
        {ws_pong_message(), R"({"action":"pong"})"},
        {auth_line("k-123"), "{\"action\":\"auth\",\"api_key\":\"k-123\"}\n"},
        {auth_line(""), "{\"action\":\"auth\",\"api_key\":\"\"}\n"},
        {subscribe_line("BRK.B"), "{\"action\":\"subscribe\",\"symbol\":\"BRK.B\"}\n"},
        {subscribe_luld_line("BRK.B"), "{\"action\":\"subscribe_luld\",\"symbol\":\"BRK.B\"}\n"},
        {service_line("ibkr"), "{\"service\":\"ibkr\"}\n"},
        {service_line("a\"b\n"), "{\"service\":\"a\\\"b\\n\"}\n"},
        // Outside text cannot break out of its string or add a line.
        {ws_subscribe_message("A\",\"action\":\"x"), R"({"action":"subscribe","symbol":"A\",\"action\":\"x"})"},
        {auth_line("a\\b\nc"), "{\"action\":\"auth\",\"api_key\":\"a\\\\b\\nc\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.got, c.expected);
        EXPECT_NO_THROW((void)boost::json::parse(c.got));
    }
}

TEST(ControlMessages, ReplyAcceptance) {
    struct Case {
        const char* line;
        bool ok;
        bool connected;
    };
    constexpr Case cases[] = {
        {R"({"result":"ok"})", true, false},
        {R"("ok")", true, false},
        {R"({"status":"ok","message":"welcome"})", true, false},
        {"ok", false, false},
        {R"({"result":"okay"})", false, false},
        {R"({"result":"OK"})", false, false},
        {R"({"error":"invalid api key"})", false, false},
        {"", false, false},
        {R"({"status":"connected"})", false, true},
        {"connected", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_ok_reply(c.line), c.ok);
        EXPECT_EQ(is_connected_reply(c.line), c.connected);
    }
}

}  // namespace
}  // namespace ladderscope
