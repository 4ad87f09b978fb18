#include "session/ws_url.hpp"

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

TEST(WsUrl, AppendsThePercentEncodedKey) {
    struct Case {
        const char* remote;
        std::optional<std::string> key;
        const char* url;
    };
    const Case cases[] = {
        {"wss://h/api/ws/l2", std::nullopt, "wss://h/api/ws/l2"},
        {"wss://h/api/ws/l2", "abc-DEF_1.2~", "wss://h/api/ws/l2?api_key=abc-DEF_1.2~"},
        {"wss://h/api/ws/l2?x=1", "k", "wss://h/api/ws/l2?x=1&api_key=k"},
        {"wss://h/api/ws/l2", "", "wss://h/api/ws/l2?api_key="},
        {"wss://h/api/ws/l2", "a&b#c d+/=", "wss://h/api/ws/l2?api_key=a%26b%23c%20d%2B%2F%3D"},
        {"wss://h/api/ws/l2", "\xc3\xa9", "wss://h/api/ws/l2?api_key=%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(build_ws_url(c.remote, c.key), c.url);
    }
}

}  // namespace
}  // namespace ladderscope
