#include "contract/ws_url.hpp"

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

struct ParseCase {
    const char* url;
    bool secure;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
};

TEST(WsUrl, SplitsRelayUrls) {
    constexpr ParseCase cases[] = {
        {"wss://relay.example.com/api/ws/l2?api_key=k", true, "relay.example.com", "443", "relay.example.com",
         "/api/ws/l2?api_key=k"},
        {"ws://127.0.0.1:8080/api/ws/l2", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/api/ws/l2"},
        {"WSS://h:443", true, "h", "443", "h", "/"},
        {"ws://h?api_key=k#frag", false, "h", "80", "h", "/?api_key=k"},
        {"wss://[::1]:9443/x", true, "::1", "9443", "[::1]:9443", "/x"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.url);
        const auto url = parse_ws_url(tc.url);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->secure, tc.secure);
        EXPECT_EQ(url->host, tc.host);
        EXPECT_EQ(url->port, tc.port);
        EXPECT_EQ(url->host_header, tc.host_header);
        EXPECT_EQ(url->target, tc.target);
    }
}

TEST(WsUrl, RefusesWhatCannotBeConnectedSafely) {
    for (const char* bad : {"http://h/", "h/api", "ws://", "ws://:80/", "ws://h:0/", "ws://h:65536/", "ws://h:8x/",
                            "ws://[::1/", "ws://u:p@h/", "ws://h/a b", "ws://h/a\r\nX: y"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_ws_url(bad));
    }
}

TEST(WsUrl, RedactsEveryCredential) {
    struct Case {
        const char* url;
        const char* shown;
    };
    constexpr Case cases[] = {
        {"wss://h/api/ws/l2?api_key=s3cret", "wss://h/api/ws/l2?api_key=***"},
        {"wss://h/p?a=1&api_key=s3cret&b=2", "wss://h/p?a=1&api_key=***&b=2"},
        {"wss://h/p?api_key=a%26b#frag", "wss://h/p?api_key=***#frag"},
        {"wss://h/p#f?api_key=s3cret", "wss://h/p#f?api_key=***"},
        {"wss://h/p?API_KEY=s3cret", "wss://h/p?API_KEY=***"},
        {"wss://h/p?my_api_key=x", "wss://h/p?my_api_key=x"},
        {"wss://user:pw@h/p", "wss://***@h/p"},
        {"wss://h/p?api_key=", "wss://h/p?api_key=***"},
        {"not a url api_key=s3cret &api_key=s3cret", "not a url api_key=*** &api_key=***"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.url);
        EXPECT_EQ(redact_url_secrets(tc.url), tc.shown);
    }
}

}  // namespace
}  // namespace ladderscope
