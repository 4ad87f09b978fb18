#include "app/command_args.hpp"

#include <cmath>

#include <boost/json/object.hpp>

#include "contract/page_zoom.hpp"

namespace ladderscope {
namespace {

// Reads the members of one command's argument object.
class ArgReader {
public:
    ArgReader(std::string_view command, const boost::json::value& args) : command_(command) {
        if (args.is_object()) {
            object_ = &args.as_object();
        } else if (!args.is_null()) {
            error_ = "invalid args for command `" + std::string(command_) + "`: expected an object";
        }
    }

    std::string text(std::string_view key) {
        const auto* v = find(key);
        if (!v) return {};
        if (!v->is_string()) return fail(key, "expected a string"), std::string{};
        return std::string(v->as_string());
    }

    bool boolean(std::string_view key) {
        const auto* v = find(key);
        if (!v) return false;
        if (!v->is_bool()) return fail(key, "expected a boolean"), false;
        return v->as_bool();
    }

    std::uint64_t unsigned_integer(std::string_view key) {
        const auto* v = find(key);
        if (!v) return 0;
        if (v->is_uint64()) return v->as_uint64();
        if (v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
        if (v->is_double()) {
            // Page numbers are doubles; accept whole non-negative values.
            const double d = v->as_double();
            if (d >= 0 && d == std::floor(d) && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
        }
        fail(key, "expected a non-negative integer");
        return 0;
    }

    // Members that came later and that an older caller leaves out.
    bool has(std::string_view key) const { return error_.empty() && object_ && object_->contains(key); }

    template <class T>
    Expected<T> result(T value) const {
        if (!error_.empty()) return make_error(error_);
        return value;
    }

private:
    const boost::json::value* find(std::string_view key) {
        if (!error_.empty()) return nullptr;
        const boost::json::value* v = object_ ? object_->if_contains(key) : nullptr;
        if (!v) fail(key, "missing required key " + std::string(key));
        return v;
    }

    void fail(std::string_view key, const std::string& why) {
        if (error_.empty()) {
            error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why;
        }
    }

    std::string_view command_;
    const boost::json::object* object_ = nullptr;
    std::string error_;
};

}  // namespace

Expected<ConnectArgs> parse_connect_args(const boost::json::value& args) {
    ArgReader r("connect", args);
    ConnectArgs out;
    out.symbol = r.text("symbol");
    out.depth = r.unsigned_integer("depth");
    return r.result(std::move(out));
}

Expected<SetDepthArgs> parse_set_depth_args(const boost::json::value& args) {
    ArgReader r("set_depth", args);
    SetDepthArgs out;
    out.depth = r.unsigned_integer("depth");
    return r.result(out);
}

Expected<SetZoomArgs> parse_set_zoom_args(const boost::json::value& args) {
    ArgReader r("set_zoom", args);
    const std::uint64_t percent = r.unsigned_integer("percent");
    auto parsed = r.result(SetZoomArgs{});
    if (!parsed) return parsed;
    if (percent < MIN_ZOOM_PERCENT || percent > MAX_ZOOM_PERCENT) {
        return make_error("invalid args `percent` for command `set_zoom`: the zoom is from 50 to 200 percent");
    }
    parsed->percent = static_cast<std::uint32_t>(percent);
    return parsed;
}

Expected<ReplaySpeedArgs> parse_replay_speed_args(const boost::json::value& args) {
    ArgReader r("replay_speed", args);
    const std::uint64_t percent = r.unsigned_integer("percent");
    auto parsed = r.result(ReplaySpeedArgs{});
    if (!parsed) return parsed;
    if (percent != 0 && (percent < 25 || percent > 2000)) {
        return make_error(
            "invalid args `percent` for command `replay_speed`: the speed is from 25 to 2000 percent, or 0 for as fast "
            "as possible");
    }
    parsed->percent = static_cast<std::uint32_t>(percent);
    return parsed;
}

Expected<OpenRecordingArgs> parse_open_recording_args(const boost::json::value& args) {
    ArgReader r("open_recording", args);
    OpenRecordingArgs out;
    out.file = r.text("file");
    return r.result(out);
}

Expected<ReplaySeekArgs> parse_replay_seek_args(const boost::json::value& args) {
    ArgReader r("replay_seek", args);
    ReplaySeekArgs out;
    out.position_ms = r.unsigned_integer("position_ms");
    return r.result(out);
}

Expected<SetLiquidityWindowArgs> parse_set_liquidity_window_args(const boost::json::value& args) {
    ArgReader r("set_liquidity_window", args);
    const std::string name = r.text("window");
    auto parsed = r.result(SetLiquidityWindowArgs{});
    if (!parsed) return parsed;
    const auto window = liquidity_window_named(name);
    if (!window) {
        return make_error(
            R"(invalid args `window` for command `set_liquidity_window`: expected "10s", "60s" or "session")");
    }
    parsed->window = *window;
    return parsed;
}

Expected<SetPriceGroupingArgs> parse_set_price_grouping_args(const boost::json::value& args) {
    ArgReader r("set_price_grouping", args);
    const std::string name = r.text("grouping");
    auto parsed = r.result(SetPriceGroupingArgs{});
    if (!parsed) return parsed;
    const auto grouping = price_grouping_named(name);
    if (!grouping) {
        return make_error(
            R"(invalid args `grouping` for command `set_price_grouping`: expected "exact", "0.01", "0.05", "0.10", "0.25", "0.50" or "1.00")");
    }
    parsed->grouping = *grouping;
    return parsed;
}

Expected<VisibleArgs> parse_visible_args(std::string_view command, const boost::json::value& args) {
    ArgReader r(command, args);
    VisibleArgs out;
    out.visible = r.boolean("visible");
    return r.result(out);
}

Expected<EnabledArgs> parse_enabled_args(std::string_view command, const boost::json::value& args) {
    ArgReader r(command, args);
    EnabledArgs out;
    out.enabled = r.boolean("enabled");
    return r.result(out);
}

Expected<SaveSettingsArgs> parse_save_settings_args(const boost::json::value& args) {
    ArgReader r("save_settings", args);
    SaveSettingsArgs out;
    out.remote = r.text("remote");
    out.api_key = r.text("apiKey");
    out.protocol = r.text("protocol");
    out.quic_url = r.text("quicUrl");
    out.tunnel_quic_url = r.text("tunnelQuicUrl");
    out.tunnel_ibkr_host = r.text("tunnelIbkrHost");
    if (r.has("ibkrHost")) out.ibkr_host = r.text("ibkrHost");
    if (r.has("ibkrPort")) {
        const std::uint64_t port = r.unsigned_integer("ibkrPort");
        if (port > 65535) return make_error("invalid args `ibkrPort` for command `save_settings`: a port is from 1 to 65535");
        out.ibkr_port = static_cast<std::uint16_t>(port);
    }
    return r.result(std::move(out));
}

}  // namespace ladderscope
