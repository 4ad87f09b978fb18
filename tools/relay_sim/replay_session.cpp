#include "tools/relay_sim/replay_session.hpp"

#include <algorithm>
#include <optional>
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

boost::asio::awaitable<void> run_replay_session(RelayPeer& peer, const RecordedMarket& market, ReplayPace pace,
                                                std::chrono::milliseconds ping_interval,
                                                const std::atomic<bool>& paused, const std::atomic<bool>* flooding) {
    namespace asio = boost::asio;
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;

    if (!co_await peer.wait_until([](const ClientRequests& r) { return !r.subscribed.empty(); })) co_return;
    const std::string symbol = peer.requests().subscribed.front();
    peer.log().info("connection {}: replaying {} ({} of {}, {} messages) as {}", peer.id(), market.path.string(),
                    market.symbol, market.protocol, market.messages.size(), symbol);

    const auto& messages = market.messages;
    std::uint64_t seq = 0;
    std::uint64_t depth_ops_sent = 0;
    std::size_t next = 0;  // the next message of the recording
    auto report = [&](bool now_paused) {
        const bool ended = next == messages.size();
        peer.report_market(depth_ops_sent, now_paused, ended ? &market.final_book : nullptr);
        const std::int64_t position_ns = next == 0 ? 0 : messages[next - 1].t_ns - market.first_t_ns;
        peer.report_replay(next, position_ns / 1'000'000, ended);
    };
    // The recording's message as the relay sends it to this client: its
    // symbol is the one the client asked for.
    auto envelope_of = [&](std::size_t i) {
        L2Envelope envelope{++seq, messages[i].message};
        std::visit([&](auto& body) { body.symbol = symbol; }, envelope.message);
        return envelope;
    };
    // Left out, as the synthetic market leaves them out: bands for a client
    // that did not ask for them (yet: the latest one goes once it asks).
    std::optional<std::size_t> band_held;
    auto wanted = [&](std::size_t i) {
        if (!std::holds_alternative<l2::Luld>(messages[i].message) || !peer.requests().luld_subscribed.empty())
            return true;
        band_held = i;
        return false;
    };

    if (!co_await peer.send_text(fmt::format(R"({{"type":"Status","message":"subscribed","symbol":"{}"}})", symbol)))
        co_return;
    report(false);

    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::vector<std::vector<std::uint8_t>> encoded;  // one flat write
    auto next_ping = Clock::now() + ping_interval;
    // Recorded pace: message i is due at `pace_start` + its time since the first.
    auto pace_start = Clock::now();
    auto next_report = pace_start + 100ms;
    bool pause_reported = false;
    Clock::time_point paused_at;
    bool end_logged = false;

    for (;;) {
        if (peer.requests().gone) {
            report(false);
            co_return;
        }
        auto now = Clock::now();
        if (paused.load(std::memory_order_relaxed) && next < messages.size()) {
            if (!pause_reported) {
                report(true);
                paused_at = now;
            }
            pause_reported = true;
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (pause_reported) {
            pause_reported = false;
            pace_start += now - paused_at;  // the recording goes on where it stopped
            report(false);
        }
        if (now >= next_report) {
            report(false);
            next_report = now + 100ms;
        }
        if (ping_interval > 0ms && now >= next_ping) {
            if (!co_await peer.send_text(R"({"type":"Ping"})")) co_return;
            next_ping = now + ping_interval;
        }
        if (band_held && !peer.requests().luld_subscribed.empty()) {
            const L2Envelope envelope = envelope_of(*band_held);
            band_held.reset();
            std::vector<std::uint8_t> bytes = encode_envelope(envelope);
            peer.report_messages_sent(seq);
            const bool sent = co_await peer.send_data(std::move(bytes), Carrier::any);
            if (!sent) {
                report(false);
                co_return;
            }
            continue;
        }
        if (next == messages.size()) {
            if (!end_logged) {
                end_logged = true;
                report(false);
                peer.log().info("connection {}: replay ended: {} messages sent, {} depth operations, {:.3f} s of "
                                "recording",
                                peer.id(), seq, depth_ops_sent,
                                static_cast<double>(market.last_t_ns - market.first_t_ns) / 1e9);
            }
            // Quiet from here on, but for the Ping texts, until the client leaves.
            timer.expires_after(ping_interval > 0ms ? std::min<Clock::duration>(next_ping - now, 100ms) : 100ms);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }

        const bool flat = pace == ReplayPace::flat || (flooding && flooding->load(std::memory_order_relaxed));
        if (flat) {
            // Many messages a write, as the flooding market sends them.
            std::uint64_t batch_ops = 0;
            std::size_t batch_bytes = 0;
            encoded.clear();
            for (; next < messages.size() && batch_bytes < kFloodBatchBytes; ++next) {
                if (!wanted(next)) continue;
                batch_ops += depth_operations(messages[next].message);
                const L2Envelope envelope = envelope_of(next);
                encoded.push_back(encode_envelope(envelope));
                batch_bytes += encoded.back().size();
            }
            peer.report_messages_sent(seq);
            if (!encoded.empty()) {
                const bool sent = co_await peer.send_data_batch(encoded);
                if (!sent) {
                    report(false);
                    co_return;
                }
            }
            depth_ops_sent += batch_ops;
            pace_start = Clock::now() - std::chrono::nanoseconds(
                                            next < messages.size() ? messages[next].t_ns - market.first_t_ns : 0);
            continue;
        }

        const auto due = pace_start + std::chrono::nanoseconds(messages[next].t_ns - market.first_t_ns);
        if (now < due) {
            auto wake = std::min<Clock::time_point>(due, now + 50ms);
            if (ping_interval > 0ms) wake = std::min(wake, next_ping);
            timer.expires_at(wake);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Every message that is due goes now, one write each.
        while (next < messages.size() && pace_start + std::chrono::nanoseconds(messages[next].t_ns -
                                                                                 market.first_t_ns) <= now) {
            const std::size_t i = next++;
            if (!wanted(i)) continue;
            const auto ops = depth_operations(messages[i].message);
            const L2Envelope envelope = envelope_of(i);
            std::vector<std::uint8_t> bytes = encode_envelope(envelope);
            peer.report_messages_sent(seq);
            const bool sent = co_await peer.send_data(std::move(bytes), Carrier::any);
            if (!sent) {
                report(false);
                co_return;
            }
            depth_ops_sent += ops;
            if (peer.requests().gone || paused.load(std::memory_order_relaxed)) break;
        }
    }
}

}  // namespace ladderscope::relay_sim
