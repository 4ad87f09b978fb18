#include "contract/ui_records.hpp"

#include "base/json_writer.hpp"

namespace ladderscope {
namespace {

void write_level(JsonWriter& w, const AggregatedLevel& level) {
    w.begin_object();
    w.key("price").value(level.price);
    w.key("total_size").value(level.total_size);
    w.key("exchanges").begin_array();
    for (const auto& [maker, size] : level.exchanges) {
        w.begin_array().value(maker).value(size).end_array();
    }
    w.end_array();
    w.end_object();
}

void write_levels(JsonWriter& w, const std::vector<AggregatedLevel>& levels) {
    w.begin_array();
    for (const auto& level : levels) write_level(w, level);
    w.end_array();
}

void write_liquidity_levels(JsonWriter& w, const std::vector<LiquidityLevel>& levels) {
    w.begin_array();
    for (const auto& level : levels) {
        w.begin_object();
        w.key("price").value(level.price);
        w.key("traded").value(level.traded);
        w.key("rows").begin_array();
        for (const auto& row : level.rows) {
            w.begin_object();
            w.key("mm").value(row.mm);
            w.key("added").value(row.added);
            w.key("filled").value(row.filled);
            w.key("pulled").value(row.pulled);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
}

void write_company(JsonWriter& w, const CompanyInfoPayload& p) {
    w.begin_object();
    w.key("long_name").value(p.long_name);
    w.key("industry").value(p.industry);
    w.key("category").value(p.category);
    w.end_object();
}

// {"kind":"timed_out","target":"127.0.0.1:4433","text":"handshake timeout","code":0}, or null.
void write_reason(JsonWriter& w, const std::optional<FeedReason>& reason) {
    if (!reason || reason->empty()) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("kind").value(feed_fault_name(reason->kind));
    w.key("target").value(reason->target);
    w.key("text").value(reason->text);
    w.key("code").value(reason->code);
    w.end_object();
}

template <class F>
std::string build(std::size_t reserve, F&& f) {
    std::string out;
    out.reserve(reserve);
    JsonWriter w(out);
    f(w);
    return out;
}

void write_trade(JsonWriter& w, const TradeUpdatePayload& p) {
    w.begin_object();
    w.key("time").value(p.time);
    w.key("price").value(p.price);
    w.key("size").value(p.size);
    w.key("exchange").value(p.exchange);
    w.end_object();
}

}  // namespace

std::string to_json(const DepthUpdatePayload& p) {
    return build(256 + 96 * (p.bids.size() + p.asks.size()), [&](JsonWriter& w) {
        w.begin_object();
        w.key("bids");
        write_levels(w, p.bids);
        w.key("asks");
        write_levels(w, p.asks);
        w.key("spread").value(p.spread);
        w.key("best_bid").value(p.best_bid);
        w.key("best_ask").value(p.best_ask);
        w.key("update_count").value(p.update_count);
        w.key("pressure").value(p.pressure);
        w.key("pressure_z").value(p.pressure_z);
        w.key("cum100").value(p.cum100);
        w.key("cum20").value(p.cum20);
        w.key("cum5").value(p.cum5);
        w.key("upticks").value(p.upticks);
        w.key("downticks").value(p.downticks);
        w.key("total_volume").value(p.total_volume);
        w.key("vwap").value(p.vwap);
        w.end_object();
    });
}

std::string to_json(const TradeUpdatePayload& p) {
    return build(96, [&](JsonWriter& w) { write_trade(w, p); });
}

std::string to_json(const TapeResetPayload& p) {
    return build(16 + 96 * p.trades.size(), [&](JsonWriter& w) {
        w.begin_object();
        w.key("trades").begin_array();
        for (const auto& trade : p.trades) write_trade(w, trade);
        w.end_array();
        w.end_object();
    });
}

std::string to_json(const CompanyInfoPayload& p) {
    return build(96, [&](JsonWriter& w) { write_company(w, p); });
}

std::string to_json(const ConnectionStatusPayload& p) {
    return build(96, [&](JsonWriter& w) {
        w.begin_object();
        w.key("connected").value(p.connected);
        w.key("symbol").value(p.symbol);
        w.key("ibkr_rows").value(p.ibkr_rows);
        w.key("protocol").value(p.protocol);
        w.key("failure");
        write_reason(w, p.failure);
        w.end_object();
    });
}

std::string to_json(const LuldUpdatePayload& p) {
    return build(96, [&](JsonWriter& w) {
        w.begin_object();
        w.key("symbol").value(p.symbol);
        w.key("limit_up").value(p.limit_up);
        w.key("limit_down").value(p.limit_down);
        w.key("indicator").value(p.indicator);
        w.end_object();
    });
}

std::string to_json(const LuldConnectionStatusPayload& p) {
    return build(24, [&](JsonWriter& w) {
        w.begin_object();
        w.key("connected").value(p.connected);
        w.end_object();
    });
}

std::string to_json(const StatePayload& p) {
    return build(160, [&](JsonWriter& w) {
        w.begin_object();
        w.key("symbol").value(p.symbol);
        w.key("connected").value(p.connected);
        w.key("depth").value(p.depth);
        w.key("ibkr_rows").value(p.ibkr_rows);
        w.key("company_info");
        if (p.company_info) {
            write_company(w, *p.company_info);
        } else {
            w.null();
        }
        w.key("stats_visible").value(p.stats_visible);
        w.key("always_on_top").value(p.always_on_top);
        w.end_object();
    });
}

std::string to_json(const SettingsPayload& p) {
    return build(192, [&](JsonWriter& w) {
        w.begin_object();
        w.key("remote").value(p.remote);
        w.key("api_key").value(p.api_key);
        w.key("protocol").value(p.protocol);
        w.key("quic_url").value(p.quic_url);
        w.key("tunnel_quic_url").value(p.tunnel_quic_url);
        w.key("tunnel_ibkr_host").value(p.tunnel_ibkr_host);
        w.key("ibkr_host").value(p.ibkr_host);
        w.key("ibkr_port").value(static_cast<std::uint64_t>(p.ibkr_port));
        w.key("zoom").value(static_cast<std::uint64_t>(p.zoom));
        w.key("liquidity_columns").value(p.liquidity_columns);
        w.key("liquidity_window").value(p.liquidity_window);
        w.key("price_grouping").value(p.price_grouping);
        w.end_object();
    });
}

std::string to_json(const DisplaySettingsPayload& p) {
    return build(96, [&](JsonWriter& w) {
        w.begin_object();
        w.key("depth").value(p.depth);
        w.key("zoom").value(p.zoom);
        w.key("liquidity_columns").value(p.liquidity_columns);
        w.key("liquidity_window").value(p.liquidity_window);
        w.key("price_grouping").value(p.price_grouping);
        w.end_object();
    });
}

std::string to_json(const FeedHealthPayload& p) {
    return build(400, [&](JsonWriter& w) {
        w.begin_object();
        w.key("protocol").value(p.protocol);
        w.key("link").value(p.link);
        w.key("messages_per_sec").value(p.messages_per_sec);
        w.key("depth_messages_per_sec").value(p.depth_messages_per_sec);
        w.key("applied_per_sec").value(p.applied_per_sec);
        w.key("depth_applied_per_sec").value(p.depth_applied_per_sec);
        w.key("messages").value(p.messages);
        w.key("applied").value(p.applied);
        w.key("gaps").value(p.gaps);
        w.key("missed").value(p.missed);
        w.key("undecodable").value(p.undecodable);
        w.key("reconnects").value(p.reconnects);
        w.key("datagrams_dropped").value(p.datagrams_dropped);
        w.key("idle_ms").value(p.idle_ms);
        w.key("final").value(p.final);
        w.key("reason");
        write_reason(w, p.reason);
        w.end_object();
    });
}

std::string to_json(const ReplayStatusPayload& p) {
    return build(160, [&](JsonWriter& w) {
        w.begin_object();
        w.key("position_ms").value(p.position_ms);
        w.key("duration_ms").value(p.duration_ms);
        w.key("wall_start_ms").value(p.wall_start_ms);
        w.key("speed_percent").value(static_cast<std::uint64_t>(p.speed_percent));
        w.key("paused").value(p.paused);
        w.key("ended").value(p.ended);
        w.end_object();
    });
}

std::string to_json(const RecordingStatusPayload& p) {
    return build(128 + p.file.size() + (p.error ? p.error->size() : 0), [&](JsonWriter& w) {
        w.begin_object();
        w.key("recording").value(p.recording);
        w.key("file").value(p.file);
        w.key("records").value(p.records);
        w.key("lost").value(p.lost);
        w.key("error");
        if (p.error) w.value(*p.error);
        else w.null();
        w.end_object();
    });
}

std::string to_json(const LiquidityUpdatePayload& p) {
    std::size_t rows = 0;
    for (const auto* side : {&p.bids, &p.asks}) {
        for (const auto& level : *side) rows += level.rows.size();
    }
    return build(64 + 48 * (p.bids.size() + p.asks.size()) + 64 * rows, [&](JsonWriter& w) {
        w.begin_object();
        w.key("window").value(p.window);
        w.key("bids");
        write_liquidity_levels(w, p.bids);
        w.key("asks");
        write_liquidity_levels(w, p.asks);
        w.key("off_venue").value(p.off_venue);
        w.key("print_volume").value(p.print_volume);
        w.key("venue_volume").value(p.venue_volume);
        w.end_object();
    });
}

std::string depth_status_json(std::string_view text) { return json_quote(text); }

}  // namespace ladderscope
