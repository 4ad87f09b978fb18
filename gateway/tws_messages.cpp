#include "gateway/tws_messages.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include <cmath>

#include "book/sound_figures.hpp"
#include "gateway/tws_fields.hpp"
#include "gateway/tws_protocol.hpp"

namespace ladderscope::tws {
namespace {

// Reads one field into `out` or returns the error from the enclosing decoder.
#define TWS_READ(out, expr)                                \
    do {                                                   \
        auto read_ = (expr);                               \
        if (!read_) return make_error(read_.error());      \
        out = std::move(*read_);                           \
    } while (false)

#define TWS_SKIP(expr)                                     \
    do {                                                   \
        auto read_ = (expr);                               \
        if (!read_) return make_error(read_.error());      \
    } while (false)

using Decoder = Expected<Message> (*)(FieldReader&, int server_version);

// A depth row's or a trade's figures follow the rule of every source
// (book/sound_figures.hpp): the field just read is refused when it fails.
// A size the gateway left empty (NaN) is no size, not a bad one.
Error out_of_range(const FieldReader& r, std::string_view name, double value) {
    return make_error(fmt::format("field {} ({}) is out of range: {}", r.fields_read(), name, value));
}

#define TWS_CHECK_PRICE(price)                                                        \
    do {                                                                              \
        if (!is_sound_price(price)) return out_of_range(r, "price", price);           \
    } while (false)

#define TWS_CHECK_SIZE(size)                                                          \
    do {                                                                              \
        if (!std::isnan(size) && !is_sound_size(size)) return out_of_range(r, "size", size); \
    } while (false)

// A text that servers from encode_msg_ascii7 on send in 7-bit ASCII, with
// "\uXXXX" escapes for everything else.
Expected<std::string> escaped_string(FieldReader& r, std::string_view name, int server_version) {
    auto text = r.string(name);
    if (!text || server_version < server_version::encode_msg_ascii7) return text;
    return decode_unicode_escapes(*text);
}

Expected<Message> decode_tick_size(FieldReader& r, int) {
    TickSize m;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.req_id, r.int32("req id"));
    TWS_READ(m.tick_type, r.int32("tick type"));
    TWS_READ(m.size, r.decimal("size"));
    return Message{std::move(m)};
}

Expected<Message> decode_tick_price(FieldReader& r, int) {
    TickPrice m;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.req_id, r.int32("req id"));
    TWS_READ(m.tick_type, r.int32("tick type"));
    TWS_READ(m.price, r.number("price"));
    return Message{std::move(m)};  // size and attribute mask: not used
}

Expected<Message> decode_tick_generic(FieldReader& r, int) {
    TickGeneric m;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.req_id, r.int32("req id"));
    TWS_READ(m.tick_type, r.int32("tick type"));
    TWS_READ(m.value, r.number("value"));
    return Message{std::move(m)};
}

Expected<Message> decode_tick_string(FieldReader& r, int) {
    TickString m;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.req_id, r.int32("req id"));
    TWS_READ(m.tick_type, r.int32("tick type"));
    TWS_READ(m.value, r.string("value"));
    return Message{std::move(m)};
}

Expected<Message> decode_error(FieldReader& r, int server_version) {
    ErrorMessage m;
    std::int64_t version = 0;
    TWS_READ(version, r.integer("version"));
    if (version < 2) {
        TWS_READ(m.text, escaped_string(r, "text", server_version));
        return Message{std::move(m)};
    }
    TWS_READ(m.id, r.int32("id"));
    TWS_READ(m.code, r.int32("code"));
    TWS_READ(m.text, escaped_string(r, "text", server_version));
    if (server_version >= server_version::advanced_order_reject && !r.at_end()) {
        TWS_SKIP(r.text("advanced order reject"));
    }
    return Message{std::move(m)};
}

Expected<Message> decode_next_valid_id(FieldReader& r, int) {
    NextValidId m;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.order_id, r.integer("order id"));
    return Message{m};
}

Expected<Message> decode_managed_accounts(FieldReader& r, int) {
    ManagedAccounts m;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.accounts, r.string("accounts"));
    return Message{std::move(m)};
}

Expected<Message> decode_contract_data(FieldReader& r, int server_version) {
    ContractDetails m;
    std::int64_t version = 8;
    if (server_version < server_version::size_rules) TWS_READ(version, r.integer("version"));
    if (version >= 3) TWS_READ(m.req_id, r.int32("req id"));
    TWS_READ(m.symbol, r.string("symbol"));
    TWS_READ(m.sec_type, r.string("sec type"));
    TWS_SKIP(r.text("last trade date"));
    TWS_SKIP(r.number("strike"));
    TWS_SKIP(r.text("right"));
    TWS_READ(m.exchange, r.string("exchange"));
    TWS_READ(m.currency, r.string("currency"));
    TWS_SKIP(r.text("local symbol"));
    TWS_SKIP(r.text("market name"));
    TWS_SKIP(r.text("trading class"));
    TWS_READ(m.con_id, r.int32("con id"));
    TWS_SKIP(r.number("min tick"));
    if (server_version >= server_version::md_size_multiplier && server_version < server_version::size_rules) {
        TWS_SKIP(r.integer("md size multiplier"));
    }
    TWS_SKIP(r.text("multiplier"));
    TWS_SKIP(r.text("order types"));
    TWS_SKIP(r.text("valid exchanges"));
    if (version >= 2) TWS_SKIP(r.integer("price magnifier"));
    if (version >= 4) TWS_SKIP(r.integer("under con id"));
    if (version >= 5) {
        TWS_READ(m.long_name, escaped_string(r, "long name", server_version));
        TWS_READ(m.primary_exchange, r.string("primary exchange"));
    }
    if (version >= 6) {
        TWS_SKIP(r.text("contract month"));
        TWS_READ(m.industry, r.string("industry"));
        TWS_READ(m.category, r.string("category"));
        TWS_READ(m.subcategory, r.string("subcategory"));
    }
    // The rest (time zone, hours, EV rule, sec ids, agg group, ...) is
    // not used; it is not read, so that a server adding fields at the end
    // does not break the entries.
    return Message{std::move(m)};
}

Expected<Message> decode_contract_data_end(FieldReader& r, int) {
    ContractDetailsEnd m;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.req_id, r.int32("req id"));
    return Message{m};
}

Expected<Message> decode_depth(FieldReader& r, bool level2, int server_version) {
    DepthRow m;
    m.level2 = level2;
    TWS_SKIP(r.integer("version"));
    TWS_READ(m.req_id, r.int32("req id"));
    TWS_READ(m.position, r.int32("position"));
    if (level2) TWS_READ(m.market_maker, r.string("market maker"));
    TWS_READ(m.operation, r.int32("operation"));
    TWS_READ(m.side, r.int32("side"));
    TWS_READ(m.price, r.number("price"));
    TWS_CHECK_PRICE(m.price);
    TWS_READ(m.size, r.decimal("size"));
    TWS_CHECK_SIZE(m.size);
    if (level2 && server_version >= server_version::smart_depth) TWS_READ(m.smart_depth, r.flag("smart depth"));
    return Message{std::move(m)};
}

Expected<Message> decode_market_depth(FieldReader& r, int v) { return decode_depth(r, false, v); }
Expected<Message> decode_market_depth_l2(FieldReader& r, int v) { return decode_depth(r, true, v); }

Expected<Message> decode_tick_by_tick(FieldReader& r, int) {
    TickByTickLast m;
    TWS_READ(m.req_id, r.int32("req id"));
    TWS_READ(m.tick_type, r.int32("tick type"));
    TWS_READ(m.time, r.integer("time"));
    if (m.tick_type != 1 && m.tick_type != 2) return Message{Unhandled{static_cast<int>(InId::tick_by_tick)}};
    TWS_READ(m.price, r.number("price"));
    TWS_CHECK_PRICE(m.price);
    TWS_READ(m.size, r.decimal("size"));
    TWS_CHECK_SIZE(m.size);
    TWS_READ(m.attributes, r.int32("attributes"));
    TWS_READ(m.exchange, r.string("exchange"));
    TWS_READ(m.special_conditions, r.string("special conditions"));
    return Message{std::move(m)};
}

#undef TWS_READ
#undef TWS_SKIP
#undef TWS_CHECK_PRICE
#undef TWS_CHECK_SIZE

constexpr std::size_t kTableSize = 100;

constexpr std::array<Decoder, kTableSize> make_table() {
    std::array<Decoder, kTableSize> t{};
    t[static_cast<int>(InId::tick_price)] = decode_tick_price;
    t[static_cast<int>(InId::tick_size)] = decode_tick_size;
    t[static_cast<int>(InId::tick_generic)] = decode_tick_generic;
    t[static_cast<int>(InId::tick_string)] = decode_tick_string;
    t[static_cast<int>(InId::error)] = decode_error;
    t[static_cast<int>(InId::next_valid_id)] = decode_next_valid_id;
    t[static_cast<int>(InId::managed_accounts)] = decode_managed_accounts;
    t[static_cast<int>(InId::contract_data)] = decode_contract_data;
    t[static_cast<int>(InId::contract_data_end)] = decode_contract_data_end;
    t[static_cast<int>(InId::market_depth)] = decode_market_depth;
    t[static_cast<int>(InId::market_depth_l2)] = decode_market_depth_l2;
    t[static_cast<int>(InId::tick_by_tick)] = decode_tick_by_tick;
    return t;
}

constexpr auto kDecoders = make_table();

}  // namespace

Expected<Message> decode_message(std::string_view payload, int server_version) {
    FieldReader reader(payload);
    auto id = reader.integer("message id");
    if (!id) return make_error("gateway message: " + id.error());
    if (*id < 0 || *id >= static_cast<std::int64_t>(kTableSize) || kDecoders[static_cast<std::size_t>(*id)] == nullptr) {
        return Message{Unhandled{static_cast<int>(*id)}};
    }
    auto message = kDecoders[static_cast<std::size_t>(*id)](reader, server_version);
    if (!message) return make_error(fmt::format("gateway message {}: {}", *id, message.error()));
    return message;
}

std::int32_t request_id_of(const Message& message) {
    return std::visit(
        [](const auto& m) -> std::int32_t {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ErrorMessage>) {
                return m.id;
            } else if constexpr (requires { m.req_id; }) {
                return m.req_id;
            } else {
                return -1;
            }
        },
        message);
}

}  // namespace ladderscope::tws
