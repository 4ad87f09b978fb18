#include "app/setup_step.hpp"

#include "app/commands.hpp"
#include "app/startup_config.hpp"
#include "async/task_handle.hpp"
#include "base/logging.hpp"
#include "session/feed_session.hpp"
#include "session/session_recording.hpp"

#include <filesystem>

namespace ladderscope {

InitialState initial_state_from(const StartupConfig& config) {
    InitialState init;
    init.settings = config.connection_settings();
    init.depth = config.depth;
    init.ibkr_rows = config.ibkr_rows;
    init.luld_enabled = config.luld_enabled;
    init.zoom_percent = config.zoom_percent;
    init.liquidity_columns = config.liquidity_columns;
    init.liquidity_window = config.liquidity_window;
    init.price_grouping = config.price_grouping;
    return init;
}

void start_auto_connect(AppContext& app, const std::optional<std::string>& symbol,
                        const std::optional<std::string>& record) {
    std::string cleaned = symbol ? commands::normalise_symbol(*symbol) : std::string();
    if (cleaned.empty()) {
        if (record) log::target(log::gui).warn("--record needs a SYMBOL to connect to at start: nothing is recorded");
        return;
    }
    TaskHandle::spawn(app.state.executor, "auto-connect", auto_connect(app, std::move(cleaned), record));
}

namespace {

boost::asio::awaitable<void> auto_replay(AppContext& app, std::string path) {
    auto started = co_await start_replay_session(app, std::filesystem::path(path));
    if (!started) log::target(log::gui).error("Replay failed: {}", started.error());
}

}  // namespace

void start_auto_replay(AppContext& app, const std::string& path) {
    TaskHandle::spawn(app.state.executor, "auto-replay", auto_replay(app, path));
}

boost::asio::awaitable<void> auto_connect(AppContext& app, std::string symbol, std::optional<std::string> record) {
    auto started = co_await start_session(app, std::move(symbol));
    if (!started) {
        log::target(log::gui).error("Auto-connect failed: {}", started.error());
        co_return;
    }
    if (!record) co_return;
    // start_recording logs its own failure.
    auto recording = co_await start_recording(app, std::filesystem::path(*record));
    (void)recording;
}

}  // namespace ladderscope
