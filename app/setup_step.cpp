#include "app/setup_step.hpp"

#include "app/commands.hpp"
#include "app/startup_config.hpp"
#include "async/task_handle.hpp"
#include "base/logging.hpp"
#include "session/feed_session.hpp"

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
    return init;
}

void start_auto_connect(AppContext& app, const std::optional<std::string>& symbol) {
    if (!symbol) return;
    std::string cleaned = commands::normalise_symbol(*symbol);
    if (cleaned.empty()) return;
    TaskHandle::spawn(app.state.executor, "auto-connect", auto_connect(app, std::move(cleaned)));
}

boost::asio::awaitable<void> auto_connect(AppContext& app, std::string symbol) {
    auto started = co_await start_session(app, std::move(symbol));
    if (!started) log::target(log::gui).error("Auto-connect failed: {}", started.error());
}

}  // namespace ladderscope
