/*
 * Turns a recording file into the list of messages a relay would send for it, together with the
 * order book those messages build. A single pass over the reader's records converts the supported
 * kinds into feed messages and appends each with its receive time. Depth records and the first
 * keyframe also go into a local order book during that pass. Its rows become the final book at the
 * end, so the final book reflects the same operations as the message list. A file that cannot be
 * opened gives an error instead of a market.
 */
#include "tools/relay_sim/recorded_market.hpp"

#include <variant>

#include "book/order_book.hpp"
#include "record/recording_reader.hpp"

namespace ladderscope::relay_sim {
namespace {

const char* side_text(Side side) { return side == Side::bid ? "bid" : "ask"; }

// The keyframe's rows as a snapshot, each also put in `book` as a client
// puts a snapshot's rows.
l2::Snapshot snapshot_of(const Keyframe& keyframe, const std::string& symbol, OrderBook& book) {
    l2::Snapshot s{symbol, {}, {}};
    for (const Side side : {Side::bid, Side::ask}) {
        auto& entries = side == Side::bid ? s.bids : s.asks;
        for (const auto& row : side == Side::bid ? keyframe.bids : keyframe.asks) {
            entries.push_back({row.position, side_text(side), row.price, row.size, row.market_maker});
            book.apply_operation(
                DepthOperation{row.market_maker, row.price, row.size, row.position, side, DepthAction::insert});
        }
    }
    return s;
}

// Appends in the order in which rows_by_position yields the rows. `out` is not cleared first, so
// the caller passes an empty vector.
void add_rows(const OrderBook& book, Side side, std::vector<SnapshotEntry>& out) {
    for (const auto& [position, entry] : book.rows_by_position(side))
        out.push_back({position, side_text(side), entry.price, entry.size, entry.market_maker});
}

}  // namespace

Expected<RecordedMarket> load_recorded_market(const std::filesystem::path& path) {
    // With an error code these checks do not throw, so a path that cannot be examined also ends in
    // the error return below.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return make_error(path.string() + ": " + (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file"));
    }
    auto opened = RecordingReader::open(path);
    if (!opened) return make_error(opened.error());  // names the file
    auto& reader = *opened;

    RecordedMarket market;
    market.path = path;
    market.symbol = reader.header().symbol;
    market.protocol = reader.header().protocol;
    // The book the messages build, from the client's side: a snapshot
    // inserts its rows, a depth record applies as the client applies it.
    OrderBook book(market.symbol);
    bool keyframe_seen = false;
    // Keeps the two times in step with the list. The emptiness test has to come before the
    // push_back: for messages at 100, 250 and 400 ns, first_t_ns stays 100 and last_t_ns ends at
    // 400. Without messages both stay 0.
    auto add = [&](std::int64_t t_ns, L2Message message) {
        if (market.messages.empty()) market.first_t_ns = t_ns;
        market.last_t_ns = t_ns;
        market.messages.push_back({t_ns, std::move(message)});
    };

    auto cursor = reader.records();
    while (const Record* record = cursor.next()) {
        if (const auto* d = std::get_if<RecordedDepth>(record)) {
            const auto& op = d->operation;
            add(d->t_ns, l2::Depth{market.symbol, op.position, static_cast<std::int32_t>(op.operation),
                                   side_text(op.side), op.price, op.size, op.market_maker});
            // The book gets the same operation as the message above; leaving out either one would
            // make final_book differ from what a client builds.
            book.apply_operation(op);
            ++market.depth_operations;
        } else if (const auto* t = std::get_if<RecordedTrade>(record)) {
            add(t->t_ns, l2::Trade{market.symbol, t->trade.time, t->trade.price, t->trade.size, t->trade.exchange});
        } else if (const auto* v = std::get_if<RecordedVolume>(record)) {
            add(v->t_ns, l2::RtVolume{market.symbol, v->volume.total_volume, v->volume.vwap});
        } else if (const auto* c = std::get_if<RecordedCompany>(record)) {
            if (!c->company) {
                // Leaves before `add`, so such a record does not move the first or last time
                // either.
                ++market.companies_without_details;
                continue;
            }
            add(c->t_ns, l2::ContractInfo{market.symbol, c->company->long_name, c->company->industry,
                                          c->company->category});
        } else if (const auto* s = std::get_if<RecordedDepthStatus>(record)) {
            add(s->t_ns, l2::DepthStatus{market.symbol, s->text});
        } else if (const auto* l = std::get_if<RecordedLuld>(record)) {
            add(l->t_ns, l2::Luld{market.symbol, l->band.limit_up, l->band.limit_down, std::nullopt});
        } else if (const auto* k = std::get_if<Keyframe>(record); k && !keyframe_seen) {
            // The state the recorded session started from.
            keyframe_seen = true;
            // Also fills `book`, so the depth records that follow apply on top of these rows.
            auto snapshot = snapshot_of(*k, market.symbol, book);
            // Counted before the snapshot is moved away below. With 10 bids and 8 asks this adds
            // 18, while a depth record adds 1.
            market.depth_operations += snapshot.bids.size() + snapshot.asks.size();
            add(k->t_ns, std::move(snapshot));
        } else {
            ++market.records_skipped;  // later keyframes, health, and kinds that are not feed records
        }
    }
    // Copied out because the reader ends with this function and the market outlives it.
    for (const auto& w : reader.warnings()) market.warnings.push_back(w.text);
    market.final_book.symbol = market.symbol;
    add_rows(book, Side::bid, market.final_book.bids);
    add_rows(book, Side::ask, market.final_book.asks);
    return market;
}

}  // namespace ladderscope::relay_sim
