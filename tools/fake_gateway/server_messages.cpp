#include "tools/fake_gateway/server_messages.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "gateway/tws_fields.hpp"
#include "gateway/tws_protocol.hpp"

namespace ladderscope::fake_gateway {

using tws::FieldWriter;
namespace version = tws::server_version;

namespace {

// The text a server at `server_version` puts in a field that the protocol
// encodes from 153 on.
std::string encoded(std::string_view text, int server_version) {
    return server_version >= version::encode_msg_ascii7 ? ascii7(text) : std::string(text);
}

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string ascii7(std::string_view utf8) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t length = utf8_length(s[i]);
        if (s[i] < 0x80 || length == 0 || utf8.size() - i < length || !is_valid_utf8(s + i, length)) {
            out.push_back(utf8[i++]);
            continue;
        }
        std::uint32_t cp = s[i] & (0xFFu >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
        i += length;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
        } else {
            out += fmt::format("\\u{:04x}", cp);
        }
    }
    return out;
}

std::string server_hello(int server_version, std::string_view connection_time) {
    return FieldWriter().add(server_version).add(connection_time).finish();
}

std::string next_valid_id(std::int64_t order_id) { return FieldWriter().add(9).add(1).add(order_id).finish(); }

std::string managed_accounts(std::string_view accounts) { return FieldWriter().add(15).add(1).add(accounts).finish(); }

std::string error_message(std::int32_t id, std::int32_t code, std::string_view text, int server_version) {
    FieldWriter w;
    w.add(4).add(2).add(id).add(code).add(encoded(text, server_version));
    if (server_version >= version::advanced_order_reject) w.add("");  // no advanced order reject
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

std::string tick_generic(std::int32_t req_id, std::int32_t tick_type, double value) {
    FieldWriter w;
    w.add(45).add(6).add(req_id).add(tick_type).add_double(value);
    return w.finish();
}

std::string contract_data(std::int32_t req_id, const ContractEntry& e, int server_version) {
    FieldWriter w;
    w.add(10);
    if (server_version < version::size_rules) w.add(8);  // message version
    w.add(req_id).add(e.symbol).add("STK").add("").add(0).add("").add("SMART").add("USD").add(e.symbol);
    w.add("NMS").add("NMS").add(e.con_id).add_double(0.01);
    if (server_version >= version::md_size_multiplier && server_version < version::size_rules) w.add(1);
    w.add("").add("ACTIVETIM,LMT,MKT").add("SMART,NASDAQ");
    w.add(1).add(0).add(encoded(e.long_name, server_version)).add(e.primary_exchange).add("").add(e.industry);
    w.add(e.category).add(e.subcategory).add("US/Eastern").add("20261214:0400-20261214:2000");
    w.add("20261214:0930-20261214:1600");
    w.add("").add("");                   // EV rule, EV multiplier
    w.add(1).add("ISIN").add("US0000000000");  // one sec id
    w.add(1).add("").add("").add("26").add("");  // agg group, under symbol/type, rules, expiry
    if (server_version >= version::stock_type) w.add("COMMON");
    if (server_version == version::fractional_size) w.add("1");  // size min tick, at 163 only
    if (server_version >= version::size_rules) {
        w.add("1").add("1").add("100");  // min size, size increment, suggested increment
    }
    return w.finish();
}

std::string contract_data_end(std::int32_t req_id) { return FieldWriter().add(52).add(1).add(req_id).finish(); }

std::string size_text(double size) { return fmt::format("{}", size); }

}  // namespace ladderscope::fake_gateway
