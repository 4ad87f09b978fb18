/*
 * Turns a snapshot of connection records into one JSON object in a single pass, noting on the way
 * which record's book to write after the list.
 */
#include "tools/fake_gateway/gateway_stats.hpp"

#include "base/json_writer.hpp"

namespace ladderscope::fake_gateway {
namespace {

void write_side(JsonWriter& json, const std::vector<GatewayBookRow>& book, int side) {
    json.begin_array();
    for (const auto& row : book) {
        // Rows without size hold no quote and are left out; the others keep their own position
        // numbers, so these may have gaps.
        if (row.side != side || row.size <= 0) continue;
        json.begin_array().value(row.position).value(row.price).value(row.size).value(row.market_maker).end_array();
    }
    json.end_array();
}

}  // namespace

std::string stats_json(const std::vector<GatewayConnectionRecord>& records) {
    std::string out;
    JsonWriter json(out);
    json.begin_object().key("connections").begin_array();
    const GatewayConnectionRecord* newest_book = nullptr;
    for (const auto& r : records) {
        json.begin_object();
        json.key("client_id").value(r.client_id);
        json.key("closed").value(r.closed);
        // The value is depth_rows_sent, which counts the initial book, and not the record's field
        // depth_sent.
        json.key("depth_sent").value(r.depth_rows_sent);
        json.end_object();
        // A later record replaces an earlier one, so the last non-empty book wins, even when its
        // connection is closed.
        if (!r.book.empty()) newest_book = &r;
    }
    json.end_array();
    json.key("book");
    if (newest_book) {
        json.begin_object();
        json.key("bids");
        write_side(json, newest_book->book, 1);
        json.key("asks");
        write_side(json, newest_book->book, 0);
        json.end_object();
    } else {
        json.null();
    }
    json.end_object();
    return out;
}

}  // namespace ladderscope::fake_gateway
