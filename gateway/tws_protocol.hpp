#pragma once
// The TWS API messages this client speaks, at the server versions it offers.
//
// The client offers the range v100..176, as the official clients offer 100
// and up: a server answers with the lower of its own version and 176, so
// that an old one still names its version. It is accepted from 146 on: the
// depth feed asks for smart depth (market depth merged across exchanges),
// which servers below 146 do not have, and the trade tape needs the
// tick-by-tick data of 137 and up, so a viewer on an older server would show
// no book at all. Between 146 and 176 every message is read and written as a
// server at that version sends and expects it (the fields that come and go
// are named below); 176 lies far below the servers that switch messages to
// protobuf (201 and up).
#include <cstdint>
#include <string>
#include <string_view>

namespace ladderscope::tws {

// Server versions at which a field appears or goes (named as the protocol
// names them).
namespace server_version {
inline constexpr int optional_capabilities = 72;
inline constexpr int md_size_multiplier = 110;  // contract data: until size_rules
inline constexpr int tick_by_tick = 137;
inline constexpr int tick_by_tick_ignore_size = 140;
inline constexpr int smart_depth = 146;
inline constexpr int mkt_depth_prim_exchange = 149;  // depth request: primary exchange
inline constexpr int stock_type = 152;
// Texts such as error messages and company names come in 7-bit ASCII, any
// other character as a "\uXXXX" escape.
inline constexpr int encode_msg_ascii7 = 153;
inline constexpr int fractional_size = 163;
// Contract data loses its version field and the md size multiplier.
inline constexpr int size_rules = 164;
inline constexpr int advanced_order_reject = 166;
inline constexpr int bond_issuer_id = 176;  // contract details request: issuer id
}  // namespace server_version

// The version range the hello offers.
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 176;
// The oldest server version the client works with (see above).
inline constexpr int kMinServerVersion = server_version::smart_depth;

// Incoming message ids.
enum class InId : int {
    tick_price = 1,
    tick_size = 2,
    error = 4,
    next_valid_id = 9,
    contract_data = 10,
    market_depth = 12,
    market_depth_l2 = 13,
    managed_accounts = 15,
    tick_generic = 45,
    tick_string = 46,
    contract_data_end = 52,
    tick_snapshot_end = 57,
    market_data_type = 58,
    tick_req_params = 81,
    tick_by_tick = 99,
};

// Outgoing message ids.
enum class OutId : int {
    req_mkt_data = 1,
    cancel_mkt_data = 2,
    req_contract_data = 9,
    req_mkt_depth = 10,
    cancel_mkt_depth = 11,
    start_api = 71,
    req_tick_by_tick_data = 97,
    cancel_tick_by_tick_data = 98,
};

// Error codes with a meaning here.
inline constexpr int kClientIdInUse = 326;
// Codes 2100-2199 are warnings and information (market-data farm status,
// depth exchanges and the like); they never end a request.
inline bool is_notice_code(int code) { return code >= 2100 && code <= 2199; }

// The fields of a contract that requests carry.
struct Contract {
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date_or_contract_month;
    double strike = 0.0;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    bool include_expired = false;
    std::string sec_id_type;
    std::string sec_id;
    std::string issuer_id;
};

}  // namespace ladderscope::tws
