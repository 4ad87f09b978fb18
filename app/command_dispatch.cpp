#include "app/command_dispatch.hpp"

#include <boost/json/parse.hpp>

#include "app/alert_commands.hpp"
#include "app/commands.hpp"
#include "base/json_writer.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;

constexpr const char* kNull = "null";

Expected<std::string> done(const Expected<void>& outcome) {
    if (!outcome) return make_error(outcome.error());
    return std::string(kNull);
}

}  // namespace

asio::awaitable<Expected<std::string>> invoke_command(AppContext& app, WindowHandle* invoking, std::string_view name,
                                                      std::string_view args_json) {
    boost::json::value args;
    if (!args_json.empty()) {
        boost::system::error_code ec;
        args = boost::json::parse(args_json, ec);
        if (ec) co_return make_error("invalid arguments for command `" + std::string(name) + "`: " + ec.message());
    }

    if (name == "connect") {
        auto parsed = parse_connect_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_return done(co_await commands::connect(app, std::move(*parsed)));
    }
    if (name == "disconnect") {
        co_await commands::disconnect(app);
        co_return std::string(kNull);
    }
    if (name == "set_depth") {
        auto parsed = parse_set_depth_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_await commands::set_depth(app, *parsed);
        co_return std::string(kNull);
    }
    if (name == "list_alert_rules") co_return commands::list_alert_rules(app);
    if (name == "save_alert_rule" || name == "delete_alert_rule") {
        Environment env = process_environment();  // named: no temporary into a coroutine in co_await (g++ 12)
        if (name == "save_alert_rule") {
            auto saved = co_await commands::save_alert_rule(app, args, std::move(env));
            co_return saved;
        }
        auto deleted = co_await commands::delete_alert_rule(app, args, std::move(env));
        co_return deleted;
    }
    if (name == "list_recordings") co_return co_await commands::list_recordings(app);
    if (name == "open_recording") {
        auto parsed = parse_open_recording_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_return done(co_await commands::open_recording(app, std::move(*parsed)));
    }
    if (name == "replay_play") co_return done(commands::replay_play(app));
    if (name == "replay_pause") co_return done(commands::replay_pause(app));
    if (name == "replay_step") co_return done(commands::replay_step(app));
    if (name == "replay_speed") {
        auto parsed = parse_replay_speed_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_return done(commands::replay_speed(app, *parsed));
    }
    if (name == "replay_seek") {
        auto parsed = parse_replay_seek_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_return done(commands::replay_seek(app, *parsed));
    }
    if (name == "start_recording") {
        co_return done(co_await commands::start_recording(app));
    }
    if (name == "stop_recording") {
        co_await commands::stop_recording(app);
        co_return std::string(kNull);
    }
    if (name == "set_zoom") {
        auto parsed = parse_set_zoom_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_await commands::set_zoom(app, *parsed);
        co_return std::string(kNull);
    }
    if (name == "set_liquidity_columns") {
        auto parsed = parse_visible_args(name, args);
        if (!parsed) co_return make_error(parsed.error());
        co_await commands::set_liquidity_columns(app, *parsed);
        co_return std::string(kNull);
    }
    if (name == "set_liquidity_window") {
        auto parsed = parse_set_liquidity_window_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_await commands::set_liquidity_window(app, *parsed);
        co_return std::string(kNull);
    }
    if (name == "set_price_grouping") {
        auto parsed = parse_set_price_grouping_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_await commands::set_price_grouping(app, *parsed);
        co_return std::string(kNull);
    }
    if (name == "set_stats_visible") {
        auto parsed = parse_visible_args(name, args);
        if (!parsed) co_return make_error(parsed.error());
        commands::set_stats_visible(app, *parsed);
        co_return std::string(kNull);
    }
    if (name == "set_always_on_top") {
        auto parsed = parse_enabled_args(name, args);
        if (!parsed) co_return make_error(parsed.error());
        co_return done(commands::set_always_on_top(app, invoking, *parsed));
    }
    if (name == "set_luld_enabled") {
        auto parsed = parse_enabled_args(name, args);
        if (!parsed) co_return make_error(parsed.error());
        co_return done(co_await commands::set_luld_enabled(app, *parsed));
    }
    if (name == "get_state") co_return to_json(commands::get_state(app));
    if (name == "get_settings") co_return to_json(commands::get_settings(app));
    if (name == "save_settings") {
        auto parsed = parse_save_settings_args(args);
        if (!parsed) co_return make_error(parsed.error());
        co_return done(co_await commands::save_settings(app, std::move(*parsed)));
    }
    if (name == "close_window") co_return done(commands::close_window(invoking));
    if (name == "get_version") co_return json_quote(commands::get_version());
    co_return make_error("unknown command `" + std::string(name) + "`");
}

}  // namespace ladderscope
