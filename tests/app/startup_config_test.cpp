#include "app/startup_config.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "app/setup_step.hpp"
#include "contract/credential_store.hpp"
#include "settings_test_env.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

Args command_line_args() {
    Args args;
    args.symbol = "ABAT";
    args.remote = "wss://cli/api/ws/l2";
    args.protocol = "ws";
    args.quic_url = "quic://cli:1";
    args.tunnel_quic_url = "quic://cli-tunnel:2";
    args.tunnel_ibkr_host = "cli-gw:4001";
    args.api_key = "cli-key";
    args.depth = 3;
    args.ibkr_rows = 7;
    args.luld_enabled = true;
    return args;
}

TEST(StartupConfigMerge, CommandLineFillsWhatTheFileLacks) {
    const auto config = merge_startup_config(command_line_args(), SavedSettings{}, std::nullopt);
    EXPECT_EQ(config.remote, "wss://cli/api/ws/l2");
    EXPECT_EQ(config.protocol, "ws");
    EXPECT_EQ(config.quic_url, "quic://cli:1");
    EXPECT_EQ(config.tunnel_quic_url, "quic://cli-tunnel:2");
    EXPECT_EQ(config.tunnel_ibkr_host, "cli-gw:4001");
    EXPECT_EQ(config.api_key, "cli-key");
    EXPECT_EQ(config.symbol, "ABAT");
    EXPECT_EQ(config.depth, 10u);  // the slider's range holds from the start
    EXPECT_EQ(config.ibkr_rows, 7);
    EXPECT_TRUE(config.luld_enabled);
    EXPECT_EQ(config.zoom_percent, 100u);
}

// A depth from the file or the command line outside the slider's range
// takes its nearest end: a file's 10^15 made every tick send every level.
TEST(StartupConfigMerge, TheDepthIsKeptWithinTheSlidersRange) {
    const struct {
        std::optional<std::uint64_t> saved;
        std::uint64_t option;
        std::uint64_t depth;
    } cases[] = {
        {1'000'000'000'000'000, 10, 50}, {0, 30, 10}, {25, 3, 25}, {50, 3, 50}, {51, 3, 50},
        {std::nullopt, 1'000'000, 50},   {std::nullopt, 0, 10}, {std::nullopt, 33, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        Args args;
        args.depth = c.option;
        SavedSettings saved;
        saved.depth = c.saved;
        EXPECT_EQ(merge_startup_config(args, saved, std::nullopt).depth, c.depth);
    }
}

TEST(StartupConfigMerge, TheSavedZoomWithinItsRangeIsRestored) {
    const std::pair<std::optional<std::uint64_t>, std::uint32_t> cases[] = {
        {std::nullopt, 100}, {50, 50}, {175, 175}, {200, 200}, {49, 100}, {201, 100}, {0, 100},
    };
    for (const auto& [saved_zoom, restored] : cases) {
        SCOPED_TRACE(saved_zoom.value_or(0));
        const SavedSettings saved{.zoom = saved_zoom};
        EXPECT_EQ(merge_startup_config(command_line_args(), saved, std::nullopt).zoom_percent, restored);
    }
}

TEST(StartupConfigMerge, TheSavedLiquidityColumnsAreRestored) {
    struct Case {
        const char* name;
        SavedSettings saved;
        bool columns;
        LiquidityWindow window;
    };
    const Case cases[] = {
        {"nothing saved: hidden, 60 s", {}, false, LiquidityWindow::sixty_seconds},
        {"shown, 10 s", {.liquidity_columns = true, .liquidity_window = "10s"}, true, LiquidityWindow::ten_seconds},
        {"hidden, session", {.liquidity_columns = false, .liquidity_window = "session"}, false,
         LiquidityWindow::session},
        {"an unknown window counts as none", {.liquidity_window = "5m"}, false, LiquidityWindow::sixty_seconds},
        {"names match exactly", {.liquidity_window = "10S"}, false, LiquidityWindow::sixty_seconds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = merge_startup_config(command_line_args(), c.saved, std::nullopt);
        EXPECT_EQ(config.liquidity_columns, c.columns);
        EXPECT_EQ(config.liquidity_window, c.window);
        const InitialState initial = initial_state_from(config);
        EXPECT_EQ(initial.liquidity_columns, c.columns);
        EXPECT_EQ(initial.liquidity_window, c.window);
    }
}

TEST(StartupConfigMerge, TheSavedPriceGroupingIsRestored) {
    const std::pair<std::optional<std::string>, PriceGrouping> cases[] = {
        {std::nullopt, PriceGrouping::exact},
        {"0.05", PriceGrouping::nickel},
        {"1.00", PriceGrouping::dollar},
        {"0.1", PriceGrouping::exact},  // names match exactly; another counts as none
        {"auto", PriceGrouping::exact},
    };
    for (const auto& [name, grouping] : cases) {
        SCOPED_TRACE(name.value_or("none"));
        SavedSettings saved;
        saved.price_grouping = name;
        const auto config = merge_startup_config(command_line_args(), saved, std::nullopt);
        EXPECT_EQ(config.price_grouping, grouping);
        EXPECT_EQ(initial_state_from(config).price_grouping, grouping);
    }
}

TEST(StartupConfigMerge, SavedSettingsAndTheStoredKeyWin) {
    const SavedSettings saved{"wss://saved", "file-key", "quic-tunnel", "quic://saved:1", 25, "quic://saved-t:2",
                              "saved-gw:4001", std::nullopt, std::nullopt};
    const auto config = merge_startup_config(command_line_args(), saved, "stored-key");
    EXPECT_EQ(config.connection_settings(), (ConnectionSettings{"wss://saved", "quic-tunnel", "quic://saved:1",
                                                                "quic://saved-t:2", "saved-gw:4001", "stored-key"}));
    EXPECT_EQ(config.depth, 25u);
    // These come from the command line whatever the file says.
    EXPECT_EQ(config.symbol, "ABAT");
    EXPECT_EQ(config.ibkr_rows, 7);
    EXPECT_TRUE(config.luld_enabled);
}

// Which protocol, gateway address and client id a direct session starts
// with: saved settings first, then the command line, then the defaults.
TEST(StartupConfigMerge, TheDirectModeFromTheCommandLineOrTheFile) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        SavedSettings saved;
        std::string protocol;
        std::string host;
        std::uint16_t port;
        std::int32_t client_id;
    };
    SavedSettings saved_direct;
    saved_direct.protocol = "direct";
    saved_direct.ibkr_host = "10.1.2.3";
    saved_direct.ibkr_port = 7497;
    SavedSettings saved_ws;
    saved_ws.protocol = "ws";
    const Case cases[] = {
        {"--direct alone", {"--direct"}, {}, "direct", "", 0, 1100},
        {"--protocol direct with an address", {"--protocol", "direct", "--host", "gw.lan", "--port", "4002"}, {},
         "direct", "gw.lan", 4002, 1100},
        {"--direct and a client id", {"--direct", "--client-id", "7"}, {}, "direct", "", 0, 7},
        {"saved settings win", {"--direct", "--host", "cli", "--port", "1"}, saved_direct, "direct", "10.1.2.3", 7497,
         1100},
        {"a saved protocol wins over --direct", {"--direct"}, saved_ws, "ws", "", 0, 1100},
        {"an older file without the new fields", {"--host", "cli", "--port", "4001"}, saved_ws, "ws", "cli", 4001,
         1100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv{"ladderscope"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(std::holds_alternative<ParsedArgs>(parsed));
        const auto& args = std::get<ParsedArgs>(parsed);
        ASSERT_FALSE(args.warning) << *args.warning;
        const auto config = merge_startup_config(args.args, c.saved, std::nullopt);
        EXPECT_EQ(config.protocol, c.protocol);
        EXPECT_EQ(config.ibkr_host, c.host);
        EXPECT_EQ(config.ibkr_port, c.port);
        EXPECT_EQ(config.client_id, c.client_id);
    }
}

class LoadStartupConfigTest : public ::testing::Test {
protected:
    std::variant<StartupConfig, PrintAndExit> load(std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "ladderscope");
        return load_startup_config(static_cast<int>(arguments.size()), arguments.data(), store, home.env());
    }

    testing::TempHome home;
    InMemoryCredentialStore store;
    testing::LogCapture log;
};

TEST_F(LoadStartupConfigTest, MergesTheFileTheStoreAndTheCommandLine) {
    testing::write_text(home.settings_path(), R"({"remote": "wss://saved", "remote_extra": 1, "depth": null})");
    ASSERT_TRUE(store.store_api_key("stored-key"));
    const auto result = load({"abat", "--remote", "wss://cli", "--protocol", "ws", "--depth", "3", "--api-key",
                              "cli-key", "--tunnel-ibkr-host", "cli-gw:4001"});
    ASSERT_TRUE(std::holds_alternative<StartupConfig>(result));
    const auto& config = std::get<StartupConfig>(result);
    EXPECT_EQ(config.remote, "wss://saved");
    EXPECT_EQ(config.protocol, "ws");
    EXPECT_EQ(config.depth, 10u);
    EXPECT_EQ(config.api_key, "stored-key");
    EXPECT_EQ(config.tunnel_ibkr_host, "cli-gw:4001");  // no saved host: the option fills it
    EXPECT_EQ(config.symbol, "abat");  // trimmed and upper-cased by the set-up step, not here
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LoadStartupConfigTest, ANullRemoteInTheFileLetsTheOptionThrough) {
    testing::write_text(home.settings_path(), R"({"remote": null})");
    const auto result = load({"--remote", "wss://cli"});
    ASSERT_TRUE(std::holds_alternative<StartupConfig>(result));
    EXPECT_EQ(std::get<StartupConfig>(result).remote, "wss://cli");
}

TEST_F(LoadStartupConfigTest, ARejectedCommandLineStartsWithDefaultsAndOneWarning) {
    store.set_availability(InMemoryCredentialStore::Availability::unavailable);
    const auto result = load({"ABAT", "--api-key", "cli-secret-key", "--protocl", "ws"});
    ASSERT_TRUE(std::holds_alternative<StartupConfig>(result));
    const auto& config = std::get<StartupConfig>(result);
    EXPECT_EQ(config, merge_startup_config(Args{}, SavedSettings{}, std::nullopt));
    EXPECT_FALSE(config.symbol);  // so no auto-connect

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "ladderscope_gui");
    EXPECT_EQ(lines[0].level, "warning");
    EXPECT_NE(lines[0].text.find("--protocl"), std::string::npos) << lines[0].text;
    EXPECT_EQ(log.all_text().find("cli-secret-key"), std::string::npos);
}

TEST_F(LoadStartupConfigTest, HelpAndVersionReadNothingElse) {
    testing::write_text(home.settings_path(), R"({"api_key": "file-key"})");
    for (const char* flag : {"--help", "--version"}) {
        SCOPED_TRACE(flag);
        EXPECT_TRUE(std::holds_alternative<PrintAndExit>(load({flag})));
    }
    EXPECT_FALSE(store.held_key());  // the key move waits for a real start
}

TEST_F(LoadStartupConfigTest, AnOldKeyInTheFileBecomesTheStoredKeyButNeverALogLine) {
    testing::write_text(home.settings_path(), R"({"api_key": "file-secret-key", "depth": 40})");
    const auto result = load({"--api-key", "cli-key"});
    ASSERT_TRUE(std::holds_alternative<StartupConfig>(result));
    EXPECT_EQ(std::get<StartupConfig>(result).api_key, "file-secret-key");
    EXPECT_EQ(std::get<StartupConfig>(result).depth, 40u);
    EXPECT_EQ(testing::read_text(home.settings_path()).find("file-secret-key"), std::string::npos);
    EXPECT_EQ(log.all_text().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace ladderscope
