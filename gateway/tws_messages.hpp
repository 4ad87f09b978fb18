#pragma once
// The messages the client reads, decoded from one payload each, at the
// server versions the client accepts (146..176, see tws_protocol.hpp); the
// fields that depend on the version say from which one they come or until
// which one they stay:
//
//   tickPrice (1):         version, req id, tick type, price, size, attribute
//                          mask (the last two not read)
//   tickSize (2):          version, req id, tick type, size (decimal text)
//   tickGeneric (45):      version, req id, tick type, value
//   tickString (46):       version, req id, tick type, value
//   error (4):             version (2), id, code, text, advanced-reject JSON
//                          (166 on)
//   nextValidId (9):       version, order id
//   managedAccounts (15):  version, account list
//   contractData (10):     version (until 163), req id, symbol, sec type,
//                          last trade date or month, strike, right,
//                          exchange, currency, local symbol, market name,
//                          trading class, con id, min tick, md size
//                          multiplier (until 163), multiplier, order types,
//                          valid exchanges, price magnifier, under con id,
//                          long name, primary exchange, contract month,
//                          industry, category, subcategory, and more that is
//                          not read (time zone, hours, EV rule, sec ids, agg
//                          group, under symbol and type, market rules, real
//                          expiration, stock type from 152, size min tick at
//                          163, the size rules from 164)
//   contractDataEnd (52):  version, req id
//   updateMktDepth (12):   version, req id, position, operation, side,
//                          price, size
//   updateMktDepthL2 (13): version, req id, position, market maker,
//                          operation, side, price, size, smart depth
//   tickByTick (99):       req id, tick type, time; for types 1 (Last) and
//                          2 (AllLast): price, size, attribute mask,
//                          exchange, special conditions
//
// Every text kept is valid UTF-8 (invalid bytes show as U+FFFD). From server
// version 153 the error text and the long name come with "\uXXXX" escapes for
// characters outside ASCII, which are decoded, as the official clients
// decode those two and no other field.
//
// Every other message id is read as `Unhandled` and left alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.hpp"

namespace ladderscope::tws {

struct DepthRow {
    std::int32_t req_id = 0;
    std::int32_t position = 0;
    std::string market_maker;  // empty for a level-1 row
    std::int32_t operation = 0;
    std::int32_t side = 0;
    double price = 0.0;
    double size = 0.0;  // NaN when the gateway sent none
    bool level2 = false;
    bool smart_depth = false;
};

struct TickByTickLast {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::int64_t time = 0;  // seconds since the Unix epoch
    double price = 0.0;
    double size = 0.0;
    std::int32_t attributes = 0;  // bit 0 past limit, bit 1 unreported
    std::string exchange;
    std::string special_conditions;
};

struct TickSize {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    double size = 0.0;
};

struct TickPrice {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    double price = 0.0;
};

struct TickGeneric {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    double value = 0.0;
};

struct TickString {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::string value;
};

struct ErrorMessage {
    std::int32_t id = -1;  // the request it concerns, or -1 for the connection
    std::int32_t code = 0;
    std::string text;
};

struct ContractDetails {
    std::int32_t req_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string exchange;
    std::string currency;
    std::int32_t con_id = 0;
    std::string long_name;
    std::string primary_exchange;
    std::string industry;
    std::string category;
    std::string subcategory;
};

struct ContractDetailsEnd {
    std::int32_t req_id = 0;
};

struct NextValidId {
    std::int64_t order_id = 0;
};

struct ManagedAccounts {
    std::string accounts;
};

// A message the client has no use for (tickOptionComputation, ...).
struct Unhandled {
    int message_id = 0;
};

using Message = std::variant<DepthRow, TickByTickLast, TickSize, TickString, TickPrice, TickGeneric, ErrorMessage,
                             ContractDetails, ContractDetailsEnd, NextValidId, ManagedAccounts, Unhandled>;

// Decodes one payload; the error names the message and the bad field.
Expected<Message> decode_message(std::string_view payload, int server_version);

// The request id a message is addressed to, if it is addressed to one.
std::int32_t request_id_of(const Message& message);

}  // namespace ladderscope::tws
