/*
 * Builds each request of the client as one byte string ready to be sent. An encoder begins a
 * FieldWriter with the message id, appends the fields in the order the server reads them, and
 * returns what finish() makes of them. The fields carry no names on the wire, so one that is
 * added, missing or swapped changes the meaning of those behind it. Where a field depends on the
 * server version, the encoder compares the version passed in, which must therefore be the one the
 * server answered with. Nothing is kept between calls.
 */
#include "gateway/tws_requests.hpp"

#include <fmt/format.h>

#include "gateway/tws_fields.hpp"

namespace ladderscope::tws {
namespace {

// Puts the id first, since the server needs it to know how to read the rest. The hello does not
// come through here, because it carries no message id.
FieldWriter start(OutId id) {
    FieldWriter w;
    w.add(static_cast<int>(id));
    return w;
}

enum class PrimaryExchange { sent, left_out };

// The contract fields shared by the requests: con id through trading class,
// the primary exchange left out where the depth request has none.
void add_contract(FieldWriter& w, const Contract& c, PrimaryExchange primary = PrimaryExchange::sent) {
    w.add(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date_or_contract_month).add_double(c.strike);
    w.add(c.right).add(c.multiplier).add(c.exchange);
    // Left out means no field at all, not an empty one. In a depth request at server version 148
    // the currency directly follows the exchange; at 149 the primary exchange stands between them.
    if (primary == PrimaryExchange::sent) w.add(c.primary_exchange);
    w.add(c.currency).add(c.local_symbol).add(c.trading_class);
}

}  // namespace

std::string encode_hello() {
    // These four bytes stand outside the length prefix; only the version range, "v100..176", is
    // framed.
    std::string out("API", 3);
    out.push_back('\0');
    out += frame(fmt::format("v{}..{}", kMinClientVersion, kMaxClientVersion));
    return out;
}

std::string encode_start_api(std::int32_t client_id, int server_version) {
    FieldWriter w = start(OutId::start_api);
    w.add(2).add(client_id);
    if (server_version >= server_version::optional_capabilities) w.add("");
    return w.finish();
}

std::string encode_req_mkt_depth(std::int32_t req_id, const Contract& contract, std::int32_t rows, bool smart_depth,
                                 int server_version) {
    FieldWriter w = start(OutId::req_mkt_depth);
    w.add(5).add(req_id);
    add_contract(w, contract,
                 server_version >= server_version::mkt_depth_prim_exchange ? PrimaryExchange::sent
                                                                           : PrimaryExchange::left_out);
    w.add(rows);
    // This holds for every server the client accepts, since 146 is both the lowest accepted
    // version and the one that brings the field.
    if (server_version >= server_version::smart_depth) w.add(smart_depth);
    w.add("");  // depth options: none
    return w.finish();
}

std::string encode_cancel_mkt_depth(std::int32_t req_id, bool smart_depth, int server_version) {
    FieldWriter w = start(OutId::cancel_mkt_depth);
    w.add(1).add(req_id);
    if (server_version >= server_version::smart_depth) w.add(smart_depth);
    return w.finish();
}

std::string encode_req_tick_by_tick(std::int32_t req_id, const Contract& contract, std::string_view tick_type,
                                    std::int32_t number_of_ticks, bool ignore_size, int server_version) {
    FieldWriter w = start(OutId::req_tick_by_tick_data);
    w.add(req_id);
    // Takes the default, so the primary exchange is sent at any server version, unlike in the
    // depth request.
    add_contract(w, contract);
    w.add(tick_type);
    if (server_version >= server_version::tick_by_tick_ignore_size) w.add(number_of_ticks).add(ignore_size);
    return w.finish();
}

std::string encode_cancel_tick_by_tick(std::int32_t req_id) {
    FieldWriter w = start(OutId::cancel_tick_by_tick_data);
    w.add(req_id);
    return w.finish();
}

std::string encode_req_mkt_data(std::int32_t req_id, const Contract& contract, std::string_view generic_ticks,
                                bool snapshot, bool regulatory_snapshot) {
    FieldWriter w = start(OutId::req_mkt_data);
    w.add(11).add(req_id);
    add_contract(w, contract);
    // A "BAG" contract would list its legs here; a stock has none.
    w.add(false);  // no delta-neutral contract
    w.add(generic_ticks).add(snapshot).add(regulatory_snapshot);
    w.add("");  // market-data options: none
    return w.finish();
}

std::string encode_cancel_mkt_data(std::int32_t req_id) {
    FieldWriter w = start(OutId::cancel_mkt_data);
    w.add(1).add(req_id);
    return w.finish();
}

std::string encode_req_contract_details(std::int32_t req_id, const Contract& contract, int server_version) {
    FieldWriter w = start(OutId::req_contract_data);
    w.add(8).add(req_id);
    add_contract(w, contract);
    w.add(contract.include_expired).add(contract.sec_id_type).add(contract.sec_id);
    // At 175 the message ends with the sec id; at 176 the issuer id follows even when it is empty.
    if (server_version >= server_version::bond_issuer_id) w.add(contract.issuer_id);
    return w.finish();
}

}  // namespace ladderscope::tws
