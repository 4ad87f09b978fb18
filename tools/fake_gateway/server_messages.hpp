#pragma once
// The server side of the TWS API messages the fake gateway sends, each a
// whole frame, written as a gateway at the connection's server version
// (146..176) writes them; those without a version parameter are the same
// at every one of those versions.
#include <cstdint>
#include <string>
#include <string_view>

namespace ladderscope::fake_gateway {

// One contract-details entry; the fields not named here go out empty or 0.
struct ContractEntry {
    std::string symbol;
    std::string long_name;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::int32_t con_id = 0;
    std::string primary_exchange = "NASDAQ";
};

std::string server_hello(int server_version, std::string_view connection_time);
std::string next_valid_id(std::int64_t order_id);
std::string managed_accounts(std::string_view accounts);
// From server version 153 the text goes out in 7-bit ASCII (see ascii7).
std::string error_message(std::int32_t id, std::int32_t code, std::string_view text, int server_version);

std::string depth_l1(std::int32_t req_id, std::int32_t position, std::int32_t operation, std::int32_t side,
                     double price, std::string_view size);
std::string depth_l2(std::int32_t req_id, std::int32_t position, std::string_view market_maker,
                     std::int32_t operation, std::int32_t side, double price, std::string_view size,
                     bool smart_depth);
// Tick-by-tick "AllLast" (tick type 2).
std::string tick_by_tick_last(std::int32_t req_id, std::int64_t time, double price, std::string_view size,
                              std::string_view exchange);
std::string tick_size(std::int32_t req_id, std::int32_t tick_type, std::string_view size);
std::string tick_string(std::int32_t req_id, std::int32_t tick_type, std::string_view value);
std::string tick_price(std::int32_t req_id, std::int32_t tick_type, double price);
// tickGeneric: a tick whose value is a number (halted, shortable).
std::string tick_generic(std::int32_t req_id, std::int32_t tick_type, double value);
// From server version 153 the long name goes out in 7-bit ASCII.
std::string contract_data(std::int32_t req_id, const ContractEntry& entry, int server_version);
std::string contract_data_end(std::int32_t req_id);

// A size as the gateway writes it (decimal text).
std::string size_text(double size);

// Text as a server from version 153 sends it: each character outside ASCII
// as "\uXXXX" (two of them, a surrogate pair, beyond U+FFFF). Bytes that are
// not UTF-8 go out as they are, as from a server that garbles them.
std::string ascii7(std::string_view utf8);

}  // namespace ladderscope::fake_gateway
