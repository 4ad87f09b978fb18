#pragma once
// Encoders of the messages the client sends, each a complete frame (length
// prefix included), as a server at `server_version` (146..176) expects them.
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/tws_protocol.hpp"

namespace ladderscope::tws {

// "API\0" and the length-prefixed version range that open a connection.
std::string encode_hello();
// START_API: version 2, client id, optional capabilities (empty).
std::string encode_start_api(std::int32_t client_id, int server_version);

// REQ_MKT_DEPTH version 5: req id, contract (con id, symbol, type, expiry,
// strike, right, multiplier, exchange, primary exchange from 149, currency,
// local symbol, trading class), rows, smart depth, options ("" when none).
std::string encode_req_mkt_depth(std::int32_t req_id, const Contract& contract, std::int32_t rows, bool smart_depth,
                                 int server_version);
// CANCEL_MKT_DEPTH version 1: req id, smart depth.
std::string encode_cancel_mkt_depth(std::int32_t req_id, bool smart_depth, int server_version);

// REQ_TICK_BY_TICK_DATA (no version field): req id, contract as for depth,
// tick type, number of ticks, ignore size.
std::string encode_req_tick_by_tick(std::int32_t req_id, const Contract& contract, std::string_view tick_type,
                                    std::int32_t number_of_ticks, bool ignore_size, int server_version);
// CANCEL_TICK_BY_TICK_DATA: req id.
std::string encode_cancel_tick_by_tick(std::int32_t req_id);

// REQ_MKT_DATA version 11: req id, contract (con id, symbol, type, expiry,
// strike, right, multiplier, exchange, primary exchange, currency, local
// symbol, trading class), no delta-neutral contract, generic tick list,
// snapshot, regulatory snapshot, options ("").
std::string encode_req_mkt_data(std::int32_t req_id, const Contract& contract, std::string_view generic_ticks,
                                bool snapshot, bool regulatory_snapshot);
// CANCEL_MKT_DATA version 1: req id.
std::string encode_cancel_mkt_data(std::int32_t req_id);

// REQ_CONTRACT_DATA version 8: req id, con id, symbol, type, expiry, strike,
// right, multiplier, exchange, primary exchange, currency, local symbol,
// trading class, include expired, sec id type, sec id, issuer id (from 176).
std::string encode_req_contract_details(std::int32_t req_id, const Contract& contract, int server_version);

}  // namespace ladderscope::tws
