#include "app/args.hpp"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.hpp"

namespace ladderscope {
namespace {

CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "ladderscope");
    return parse_command_line(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, DefaultsMatchTheOptionTable) {
    const Args d{};
    EXPECT_FALSE(d.symbol || d.host || d.port || d.api_key || d.tunnel_ibkr_host);
    EXPECT_EQ(d.client_id, 1100);
    EXPECT_EQ(d.ibkr_rows, 10);
    EXPECT_EQ(d.depth, 10u);
    EXPECT_FALSE(d.luld_enabled || d.chart || d.direct);
    EXPECT_EQ(d.remote, "wss://relay.orvane.io/api/ws/l2");
    EXPECT_EQ(d.quic_url, "quic://relay.orvane.io:4433");
    EXPECT_EQ(d.tunnel_quic_url, d.quic_url);
    EXPECT_EQ(d.protocol, "quic");
    EXPECT_EQ(d.log_level, "info");
    EXPECT_EQ(d.log_file, "/tmp/ladderscope-tui.log");

    const auto empty = parse({});
    ASSERT_TRUE(std::holds_alternative<ParsedArgs>(empty));
    EXPECT_EQ(std::get<ParsedArgs>(empty).args, d);
    EXPECT_FALSE(std::get<ParsedArgs>(empty).warning);
}

TEST(CommandLine, ReadsEveryOption) {
    const auto result = parse({"abat", "--host", "gw", "--port", "4002", "--client-id", "-7", "--ibkr-rows", "+20",
                               "--depth", "3", "--luld-enabled", "--chart", "--remote", "wss://x/api/ws/l2",
                               "--api-key", "k1", "--direct", "--quic-url", "quic://q:1", "--protocol", "ws",
                               "--tunnel-quic-url=quic://t:2", "--tunnel-ibkr-host", "gw:4001", "--log-level",
                               "debug", "--log-file", "/tmp/l.log", "--record", "/tmp/abat.lsrec"});
    ASSERT_TRUE(std::holds_alternative<ParsedArgs>(result));
    const auto& parsed = std::get<ParsedArgs>(result);
    EXPECT_FALSE(parsed.warning);
    Args expected;
    expected.symbol = "abat";
    expected.host = "gw";
    expected.port = 4002;
    expected.client_id = -7;
    expected.ibkr_rows = 20;
    expected.depth = 3;
    expected.luld_enabled = expected.chart = expected.direct = true;
    expected.remote = "wss://x/api/ws/l2";
    expected.api_key = "k1";
    expected.quic_url = "quic://q:1";
    expected.protocol = "ws";
    expected.tunnel_quic_url = "quic://t:2";
    expected.tunnel_ibkr_host = "gw:4001";
    expected.log_level = "debug";
    expected.log_file = "/tmp/l.log";
    expected.record = "/tmp/abat.lsrec";
    EXPECT_EQ(parsed.args, expected);
}

struct RejectedCase {
    const char* name;
    std::vector<const char*> arguments;
    std::string_view reason;  // a part of the warning
};

TEST(CommandLine, AnyParseFailureGivesTheDefaultsAndOneReason) {
    const RejectedCase cases[] = {
        {"unknown option, symbol given too", {"ABAT", "--depht", "20"}, "--depht"},
        {"unknown short option", {"-x"}, "-x"},
        {"missing value", {"ABAT", "--remote"}, "--remote"},
        {"option given twice", {"--depth", "20", "--depth", "30"}, "--depth"},
        {"second symbol", {"ABAT", "MSFT"}, "unexpected value"},
        {"port beyond 16 bits", {"ABAT", "--port", "65536"}, "--port"},
        {"negative depth", {"ABAT", "--depth=-1"}, "--depth"},
        {"fractional depth", {"ABAT", "--depth", "12.5"}, "--depth"},
        {"client id beyond 32 bits", {"--client-id", "2147483648"}, "--client-id"},
        {"rows not a number", {"--ibkr-rows", "ten"}, "--ibkr-rows"},
        {"value on a flag", {"ABAT", "--chart=yes"}, "chart"},
        {"empty recording file", {"ABAT", "--record", ""}, "--record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.arguments);
        ASSERT_TRUE(std::holds_alternative<ParsedArgs>(result));
        const auto& parsed = std::get<ParsedArgs>(result);
        EXPECT_EQ(parsed.args, Args{});
        ASSERT_TRUE(parsed.warning);
        EXPECT_NE(parsed.warning->find("Ignoring the command line"), std::string::npos) << *parsed.warning;
        EXPECT_NE(parsed.warning->find(c.reason), std::string::npos) << *parsed.warning;
    }
}

TEST(CommandLine, TheWarningNeverQuotesAValue) {
    // A rejected command line may carry the key in any position.
    const std::vector<const char*> cases[] = {
        {"--apikey=SECRET-KEY-1", "ABAT"},
        {"--api-key", "SECRET-KEY-1", "--api-key", "SECRET-KEY-1"},
        {"--api-key", "SECRET-KEY-1", "ABAT", "SECRET-KEY-1"},
        {"--api-key", "SECRET-KEY-1", "--chart=SECRET-KEY-1"},
        {"--api-key=SECRET-KEY-1", "--port", "SECRET-KEY-1"},
    };
    for (const auto& arguments : cases) {
        const auto result = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<ParsedArgs>(result));
        const auto& warning = std::get<ParsedArgs>(result).warning;
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->find("SECRET"), std::string::npos) << *warning;
    }
}

TEST(CommandLine, HelpAndVersionAskToPrintAndExit) {
    for (const char* flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        const auto result = parse({"ABAT", flag});
        ASSERT_TRUE(std::holds_alternative<PrintAndExit>(result));
        const auto& help = std::get<PrintAndExit>(result).text;
        for (std::string_view part :
             {"ladderscope", "Level II market depth viewer", "SYMBOL",
              "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted", "--client-id CLIENT_ID",
              "IBKR client ID", "--depth DEPTH", "Initial display depth (runtime-adjustable with +/- keys)",
              "--luld-enabled", "--api-key API_KEY", "--tunnel-ibkr-host TUNNEL_IBKR_HOST",
              " — required for --protocol quic-tunnel", "--protocol PROTOCOL",
              R"(Transport protocol: "ws" (WebSocket), "quic", "quic-tunnel", or "direct" (IBKR))",
              "--log-file LOG_FILE", "-V,--version"}) {
            EXPECT_NE(help.find(part), std::string::npos) << part;
        }
        // Options appear in the order of the record.
        EXPECT_LT(help.find("--host"), help.find("--port"));
        EXPECT_LT(help.find("--remote"), help.find("--api-key"));
        EXPECT_LT(help.find("--log-level"), help.find("--log-file"));
    }
    for (const char* flag : {"-V", "--version"}) {
        SCOPED_TRACE(flag);
        const auto result = parse({flag});
        ASSERT_TRUE(std::holds_alternative<PrintAndExit>(result));
        EXPECT_EQ(std::get<PrintAndExit>(result).text, "ladderscope " + std::string(APP_VERSION) + "\n");
    }
}

TEST(AppVersion, IsReleaseAndEightHexDigitRevision) {
    const std::string version(APP_VERSION);
    const auto open = version.find(" (");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(std::count(version.begin(), version.begin() + open, '.'), 2);
    ASSERT_EQ(version.size(), open + 2 + 8 + 1);
    EXPECT_EQ(version.back(), ')');
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef", open + 2), version.size() - 1);
}

}  // namespace
}  // namespace ladderscope
