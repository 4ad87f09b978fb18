#include "tools/fake_gateway/server_messages.hpp"

#include <fmt/format.h>

#include "gateway/tws_fields.hpp"

namespace ladderscope::fake_gateway {

using tws::FieldWriter;

std::string server_hello(int server_version, std::string_view connection_time) {
    return FieldWriter().add(server_version).add(connection_time).finish();
}

std::string next_valid_id(std::int64_t order_id) { return FieldWriter().add(9).add(1).add(order_id).finish(); }

std::string managed_accounts(std::string_view accounts) { return FieldWriter().add(15).add(1).add(accounts).finish(); }

std::string error_message(std::int32_t id, std::int32_t code, std::string_view text, int server_version) {
    FieldWriter w;
    w.add(4).add(2).add(id).add(code).add(text);
    if (server_version >= 166) w.add("");  // no advanced order reject
    return w.finish();
}

std::string depth_l1(std::int32_t req_id, std::int32_t position, std::int32_t operation, std::int32_t side,
                     double price, std::string_view size) {
    FieldWriter w;
    w.add(12).add(1).add(req_id).add(position).add(operation).add(side).add_double(price).add(size);
    return w.finish();
}

std::string depth_l2(std::int32_t req_id, std::int32_t position, std::string_view market_maker,
                     std::int32_t operation, std::int32_t side, double price, std::string_view size,
                     bool smart_depth) {
    FieldWriter w;
    w.add(13).add(1).add(req_id).add(position).add(market_maker).add(operation).add(side).add_double(price);
    w.add(size).add(smart_depth);
    return w.finish();
}

std::string tick_by_tick_last(std::int32_t req_id, std::int64_t time, double price, std::string_view size,
                              std::string_view exchange) {
    FieldWriter w;
    w.add(99).add(req_id).add(2).add(time).add_double(price).add(size).add(0).add(exchange).add("");
    return w.finish();
}

std::string tick_size(std::int32_t req_id, std::int32_t tick_type, std::string_view size) {
    return FieldWriter().add(2).add(6).add(req_id).add(tick_type).add(size).finish();
}

std::string tick_string(std::int32_t req_id, std::int32_t tick_type, std::string_view value) {
    return FieldWriter().add(46).add(6).add(req_id).add(tick_type).add(value).finish();
}

std::string tick_price(std::int32_t req_id, std::int32_t tick_type, double price) {
    // tickPrice: version, req id, tick type, price, size, attribute mask.
    FieldWriter w;
    w.add(1).add(6).add(req_id).add(tick_type).add_double(price).add("100").add(0);
    return w.finish();
}

std::string contract_data(std::int32_t req_id, const ContractEntry& e) {
    // Server version 164 and up: no version field.
    FieldWriter w;
    w.add(10).add(req_id).add(e.symbol).add("STK").add("").add(0).add("").add("SMART").add("USD").add(e.symbol);
    w.add("NMS").add("NMS").add(e.con_id).add_double(0.01).add("").add("ACTIVETIM,LMT,MKT").add("SMART,NASDAQ");
    w.add(1).add(0).add(e.long_name).add(e.primary_exchange).add("").add(e.industry).add(e.category);
    w.add(e.subcategory).add("US/Eastern").add("20261214:0400-20261214:2000").add("20261214:0930-20261214:1600");
    w.add("").add("");                   // EV rule, EV multiplier
    w.add(1).add("ISIN").add("US0000000000");  // one sec id
    w.add(1).add("").add("").add("26").add("").add("COMMON");  // agg group, under symbol/type, rules, expiry, type
    w.add("1").add("1").add("100");     // min size, size increment, suggested increment
    return w.finish();
}

std::string contract_data_end(std::int32_t req_id) { return FieldWriter().add(52).add(1).add(req_id).finish(); }

std::string size_text(double size) { return fmt::format("{}", size); }

}  // namespace ladderscope::fake_gateway
