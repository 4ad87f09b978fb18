#include "app/commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/command_dispatch.hpp"
#include "base/version.hpp"
#include "session/feed_session.hpp"
#include "settings_test_env.hpp"
#include "support/core_fixture.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class Commands : public testing::CoreFixture {
protected:
    Commands() { testing::set_env("XDG_CONFIG_HOME", config_home.string()); }

    // On Windows the RoamingAppData folder's, whatever XDG_CONFIG_HOME says.
    fs::path settings_path() const { return *settings_file_path(); }
    std::string settings_text() const { return testing::read_text(settings_path()); }
    Expected<std::string> invoke(std::string_view name, std::string_view args = "") {
        return run(invoke_command(*app, &window, name, args));
    }
    void connect(const std::string& symbol) {
        auto result = invoke("connect", R"({"symbol":")" + symbol + R"(","depth":10})");
        ASSERT_TRUE(result) << result.error();
    }

    testing::TempHome home;
    const fs::path config_home = home.root();
};

TEST_F(Commands, ConnectCleansTheSymbolAndRaisesTheDepth) {
    auto result = invoke("connect", R"({"symbol":"  abat ","depth":5})");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "null");
    EXPECT_EQ(state->symbol, "ABAT");
    EXPECT_EQ(state->depth, 10u);
    EXPECT_TRUE(state->connected);

    state->depth = 25;
    result = invoke("connect", R"({"symbol":"   ","depth":40})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Symbol cannot be empty");
    EXPECT_EQ(state->depth, 25u);
    EXPECT_TRUE(state->connected) << "a refused connect leaves the session alone";
}

TEST_F(Commands, DisconnectAnnouncesAndKeepsTheLastSymbol) {
    connect("ABAT");
    emitter.clear();
    ASSERT_TRUE(invoke("disconnect"));
    EXPECT_FALSE(state->connected);
    ASSERT_EQ(emitter.count(event::connection_status), 1u);
    EXPECT_EQ(emitter.events.back().payload, R"({"connected":false,"symbol":"ABAT","ibkr_rows":10,"protocol":null,"failure":null})");
    EXPECT_EQ(window.titles.back(), "orvaneL2 v" + std::string(APP_VERSION));

    auto got = invoke("get_state");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got,
              R"({"symbol":"ABAT","connected":false,"depth":10,"ibkr_rows":10,"company_info":null,"stats_visible":true,"always_on_top":false})");

    emitter.clear();
    ASSERT_TRUE(invoke("disconnect"));  // already disconnected: still announced
    EXPECT_EQ(emitter.count(event::connection_status), 1u);
}

TEST_F(Commands, FreshStateAndSettings) {
    auto got = invoke("get_state");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got,
              R"({"symbol":null,"connected":false,"depth":10,"ibkr_rows":10,"company_info":null,"stats_visible":true,"always_on_top":false})");
    got = invoke("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ(json::parse(*got).at("api_key").as_string(), "");
    got = invoke("get_version");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "\"" + std::string(APP_VERSION) + "\"");
}

TEST_F(Commands, SetDepthStoresAtLeastTenAndPersistsIt) {
    ASSERT_TRUE(invoke("set_depth", R"({"depth":3})"));
    EXPECT_EQ(state->depth, 10u);
    EXPECT_EQ(json::parse(settings_text()).at("depth").to_number<int>(), 10);
    settle();
    EXPECT_EQ(emitter.count(event::depth_update), 0u) << "nothing to show while disconnected";

    ASSERT_TRUE(invoke("set_depth", R"({"depth":35})"));
    EXPECT_EQ(state->depth, 35u);
    EXPECT_EQ(json::parse(settings_text()).at("depth").to_number<int>(), 35);
}

// The depth stays within the slider's range whatever asks for it, and the
// page is never sent more levels than that, even if the slot held more.
TEST_F(Commands, TheDepthStaysWithinTheSlidersRange) {
    ASSERT_TRUE(invoke("set_depth", R"({"depth":1000000000000000})"));
    EXPECT_EQ(state->depth, 50u);
    EXPECT_EQ(json::parse(settings_text()).at("depth").to_number<int>(), 50);
    ASSERT_TRUE(invoke("set_depth", R"({"depth":0})"));
    EXPECT_EQ(state->depth, 10u);
    ASSERT_TRUE(invoke("set_depth", R"({"depth":50})"));
    EXPECT_EQ(state->depth, 50u);
    // A bad depth is still refused with its text, not clamped.
    auto refused = invoke("set_depth", R"({"depth":-1})");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("expected a non-negative integer"), std::string::npos) << refused.error();

    ASSERT_TRUE(invoke("connect", R"({"symbol":"ABAT","depth":18446744073709551615})"));
    EXPECT_EQ(state->depth, 50u);
    auto& depth = relay.current().start.senders.depth;
    for (std::int32_t i = 0; i < 80; ++i) {
        ASSERT_EQ(depth.try_send(DepthOperation{"ARCA", 100.0 - 0.01 * i, 100, i, Side::bid, DepthAction::insert}),
                  TrySend::sent);
    }
    state->depth = 1'000'000;  // whoever set it, the page gets at most 50 levels
    state->force_emit = true;
    ASSERT_TRUE(run_until([&] {
        const auto updates = emitter.named(event::depth_update);
        return !updates.empty() && json::parse(updates.back().payload).at("bids").as_array().size() == 50;
    })) << "the page was sent more than 50 levels";
}

TEST_F(Commands, SetZoomIsShownBySettingsAndKeptInTheFile) {
    auto got = invoke("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ(json::parse(*got).at("zoom").to_number<int>(), 100);

    ASSERT_TRUE(invoke("set_zoom", R"({"percent":125})"));
    got = invoke("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ(json::parse(*got).at("zoom").to_number<int>(), 125);
    EXPECT_EQ(json::parse(settings_text()).at("zoom").to_number<int>(), 125);

    // Other settings written later keep the level.
    ASSERT_TRUE(invoke("set_depth", R"({"depth":20})"));
    EXPECT_EQ(json::parse(settings_text()).at("zoom").to_number<int>(), 125);
}

TEST_F(Commands, LiquidityColumnsAndWindowAreShownBySettingsAndKeptInTheFile) {
    auto got = invoke("get_settings");
    ASSERT_TRUE(got);
    EXPECT_FALSE(json::parse(*got).at("liquidity_columns").as_bool());
    EXPECT_EQ(json::parse(*got).at("liquidity_window").as_string(), "60s");

    ASSERT_TRUE(invoke("set_liquidity_columns", R"({"visible":true})"));
    ASSERT_TRUE(invoke("set_liquidity_window", R"({"window":"session"})"));
    EXPECT_TRUE(state->liquidity_columns);
    EXPECT_EQ(state->liquidity_window, LiquidityWindow::session);
    got = invoke("get_settings");
    ASSERT_TRUE(got);
    EXPECT_TRUE(json::parse(*got).at("liquidity_columns").as_bool());
    EXPECT_EQ(json::parse(*got).at("liquidity_window").as_string(), "session");
    auto saved = json::parse(settings_text());
    EXPECT_TRUE(saved.at("liquidity_columns").as_bool());
    EXPECT_EQ(saved.at("liquidity_window").as_string(), "session");

    ASSERT_TRUE(invoke("set_liquidity_columns", R"({"visible":false})"));
    ASSERT_TRUE(invoke("set_liquidity_window", R"({"window":"10s"})"));
    // Other settings written later keep both.
    ASSERT_TRUE(invoke("set_zoom", R"({"percent":110})"));
    saved = json::parse(settings_text());
    EXPECT_FALSE(saved.at("liquidity_columns").as_bool());
    EXPECT_EQ(saved.at("liquidity_window").as_string(), "10s");
    EXPECT_FALSE(state->liquidity_columns);
    EXPECT_EQ(state->liquidity_window, LiquidityWindow::ten_seconds);
}

// Each display setting a command changes is announced, all four together,
// so that the page follows a change it did not make itself; a refused
// command announces nothing.
TEST_F(Commands, DisplaySettingsChangedByACommandAreAnnouncedToThePage) {
    struct Case {
        const char* command;
        const char* args;
        const char* payload;
    };
    const Case cases[] = {
        {"set_liquidity_columns", R"({"visible":true})",
         R"({"depth":10,"zoom":100,"liquidity_columns":true,"liquidity_window":"60s","price_grouping":"exact"})"},
        {"set_liquidity_window", R"({"window":"10s"})",
         R"({"depth":10,"zoom":100,"liquidity_columns":true,"liquidity_window":"10s","price_grouping":"exact"})"},
        {"set_zoom", R"({"percent":125})",
         R"({"depth":10,"zoom":125,"liquidity_columns":true,"liquidity_window":"10s","price_grouping":"exact"})"},
        {"set_depth", R"({"depth":3})",
         R"({"depth":10,"zoom":125,"liquidity_columns":true,"liquidity_window":"10s","price_grouping":"exact"})"},
        {"set_depth", R"({"depth":25})",
         R"({"depth":25,"zoom":125,"liquidity_columns":true,"liquidity_window":"10s","price_grouping":"exact"})"},
        {"set_price_grouping", R"({"grouping":"0.05"})",
         R"({"depth":25,"zoom":125,"liquidity_columns":true,"liquidity_window":"10s","price_grouping":"0.05"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        emitter.clear();
        ASSERT_TRUE(invoke(c.command, c.args));
        const auto announced = emitter.named(event::settings_changed);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].payload, c.payload);
    }
    emitter.clear();
    ASSERT_FALSE(invoke("set_liquidity_window", R"({"window":"5m"})"));
    ASSERT_FALSE(invoke("set_price_grouping", R"({"grouping":"0.02"})"));
    EXPECT_EQ(emitter.count(event::settings_changed), 0u);
}

TEST_F(Commands, PriceGroupingIsShownBySettingsKeptInTheFileAndForcesATick) {
    auto got = invoke("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ(json::parse(*got).at("price_grouping").as_string(), "exact");

    state->force_emit.store(false);
    ASSERT_TRUE(invoke("set_price_grouping", R"({"grouping":"0.25"})"));
    EXPECT_EQ(state->price_grouping, PriceGrouping::quarter);
    EXPECT_TRUE(state->force_emit.load());  // the next tick shows the new buckets
    got = invoke("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ(json::parse(*got).at("price_grouping").as_string(), "0.25");
    EXPECT_EQ(json::parse(settings_text()).at("price_grouping").as_string(), "0.25");

    // Other settings written later keep it; back to exact is kept too.
    ASSERT_TRUE(invoke("set_zoom", R"({"percent":110})"));
    EXPECT_EQ(json::parse(settings_text()).at("price_grouping").as_string(), "0.25");
    ASSERT_TRUE(invoke("set_price_grouping", R"({"grouping":"exact"})"));
    EXPECT_EQ(json::parse(settings_text()).at("price_grouping").as_string(), "exact");
    EXPECT_EQ(state->price_grouping, PriceGrouping::exact);
}

TEST_F(Commands, SetLuldEnabled) {
    ASSERT_TRUE(invoke("set_luld_enabled", R"({"enabled":true})"));
    EXPECT_TRUE(emitter.events.empty());
    EXPECT_TRUE(relay.runs.empty()) << "nothing starts while disconnected";

    ASSERT_TRUE(invoke("set_luld_enabled", R"({"enabled":false})"));
    ASSERT_EQ(emitter.events.size(), 1u);
    EXPECT_EQ(emitter.events[0].name, event::luld_connection_status);
    EXPECT_EQ(emitter.events[0].payload, R"({"connected":false})");

    connect("ABAT");
    ASSERT_TRUE(invoke("set_luld_enabled", R"({"enabled":true})"));
    ASSERT_EQ(relay.runs.size(), 2u) << "the session restarts to follow the flag";
    EXPECT_TRUE(relay.current().start.luld_enabled);
    EXPECT_TRUE(relay.runs[0]->ended);
    ASSERT_TRUE(run_until([&] { return state->luld_connected; }));
}

TEST_F(Commands, SaveSettingsStoresTheKeyOutsideTheFileAndRestarts) {
    connect("ABAT");
    auto saved = invoke("save_settings",
                        R"({"remote":"ws://127.0.0.1:9/api/ws/l2","apiKey":" s3cret ","protocol":"ws",)"
                        R"("quicUrl":"quic://q:1","tunnelQuicUrl":"quic://t:2","tunnelIbkrHost":"gw:4001"})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(credentials.held_key(), " s3cret ") << "the key is kept exactly as typed";
    const auto text = settings_text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    const auto file = json::parse(text).as_object();
    EXPECT_TRUE(file.at("api_key").is_null());
    EXPECT_EQ(file.at("tunnel_ibkr_host").as_string(), "gw:4001");
    ASSERT_EQ(relay.runs.size(), 2u);
    EXPECT_EQ(relay.current().start.url, "ws://127.0.0.1:9/api/ws/l2?api_key=%20s3cret%20");

    saved = invoke("save_settings", R"({"remote":"r","apiKey":"","protocol":"ws","quicUrl":"q",)"
                                    R"("tunnelQuicUrl":"t","tunnelIbkrHost":""})");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(credentials.held_key());
    EXPECT_EQ(json::parse(*invoke("get_settings")).at("api_key").as_string(), "");
}

TEST_F(Commands, SaveSettingsWriteFailureKeepsTheSessionRunning) {
    connect("ABAT");
    // A file where the config folders should be makes every write fail.
    const fs::path blocked = settings_path().parent_path().parent_path().parent_path();  // .../orvane
    fs::remove_all(blocked);
    fs::create_directories(blocked.parent_path());
    std::ofstream(blocked.string()) << "not a folder";
    auto saved = invoke("save_settings", R"({"remote":"r","apiKey":"k","protocol":"ws","quicUrl":"q",)"
                                         R"("tunnelQuicUrl":"t","tunnelIbkrHost":""})");
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(relay.runs.size(), 1u);
    EXPECT_FALSE(relay.current().ended);
    EXPECT_TRUE(state->connected);
    fs::remove(blocked);
}

TEST_F(Commands, FailedRestartTellsThePageThatNothingRuns) {
    connect("ABAT");
    app->transports = relay.transports(false);  // a build without the QUIC client
    emitter.clear();
    auto saved = invoke("save_settings", R"({"remote":"r","apiKey":"","protocol":"quic","quicUrl":"quic://q:1",)"
                                         R"("tunnelQuicUrl":"t","tunnelIbkrHost":""})");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("QUIC"), std::string::npos);
    EXPECT_FALSE(state->connected);
    EXPECT_TRUE(relay.current().ended);
    const auto statuses = emitter.named(event::connection_status);
    ASSERT_EQ(statuses.size(), 1u);
    const auto status = statuses.back().json().as_object();
    EXPECT_FALSE(status.at("connected").as_bool());
    EXPECT_EQ(status.at("symbol").as_string(), "ABAT");
    // The protocol that was tried, and why it failed.
    EXPECT_EQ(status.at("protocol").as_string(), "quic");
    EXPECT_EQ(status.at("failure").at("text").as_string(), saved.error());
    EXPECT_EQ(window.titles.back(), "orvaneL2 v" + std::string(APP_VERSION));

    // A failed first start has no session to take back, but says why all the same.
    emitter.clear();
    const auto titles = window.titles.size();
    auto failed = invoke("connect", R"({"symbol":"ABAT","depth":10})");
    ASSERT_FALSE(failed);
    ASSERT_EQ(emitter.count(event::connection_status), 1u);
    const auto again = emitter.named(event::connection_status).back().json().as_object();
    EXPECT_FALSE(again.at("connected").as_bool());
    EXPECT_EQ(again.at("failure").at("text").as_string(), failed.error());
    EXPECT_EQ(window.titles.size(), titles) << "the title has nothing to take back";
}

// A key store that answers only when the test lets it (or after a bound, so a
// failing test cannot hang), like a locked keyring waiting for its prompt.
class GatedCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> read_api_key() noexcept override { return inner.read_api_key(); }
    bool store_api_key(std::string_view key) noexcept override {
        gate.wait_for(std::chrono::seconds(10));
        return inner.store_api_key(key);
    }
    bool delete_api_key() noexcept override {
        gate.wait_for(std::chrono::seconds(10));
        return inner.delete_api_key();
    }

    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    InMemoryCredentialStore inner;
};

TEST_F(Commands, ASlowKeyStoreNeverStopsTheLadder) {
    GatedCredentialStore slow_store;
    app = std::make_unique<AppContext>(AppContext{*state, emitter, slow_store, relay.transports(), &window});
    connect("ABAT");
    auto& depth = relay.current().start.senders.depth;
    ASSERT_EQ(depth.try_send(DepthOperation{"NSDQ", 10.0, 100, 0, Side::bid, DepthAction::insert}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::depth_update) == 1; }));

    std::optional<Expected<void>> saved;
    const SaveSettingsArgs args{"ws://127.0.0.1:9/api/ws/l2", "k", "ws", "quic://q:1", "t", ""};
    boost::asio::co_spawn(io, commands::save_settings(*app, args),
                          [&](std::exception_ptr e, Expected<void> r) {
                              if (e) std::rethrow_exception(e);
                              saved = std::move(r);
                          });
    // While the store holds the command, the book keeps changing and every
    // change still reaches the page on the next tick.
    for (std::int32_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(depth.try_send(DepthOperation{"ARCA", 10.0 - 0.01 * i, 100, i, Side::bid, DepthAction::insert}),
                  TrySend::sent);
        ASSERT_TRUE(run_until([&] { return emitter.count(event::depth_update) == 1u + i; }))
            << "the core thread is blocked";
        ASSERT_FALSE(saved) << "the store has not answered yet";
    }

    slow_store.open.set_value();
    ASSERT_TRUE(run_until([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved) << saved->error();
    EXPECT_EQ(slow_store.inner.held_key(), "k");
    EXPECT_EQ(relay.runs.size(), 2u) << "the session restarted after the write";
}

TEST_F(Commands, DisconnectDuringARestartLeavesNothingRunning) {
    connect("ABAT");
    bool restarted = false, disconnected = false;
    boost::asio::co_spawn(io, commands::set_luld_enabled(*app, EnabledArgs{true}),
                          [&](std::exception_ptr, Expected<void>) { restarted = true; });
    boost::asio::co_spawn(io, commands::disconnect(*app), [&](std::exception_ptr) { disconnected = true; });
    ASSERT_TRUE(run_until([&] { return restarted && disconnected; }));
    EXPECT_FALSE(state->connected);
    EXPECT_FALSE(state->depth_task);
    for (const auto& r : relay.runs) {
        EXPECT_TRUE(r->ended) << "a transport was left running";
    }
}

TEST_F(Commands, WindowCommands) {
    ASSERT_TRUE(invoke("set_always_on_top", R"({"enabled":true})"));
    EXPECT_TRUE(state->always_on_top);
    EXPECT_EQ(window.always_on_top, true);
    ASSERT_TRUE(invoke("close_window"));
    EXPECT_EQ(window.close_calls, 1);

    window.refuse_with = "window system said no";
    auto result = invoke("set_always_on_top", R"({"enabled":false})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "window system said no");
    EXPECT_FALSE(state->always_on_top) << "the slot keeps the new value";
    EXPECT_FALSE(invoke("close_window"));
}

TEST_F(Commands, BadArgumentsAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* command;
        const char* args;
        const char* fragment;
    };
    const Case cases[] = {
        {"connect", R"({"symbol":"ABAT"})", "depth"},
        {"connect", R"({"symbol":7,"depth":10})", "symbol"},
        {"connect", R"({"symbol":"ABAT","depth":-1})", "depth"},
        {"connect", R"({"symbol":"ABAT","depth":2.5})", "depth"},
        {"set_depth", R"([])", "object"},
        {"set_stats_visible", R"({"visible":"yes"})", "visible"},
        {"save_settings", R"({"remote":"r"})", "apiKey"},
        {"set_zoom", R"({"percent":49})", "50 to 200"},
        {"set_zoom", R"({"percent":201})", "50 to 200"},
        {"set_zoom", R"({"percent":1.5})", "percent"},
        {"set_zoom", R"({})", "percent"},
        {"set_liquidity_columns", R"({})", "visible"},
        {"set_liquidity_columns", R"({"visible":1})", "visible"},
        {"set_liquidity_window", R"({"window":"5m"})",
         R"(`window` for command `set_liquidity_window`: expected "10s", "60s" or "session")"},
        {"set_liquidity_window", R"({"window":"60S"})", "window"},
        {"set_liquidity_window", R"({"window":60})", "window"},
        {"set_liquidity_window", R"({})", "window"},
        {"set_price_grouping", R"({"grouping":"0.02"})",
         R"(`grouping` for command `set_price_grouping`: expected "exact", "0.01", "0.05", "0.10", "0.25", "0.50" or "1.00")"},
        {"set_price_grouping", R"({"grouping":"0.1"})", "grouping"},
        {"set_price_grouping", R"({"grouping":0.05})", "grouping"},
        {"set_price_grouping", R"({})", "grouping"},
        {"connect", R"({"symbol":)", "connect"},
        {"no_such_command", "", "no_such_command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto result = invoke(c.command, c.args);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.fragment), std::string::npos) << result.error();
    }
    EXPECT_TRUE(relay.runs.empty());
    EXPECT_FALSE(state->symbol);
    EXPECT_FALSE(state->liquidity_columns);
    EXPECT_EQ(state->liquidity_window, LiquidityWindow::sixty_seconds);
    EXPECT_EQ(state->price_grouping, PriceGrouping::exact);
}

}  // namespace
}  // namespace ladderscope

#include "app/setup_step.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

TEST_F(Commands, AutoConnectCleansTheSymbolAndLogsAFailure) {
    start_auto_connect(*app, std::string("   "));
    start_auto_connect(*app, std::nullopt);
    settle();
    EXPECT_TRUE(relay.runs.empty());

    start_auto_connect(*app, std::string(" abat "));
    ASSERT_TRUE(run_until([&] { return state->connected; }));
    EXPECT_EQ(state->symbol, "ABAT");

    testing::LogCapture logs;
    state->settings.protocol = "quic-tunnel";
    start_auto_connect(*app, std::string("msft"));
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("Auto-connect failed"); }));
    EXPECT_TRUE(logs.contains("Auto-connect failed: API key is required for quic-tunnel mode"));
}

}  // namespace
}  // namespace ladderscope
