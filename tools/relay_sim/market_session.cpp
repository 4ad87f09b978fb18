#include "tools/relay_sim/market_session.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tools/l2_encoding/l2_encoder.hpp"
#include "tools/relay_sim/flood_batch.hpp"

namespace ladderscope::relay_sim {

boost::asio::awaitable<void> run_market_session(RelayPeer& peer, const MarketOptions& options, std::uint64_t seed,
                                                const std::atomic<bool>& paused, const std::atomic<bool>* flooding) {
    namespace asio = boost::asio;
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;

    if (!co_await peer.wait_until([](const ClientRequests& r) { return !r.subscribed.empty(); })) co_return;
    const std::string symbol = peer.requests().subscribed.front();
    SyntheticMarket market(symbol, options, seed);
    peer.log().info("connection {}: streaming {} from {:.2f}", peer.id(), symbol, market.mid_price());

    std::uint64_t seq = 0;
    std::uint64_t depth_ops_sent = 0;
    bool pause_reported = false;
    // The market's rows go along when it pauses or ends: then they are the
    // book that every message sent so far has built.
    auto report = [&](bool now_paused, bool with_book = false) {
        if (!with_book) {
            peer.report_market(depth_ops_sent, now_paused);
            return;
        }
        const l2::Snapshot book = market.snapshot();
        peer.report_market(depth_ops_sent, now_paused, &book);
    };
    // Counts a message's depth operations once it is fully written; a failed
    // send ends the session, so the record gets its final count here.
    // Takes an rvalue reference: the argument lives through the co_await that
    // awaits this call, and a by-value coroutine parameter would be a copy.
    auto send = [&](L2Message&& message) -> asio::awaitable<bool> {
        const auto ops = depth_operations(message);
        // Named locals: g++ 12 destroys an aggregate temporary that lives
        // across a co_await twice.
        const L2Envelope envelope{++seq, std::move(message)};
        std::vector<std::uint8_t> bytes = encode_envelope(envelope);
        // Counted before the write: a stop may end the simulator between a
        // write reaching the socket and its completion.
        peer.report_messages_sent(seq);
        const bool sent = co_await peer.send_data(std::move(bytes), Carrier::any);
        if (sent) depth_ops_sent += ops;
        else report(false, true);
        co_return sent;
    };

    if (!co_await send(market.contract_info())) co_return;
    if (!co_await peer.send_text(fmt::format(R"({{"type":"Status","message":"subscribed","symbol":"{}"}})", symbol)))
        co_return;
    if (!co_await send(market.status_notice(fmt::format("Synthetic depth feed: {} venues", options.venues.size()))))
        co_return;
    if (!co_await send(market.snapshot())) co_return;
    report(false);

    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::vector<L2Message> batch;
    std::vector<std::vector<std::uint8_t>> encoded;  // one flood write
    bool luld_sent = false;
    auto next_ping = Clock::now() + options.ping_interval;
    auto pace_start = Clock::now();
    auto next_report = pace_start + 100ms;
    std::uint64_t paced = 0;
    bool was_flooding = options.flood;

    for (;;) {
        if (peer.requests().gone) {
            report(false, true);
            co_return;
        }
        if (paused.load(std::memory_order_relaxed)) {
            if (!pause_reported) report(true, true);
            pause_reported = true;
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (pause_reported) {
            report(false);
            pause_reported = false;
            pace_start = Clock::now();  // no burst to make up for the pause
            paced = 0;
        }
        const bool luld = !peer.requests().luld_subscribed.empty();
        if (luld && !luld_sent) {
            if (!co_await send(market.luld_band())) co_return;
            luld_sent = true;
        }
        auto now = Clock::now();
        if (now >= next_report) {
            report(false);
            next_report = now + 100ms;
        }
        if (options.ping_interval > 0ms && now >= next_ping) {
            if (!co_await peer.send_text(R"({"type":"Ping"})")) co_return;
            next_ping = now + options.ping_interval;
        }
        const bool flood = options.flood || (flooding && flooding->load(std::memory_order_relaxed));
        if (flood != was_flooding) {
            was_flooding = flood;
            pace_start = now;  // the paced rate starts afresh after a flood
            paced = 0;
        }
        if (flood) {
            // Hundreds of frames per write: one system call per message would
            // make the simulator, not the client, the limit of a benchmark.
            std::uint64_t batch_ops = 0;
            std::size_t batch_bytes = 0;
            encoded.clear();
            while (batch_bytes < kFloodBatchBytes) {
                batch.clear();
                market.step(batch);
                for (auto& message : batch) {
                    if (std::holds_alternative<l2::Luld>(message) && !luld) continue;
                    batch_ops += depth_operations(message);
                    const L2Envelope envelope{++seq, std::move(message)};
                    encoded.push_back(encode_envelope(envelope));
                    batch_bytes += encoded.back().size();
                }
            }
            peer.report_messages_sent(seq);
            if (!co_await peer.send_data_batch(encoded)) {
                report(false, true);
                co_return;
            }
            depth_ops_sent += batch_ops;
            continue;
        }
        if (options.messages_per_second <= 0.0) {
            timer.expires_after(50ms);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        const auto due = pace_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                          static_cast<double>(paced) / options.messages_per_second));
        if (now < due) {
            auto wake = std::min(due, now + 50ms);
            if (options.ping_interval > 0ms) wake = std::min(wake, next_ping);
            timer.expires_at(wake);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // A client that stalled gets the present, not a burst of the past.
        if (now - due > 1s) {
            pace_start = now;
            paced = 0;
        }
        batch.clear();
        market.step(batch);
        for (auto& message : batch) {
            if (std::holds_alternative<l2::Luld>(message) && !luld) continue;
            if (!co_await send(std::move(message))) co_return;
            ++paced;
        }
    }
}

}  // namespace ladderscope::relay_sim
