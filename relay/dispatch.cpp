#include "relay/dispatch.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ladderscope {
namespace {

Side side_of(const std::string& side) { return side == std::string_view("bid") ? Side::bid : Side::ask; }

// The outcome of a send that did not have to wait, or nothing when the
// channel is full (the record is then left to the caller for a waiting send).
// Nearly every record takes this path; a waiting send costs a coroutine
// frame, and the relay's message rate is bound by this code.
template <class T>
std::optional<bool> send_now(Sender<T>& sender, std::type_identity_t<T>& record) {
    switch (sender.try_send(record)) {
        case TrySend::sent: return true;
        case TrySend::closed: return false;
        case TrySend::full: break;
    }
    return std::nullopt;
}
// For a record built only for this try.
template <class T>
std::optional<bool> send_now(Sender<T>& sender, std::type_identity_t<T>&& record) {
    return send_now(sender, record);
}

DepthOperation snapshot_insert(const SnapshotEntry& e) {
    return DepthOperation{e.exchange, e.price, e.size, e.position, side_of(e.side), DepthAction::insert};
}

// A snapshot is a batch of inserts: rows it does not name stay in the book.
// Each entry's own side text decides its side, not the list it came in.
boost::asio::awaitable<bool> send_snapshot(const l2::Snapshot& s, Sender<DepthOperation>& depth) {
    const decltype(s.bids)* const lists[] = {&s.bids, &s.asks};  // a named array: it lives in the frame
    for (const auto* entries : lists) {
        for (const auto& e : *entries) {
            DepthOperation op = snapshot_insert(e);
            auto sent = send_now(depth, op);
            if (!sent) sent = co_await depth.send(std::move(op));
            if (!*sent) co_return false;
        }
    }
    co_return true;
}

}  // namespace

DepthOperation to_depth_operation(const l2::Depth& d) {
    // Only 0 and 2 are taken literally; every other code, negative ones
    // included, updates the row.
    const DepthAction operation = d.operation == 0   ? DepthAction::insert
                                  : d.operation == 2 ? DepthAction::remove
                                                     : DepthAction::update;
    return DepthOperation{d.exchange, d.price, d.size, d.position, side_of(d.side), operation};
}

std::optional<bool> try_dispatch_message(const L2Message& message, FeedSenders& senders) {
    switch (message.index()) {
        case 0: return send_now(senders.depth, to_depth_operation(*std::get_if<l2::Depth>(&message)));
        case 1: {
            const auto& t = *std::get_if<l2::Trade>(&message);
            return send_now(senders.trade, TradeRecord{t.time, t.price, t.size, t.exchange});
        }
        case 2: {
            const auto& v = *std::get_if<l2::RtVolume>(&message);
            return send_now(senders.volume, VolumeRecord{v.total_volume, v.vwap});
        }
        case 3: {
            const auto& c = *std::get_if<l2::ContractInfo>(&message);
            return send_now(senders.company, CompanyMessage(CompanyInfo{c.long_name, c.industry, c.category}));
        }
        case 4: return std::nullopt;  // several records: sent by the waiting path, in order
        case 5: return send_now(senders.depth_status, std::string(std::get_if<l2::DepthStatus>(&message)->message));
        default: {
            const auto& l = *std::get_if<l2::Luld>(&message);
            return send_now(senders.luld, LuldBand{l.limit_up, l.limit_down});
        }
    }
}

boost::asio::awaitable<bool> dispatch_message(const L2Message& message, FeedSenders& senders) {
    if (const auto sent = try_dispatch_message(message, senders)) co_return *sent;
    // A record for a waiting send is built as a named local first: g++ 12
    // destroys an aggregate-initialised temporary that is passed by value to
    // a coroutine inside a co_await expression twice (a double free).
    switch (message.index()) {
        case 0: {
            DepthOperation op = to_depth_operation(*std::get_if<l2::Depth>(&message));
            co_return co_await senders.depth.send(std::move(op));
        }
        case 1: {
            const auto& t = *std::get_if<l2::Trade>(&message);
            TradeRecord record{t.time, t.price, t.size, t.exchange};
            co_return co_await senders.trade.send(std::move(record));
        }
        case 2: {
            const auto& v = *std::get_if<l2::RtVolume>(&message);
            VolumeRecord record{v.total_volume, v.vwap};
            co_return co_await senders.volume.send(std::move(record));
        }
        case 3: {
            const auto& c = *std::get_if<l2::ContractInfo>(&message);
            CompanyMessage record = CompanyInfo{c.long_name, c.industry, c.category};
            co_return co_await senders.company.send(std::move(record));
        }
        case 4: co_return co_await send_snapshot(*std::get_if<l2::Snapshot>(&message), senders.depth);
        case 5: {
            std::string text = std::get_if<l2::DepthStatus>(&message)->message;
            co_return co_await senders.depth_status.send(std::move(text));
        }
        default: {
            const auto& l = *std::get_if<l2::Luld>(&message);
            LuldBand band{l.limit_up, l.limit_down};
            co_return co_await senders.luld.send(std::move(band));
        }
    }
}

}  // namespace ladderscope
