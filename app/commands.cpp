#include "app/commands.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/recording_library.hpp"
#include "app/recording_paths.hpp"
#include "app/settings_file.hpp"
#include "base/version.hpp"
#include "contract/credential_store.hpp"
#include "session/feed_session.hpp"
#include "session/replay_status.hpp"
#include "session/session_recording.hpp"

namespace ladderscope::commands {
namespace {

namespace asio = boost::asio;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

Expected<void> no_window() { return make_error("no window to act on"); }

using SettingsChange = std::function<void(SavedSettings&)>;

// Writes one change into the settings file on the blocking worker. The value
// is in effect for this run even when the file cannot be written.
asio::awaitable<void> keep_in_settings_file(AppContext& app, SettingsChange change) {
    CredentialStore& credentials = app.credentials;
    // A named job: g++ 12 destroys a closure built inside co_await twice.
    auto write = [&credentials, change = std::move(change)] { return update_saved_settings(credentials, change); };
    co_await app.state.blocking.run(std::move(write));
}

}  // namespace

std::string normalise_symbol(std::string_view typed) {
    while (!typed.empty() && is_space(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && is_space(typed.back())) typed.remove_suffix(1);
    std::string out(typed);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return out;
}

asio::awaitable<Expected<void>> connect(AppContext& app, ConnectArgs args) {
    std::string symbol = normalise_symbol(args.symbol);
    if (symbol.empty()) co_return make_error(kEmptySymbol);
    app.state.depth = clamp_depth(args.depth);
    co_return co_await start_session(app, std::move(symbol));
}

asio::awaitable<void> disconnect(AppContext& app) {
    auto& state = app.state;
    {
        // A restart may be under way ("set_luld_enabled", "save_settings"):
        // let it finish, then stop what it started.
        auto guard = co_await state.session_lock.scoped_lock();
        co_await stop_session(app);
    }
    announce_not_connected(app);
    if (app.main_window) app.main_window->set_title(window_title());
}

namespace {

// The page shows what the core now holds, whoever sent the command.
void announce_display_settings(AppContext& app) {
    const auto& s = app.state;
    app.emit(event::settings_changed,
             to_json(DisplaySettingsPayload{s.depth, s.zoom_percent, s.liquidity_columns,
                                            std::string(liquidity_window_name(s.liquidity_window)),
                                            std::string(price_grouping_name(s.price_grouping))}));
}

}  // namespace

asio::awaitable<void> set_depth(AppContext& app, SetDepthArgs args) {
    const std::uint64_t depth = clamp_depth(args.depth);
    app.state.depth = depth;
    app.state.force_emit.store(true);
    announce_display_settings(app);
    SettingsChange change = [depth](SavedSettings& saved) { saved.depth = depth; };
    co_await keep_in_settings_file(app, std::move(change));
}

asio::awaitable<void> set_zoom(AppContext& app, SetZoomArgs args) {
    app.state.zoom_percent = args.percent;
    announce_display_settings(app);
    const std::uint64_t percent = args.percent;
    SettingsChange change = [percent](SavedSettings& saved) { saved.zoom = percent; };
    co_await keep_in_settings_file(app, std::move(change));
}

asio::awaitable<void> set_liquidity_columns(AppContext& app, VisibleArgs args) {
    app.state.liquidity_columns = args.visible;
    announce_display_settings(app);
    const bool visible = args.visible;
    SettingsChange change = [visible](SavedSettings& saved) { saved.liquidity_columns = visible; };
    co_await keep_in_settings_file(app, std::move(change));
}

asio::awaitable<void> set_liquidity_window(AppContext& app, SetLiquidityWindowArgs args) {
    app.state.liquidity_window = args.window;
    announce_display_settings(app);
    std::string name(liquidity_window_name(args.window));
    SettingsChange change = [name](SavedSettings& saved) { saved.liquidity_window = name; };
    co_await keep_in_settings_file(app, std::move(change));
}

asio::awaitable<void> set_price_grouping(AppContext& app, SetPriceGroupingArgs args) {
    app.state.price_grouping = args.grouping;
    app.state.force_emit.store(true);
    announce_display_settings(app);
    std::string name(price_grouping_name(args.grouping));
    SettingsChange change = [name](SavedSettings& saved) { saved.price_grouping = name; };
    co_await keep_in_settings_file(app, std::move(change));
}

void set_stats_visible(AppContext& app, VisibleArgs args) { app.state.stats_visible = args.visible; }

asio::awaitable<Expected<void>> start_recording(AppContext& app) {
    if (!app.state.connected || !app.state.symbol) co_return make_error(kRecordingNeedsSession);
    const std::string symbol = *app.state.symbol;
    const auto now = std::chrono::system_clock::now();
    // A new file: a name already taken (two starts in one second) gets a number.
    auto new_file = [symbol, now]() -> Expected<std::filesystem::path> {
        namespace fs = std::filesystem;
        const auto folder = private_recordings_folder();
        if (!folder) return make_error(folder.error());
        std::error_code ec;
        const std::string name = recording_file_name(symbol, now);
        fs::path file = *folder / name;
        const auto stem = fs::path(name).stem().string();
        for (int n = 2; fs::exists(file, ec) && n < 1000; ++n) {
            file = *folder / (stem + "-" + std::to_string(n) + std::string(kRecordingExtension));
        }
        return file;
    };
    auto path = co_await app.state.blocking.run(std::move(new_file));
    if (!path) co_return make_error(path.error());
    co_return co_await ladderscope::start_recording(app, std::move(*path));
}

asio::awaitable<void> stop_recording(AppContext& app) { co_await end_recording(app); }

asio::awaitable<std::string> list_recordings(AppContext& app) {
    auto list = []() {
        const auto folder = recordings_folder();
        return to_json(folder ? ladderscope::list_recordings(*folder) : std::vector<RecordingFileInfo>{});
    };
    co_return co_await app.state.blocking.run(std::move(list));
}

asio::awaitable<Expected<void>> open_recording(AppContext& app, OpenRecordingArgs args) {
    // The same folder checks as for a new recording: a folder someone else
    // controls could hand the replay any file.
    auto checked = [] { return private_recordings_folder(); };
    const auto folder = co_await app.state.blocking.run(std::move(checked));
    if (!folder) co_return make_error(folder.error());
    auto file = recording_in_folder(*folder, args.file);
    if (!file) co_return make_error(file.error());
    co_return co_await start_replay_session(app, std::move(*file));
}

namespace {

// Changes the running replay's controls, wakes its transport and tells the page.
template <class Change>
Expected<void> change_replay(AppContext& app, Change change) {
    if (!app.state.replay) return make_error(kNoReplay);
    auto& control = *app.state.replay;
    change(control);
    control.changed.notify_all();
    app.emit(event::replay_status, to_json(replay_status(control)));
    return {};
}

}  // namespace

Expected<void> replay_play(AppContext& app) {
    return change_replay(app, [](ReplayControl& c) {
        c.paused = false;
        c.steps = 0;
    });
}

Expected<void> replay_pause(AppContext& app) {
    return change_replay(app, [](ReplayControl& c) { c.paused = true; });
}

Expected<void> replay_step(AppContext& app) {
    return change_replay(app, [](ReplayControl& c) {
        c.paused = true;
        ++c.steps;
    });
}

Expected<void> replay_speed(AppContext& app, ReplaySpeedArgs args) {
    return change_replay(app, [args](ReplayControl& c) { c.speed = args.percent / 100.0; });
}

Expected<void> replay_seek(AppContext& app, ReplaySeekArgs args) {
    return change_replay(app, [args](ReplayControl& c) {
        const auto ms = std::min<std::uint64_t>(args.position_ms, static_cast<std::uint64_t>(INT64_MAX / 1'000'000));
        c.seek_to_ns = std::min<std::int64_t>(static_cast<std::int64_t>(ms) * 1'000'000, c.duration_ns);
    });
}

Expected<void> set_always_on_top(AppContext& app, WindowHandle* invoking, EnabledArgs args) {
    app.state.always_on_top = args.enabled;
    if (!invoking) return no_window();
    return invoking->set_always_on_top(args.enabled);
}

asio::awaitable<Expected<void>> set_luld_enabled(AppContext& app, EnabledArgs args) {
    auto& state = app.state;
    state.luld_enabled = args.enabled;
    if (state.symbol && state.connected) {
        auto restarted = co_await start_session(app, *state.symbol);
        if (!restarted) co_return restarted;
    }
    if (!args.enabled) {
        app.emit(event::luld_connection_status, to_json(LuldConnectionStatusPayload{false}));
    }
    co_return Expected<void>{};
}

StatePayload get_state(const AppContext& app) {
    const auto& s = app.state;
    return StatePayload{s.symbol, s.connected, s.depth, s.ibkr_rows, s.company_info, s.stats_visible, s.always_on_top};
}

SettingsPayload get_settings(const AppContext& app) {
    const auto& s = app.state.settings;
    return SettingsPayload{s.remote,
                           s.api_key.value_or(""),
                           s.protocol,
                           s.quic_url,
                           s.tunnel_quic_url,
                           s.tunnel_ibkr_host,
                           s.ibkr_host,
                           s.ibkr_port,
                           app.state.zoom_percent,
                           app.state.liquidity_columns,
                           std::string(liquidity_window_name(app.state.liquidity_window)),
                           std::string(price_grouping_name(app.state.price_grouping))};
}

asio::awaitable<Expected<void>> save_settings(AppContext& app, SaveSettingsArgs args) {
    auto& state = app.state;
    std::optional<std::string> key;
    if (!args.api_key.empty()) key = args.api_key;
    state.settings = ConnectionSettings{args.remote,          args.protocol,         args.quic_url,
                                        args.tunnel_quic_url, args.tunnel_ibkr_host, key,
                                        args.ibkr_host,       args.ibkr_port,        state.settings.client_id};

    // The key store and the file on the worker, in this order, while the
    // command waits: a later command's update cannot overtake this one.
    CredentialStore& credentials = app.credentials;
    auto store_and_write = [&credentials, key, args] {
        if (key) {
            (void)credentials.store_api_key(*key);
        } else {
            (void)credentials.delete_api_key();
        }
        return update_saved_settings(credentials, [&args](SavedSettings& saved) {
            saved.remote = args.remote;
            saved.protocol = args.protocol;
            saved.quic_url = args.quic_url;
            saved.tunnel_quic_url = args.tunnel_quic_url;
            saved.tunnel_ibkr_host = args.tunnel_ibkr_host;
            saved.ibkr_host = args.ibkr_host.empty() ? std::nullopt : std::optional<std::string>(args.ibkr_host);
            saved.ibkr_port = args.ibkr_port == 0 ? std::nullopt : std::optional<std::uint16_t>(args.ibkr_port);
            saved.api_key.reset();  // the key lives in the credential store only
        });
    };
    auto written = co_await app.state.blocking.run(std::move(store_and_write));
    if (!written) co_return written;

    if (state.symbol && state.connected) co_return co_await start_session(app, *state.symbol);
    co_return Expected<void>{};
}

Expected<void> close_window(WindowHandle* invoking) {
    if (!invoking) return no_window();
    return invoking->close();
}

std::string get_version() { return std::string(APP_VERSION); }

}  // namespace ladderscope::commands
