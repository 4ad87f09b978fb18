#include "tools/relay_sim/stats_file.hpp"

#include "base/json_writer.hpp"

namespace ladderscope::relay_sim {
namespace {

void write_rows(JsonWriter& json, const std::vector<SnapshotEntry>& rows) {
    json.begin_array();
    for (const auto& row : rows) {
        json.begin_array().value(row.position).value(row.price).value(row.size).value(row.exchange).end_array();
    }
    json.end_array();
}

}  // namespace

std::string stats_json(const std::vector<ConnectionRecord>& records) {
    std::string out;
    JsonWriter json(out);
    json.begin_object().key("connections").begin_array();
    for (const auto& r : records) {
        json.begin_object();
        json.key("id").value(r.id);
        json.key("upgraded").value(r.upgraded);
        json.key("ended").value(r.ended);
        json.key("subscriptions").value(static_cast<std::uint64_t>(r.subscriptions));
        json.key("symbols").begin_array();
        for (const auto& symbol : r.symbols) json.value(symbol);
        json.end_array();
        json.key("messages_sent").value(r.messages_sent);
        json.key("depth_ops_sent").value(r.depth_ops_sent);
        json.key("market_paused").value(r.market_paused);
        json.key("replay");
        if (r.replay) {
            json.begin_object();
            json.key("messages_sent").value(r.replay_messages_sent);
            json.key("position_ms").value(r.replay_position_ms);
            json.key("ended").value(r.replay_ended);
            json.end_object();
        } else {
            json.null();
        }
        json.key("book");
        if (r.book) {
            json.begin_object();
            json.key("bids");
            write_rows(json, r.book->bids);
            json.key("asks");
            write_rows(json, r.book->asks);
            json.end_object();
        } else {
            json.null();
        }
        json.end_object();
    }
    json.end_array().end_object();
    return out;
}

}  // namespace ladderscope::relay_sim
