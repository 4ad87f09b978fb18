#include "app/settings_json.hpp"

#include <gtest/gtest.h>

#include "settings_test_env.hpp"

namespace ladderscope {
namespace {

SavedSettings full_record() {
    return SavedSettings{"wss://r.example/api/ws/l2", "k-123", "ws", "quic://r.example:4433", 25,
                         "quic://t.example:4433", "gw.example:4001", "tws.example", 7497, 150, true, "10s", "0.25"};
}

TEST(SavedSettingsJson, WritesTheTwoSpaceLayoutWithEveryMemberAndNoFinalNewline) {
    EXPECT_EQ(format_saved_settings(full_record()),
              "{\n"
              "  \"remote\": \"wss://r.example/api/ws/l2\",\n"
              "  \"api_key\": null,\n"
              "  \"protocol\": \"ws\",\n"
              "  \"quic_url\": \"quic://r.example:4433\",\n"
              "  \"depth\": 25,\n"
              "  \"tunnel_quic_url\": \"quic://t.example:4433\",\n"
              "  \"tunnel_ibkr_host\": \"gw.example:4001\",\n"
              "  \"ibkr_host\": \"tws.example\",\n"
              "  \"ibkr_port\": 7497,\n"
              "  \"zoom\": 150,\n"
              "  \"liquidity_columns\": true,\n"
              "  \"liquidity_window\": \"10s\",\n"
              "  \"price_grouping\": \"0.25\"\n"
              "}");
    EXPECT_EQ(format_saved_settings(SavedSettings{}),
              "{\n  \"remote\": null,\n  \"api_key\": null,\n  \"protocol\": null,\n  \"quic_url\": null,\n"
              "  \"depth\": null,\n  \"tunnel_quic_url\": null,\n  \"tunnel_ibkr_host\": null,\n"
              "  \"ibkr_host\": null,\n  \"ibkr_port\": null,\n  \"zoom\": null,\n"
              "  \"liquidity_columns\": null,\n  \"liquidity_window\": null,\n  \"price_grouping\": null\n}");
}

TEST(SavedSettingsJson, RoundTripsEveryFieldButTheKeyIncludingEscapes) {
    SavedSettings record = full_record();
    record.remote = "wss://h/\"q\"\\path\n\x01 \xC3\xA9";
    record.depth = UINT64_MAX;
    const auto parsed = parse_saved_settings(format_saved_settings(record));
    ASSERT_TRUE(parsed);
    SavedSettings expected = record;
    expected.api_key.reset();
    EXPECT_EQ(*parsed, expected);

    // Only a refused key that must not be lost is written back as it was.
    const auto kept = parse_saved_settings(format_saved_settings(record, ApiKeyInFile::as_given));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->api_key, "k-123");
}

struct AcceptedCase {
    const char* name;
    const char* text;
    SavedSettings expected;
};

TEST(SavedSettingsJson, AcceptsObjectsInAnyOrderAndTheNineOrSevenElementArray) {
    const AcceptedCase cases[] = {
        {"depth only", R"({"depth": 25})", {.depth = 25}},
        {"empty object", "{}", {}},
        {"nulls are absent", R"({"remote": null, "depth": null, "api_key": null})", {}},
        {"any order, unknown members skipped",
         R"( {"theme": {"dark": [1, {"x": null}]}, "protocol": "ws", "remote": "wss://a", "extra": 1.5} )",
         {.remote = "wss://a", .protocol = "ws"}},
        {"key read for the move", R"({"api_key": "old"})", {.api_key = "old"}},
        {"array form", R"(["wss://a", null, "quic", "quic://q:1", 30, "quic://t:2", "gw:4001"])",
         {.remote = "wss://a", .protocol = "quic", .quic_url = "quic://q:1", .depth = 30,
          .tunnel_quic_url = "quic://t:2", .tunnel_ibkr_host = "gw:4001"}},
        {"trailing white space", "{\"depth\": 0}\n\t \r\n", {.depth = 0}},
        {"the direct gateway", R"({"protocol": "direct", "ibkr_host": "10.0.0.2", "ibkr_port": 65535})",
         {.protocol = "direct", .ibkr_host = "10.0.0.2", .ibkr_port = 65535}},
        {"array form of nine", R"([null, null, "direct", null, 30, null, null, "gw.lan", 4002])",
         {.protocol = "direct", .depth = 30, .ibkr_host = "gw.lan", .ibkr_port = 4002}},
        {"the zoom, kept as read", R"({"zoom": 125, "depth": 10})", {.depth = 10, .zoom = 125}},
        {"a zoom out of range is still read", R"({"zoom": 900})", {.zoom = 900}},
        {"the liquidity columns", R"({"liquidity_window": "session", "liquidity_columns": true})",
         {.liquidity_columns = true, .liquidity_window = "session"}},
        {"columns hidden", R"({"liquidity_columns": false})", {.liquidity_columns = false}},
        {"an unknown window name is still read", R"({"liquidity_window": "5m"})", {.liquidity_window = "5m"}},
        {"the price step", R"({"price_grouping": "0.05"})", {.price_grouping = "0.05"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_saved_settings(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(SavedSettingsJson, RejectsEveryDamagedOrWronglyShapedText) {
    const std::pair<const char*, std::string> cases[] = {
        {"negative depth", R"({"depth": -1})"},
        {"fractional depth", R"({"depth": 12.5})"},
        {"integral float depth", R"({"depth": 25.0})"},
        {"quoted depth", R"({"depth": "20"})"},
        {"depth beyond 64 bits", R"({"depth": 18446744073709551616})"},
        {"number for a text", R"({"remote": 5})"},
        {"bool for a text", R"({"protocol": true})"},
        {"object for a known member", R"({"remote": {}})"},
        {"array for a known member", R"({"depth": [1]})"},
        {"repeated member", R"({"depth": 10, "depth": 10})"},
        {"repeated unknown member", R"({"theme": 1, "theme": 2})"},
        {"repeated null member", R"({"remote": null, "remote": "x"})"},
        {"trailing garbage", R"({"depth": 10} x)"},
        {"second document", R"({"depth": 10}{})"},
        {"truncated", R"({"depth": 10)"},
        {"empty", ""},
        {"comment", "{/* c */}"},
        {"invalid UTF-8 in a string", "{\"remote\": \"\xC3\x28\"}"},
        {"invalid UTF-8 in a key", "{\"\xFF\": 1}"},
        {"byte order mark", "\xEF\xBB\xBF{}"},
        {"top-level string", R"("settings")"},
        {"top-level number", "25"},
        {"top-level null", "null"},
        {"array of six", R"([null, null, null, null, 25, null])"},
        {"array of eight", R"([null, null, null, null, 25, null, null, null])"},
        {"array of ten", R"([null, null, null, null, 25, null, null, null, null, null])"},
        {"port 0", R"({"ibkr_port": 0})"},
        {"port beyond 65535", R"({"ibkr_port": 65536})"},
        {"quoted port", R"({"ibkr_port": "4001"})"},
        {"fractional zoom", R"({"zoom": 1.25})"},
        {"quoted zoom", R"({"zoom": "125"})"},
        {"bool for the zoom", R"({"zoom": true})"},
        {"quoted columns flag", R"({"liquidity_columns": "true"})"},
        {"number for the columns flag", R"({"liquidity_columns": 1})"},
        {"bool for the window", R"({"liquidity_window": true})"},
        {"number for the window", R"({"liquidity_window": 60})"},
        {"number for the price step", R"({"price_grouping": 0.05})"},
        {"number for the gateway host", R"({"ibkr_host": 1})"},
        {"array with a wrong type", R"([null, null, null, null, "25", null, null])"},
        {"array with a nested value", R"([[], null, null, null, 25, null, null])"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_saved_settings(text));
    }
}

// What a damaged text still says: every member of the right type, a
// repeated member's last readable value, whatever came before a fault.
TEST(SavedSettingsJson, SalvageKeepsEveryMemberThatCanBeRead) {
    SavedSettings relay;
    relay.remote = "wss://r/api/ws/l2";
    relay.protocol = "ws";
    SavedSettings with_depth = relay;
    with_depth.depth = 6;
    SavedSettings cut = relay;
    cut.depth = 2;
    SavedSettings remote_only;
    remote_only.remote = "wss://r/api/ws/l2";
    SavedSettings old_key = relay;
    old_key.api_key = "old-key";
    SavedSettings port_and_zoom;
    port_and_zoom.ibkr_port = 7497;
    port_and_zoom.zoom = 125;
    const struct {
        const char* name;
        std::string text;
        SavedSettings expected;
    } cases[] = {
        {"trailing comma", R"({"remote": "wss://r/api/ws/l2", "protocol": "ws",})", relay},
        {"byte order mark", "\xEF\xBB\xBF{\"remote\": \"wss://r/api/ws/l2\", \"protocol\": \"ws\"}", relay},
        {"comments", "{\"remote\": \"wss://r/api/ws/l2\", // the relay\n \"protocol\": /* it */ \"ws\"}", relay},
        {"repeated member", R"({"depth": 5, "remote": "wss://r/api/ws/l2", "depth": 6, "protocol": "ws"})", with_depth},
        {"member of the wrong type", R"({"remote": "wss://r/api/ws/l2", "depth": "20", "protocol": "ws"})", relay},
        {"container for a known member", R"({"remote": "wss://r/api/ws/l2", "depth": {"a": [1]}, "protocol": "ws"})",
         relay},
        {"old key beside a bad member", R"({"remote": "wss://r/api/ws/l2", "api_key": "old-key", "protocol": "ws", "zoom": -5})",
         old_key},
        {"cut off", R"({"remote": "wss://r/api/ws/l2", "protocol": "ws", "depth": 2)", cut},
        {"cut off inside a text", R"({"remote": "wss://r/api/ws/l2", "protocol": "qu)", remote_only},
        {"garbage after", R"({"remote": "wss://r/api/ws/l2", "protocol": "ws"} trailing)", relay},
        {"invalid UTF-8 in one member", "{\"remote\": \"wss://r/api/ws/l2\", \"quic_url\": \"\xC3\x28\", \"protocol\": \"ws\"}",
         relay},
        {"port out of range beside good ones", R"({"ibkr_port": 0, "ibkr_port": 7497, "zoom": 125, "liquidity_columns": 3})",
         port_and_zoom},
        {"array of eight", R"(["wss://r/api/ws/l2", null, "ws", null, null, null, null, null])", relay},
        {"nothing readable", R"({"depth": -1})", SavedSettings{}},
        {"not an object", R"("settings")", SavedSettings{}},
        {"empty", "", SavedSettings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(salvage_saved_settings(c.text), c.expected);
    }
}

}  // namespace
}  // namespace ladderscope
