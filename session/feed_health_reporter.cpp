#include "session/feed_health_reporter.hpp"

#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/wait_any.hpp"
#include "contract/feed_recorder.hpp"
#include "session/alert_announcer.hpp"
#include "session/clock_grid.hpp"
#include "session/protocol.hpp"
#include "session/replay_status.hpp"
#include "session/session_recording.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using Clock = FeedHealthMonitor::Clock;

std::uint64_t whole_ms(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Per second over `elapsed`, rounded; 0 over no time at all.
std::uint64_t per_second(std::uint64_t count, Clock::duration elapsed) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    if (us <= 0) return 0;
    return static_cast<std::uint64_t>(static_cast<double>(count) * 1e6 / static_cast<double>(us) + 0.5);
}

}  // namespace

FeedHealthMonitor::FeedHealthMonitor(std::shared_ptr<const FeedHealth> health, std::string protocol,
                                     Clock::time_point start)
    : health_(std::move(health)),
      protocol_(std::move(protocol)),
      forwarders_count_(protocol_of(protocol_) == Protocol::quic_tunnel || protocol_of(protocol_) == Protocol::direct),
      last_activity_at_(start),
      reported_at_(start) {}

FeedHealthMonitor::Totals FeedHealthMonitor::totals() const {
    const FeedHealth& h = *health_;
    if (forwarders_count_ && h.received == 0) {
        return {h.applied(), h.depth_applied, h.applied(), h.depth_applied};
    }
    return {h.received, h.depth_received, h.applied(), h.depth_applied};
}

void FeedHealthMonitor::sample(Clock::time_point now) {
    const Totals t = totals();
    // A message counts as activity when the transport takes it off the link
    // (decodable or not) or, for a transport that counts nothing, when a
    // forwarder takes it.
    const std::uint64_t activity = t.messages + t.applied;
    if (activity != last_activity_) {
        last_activity_ = activity;
        last_activity_at_ = now;
    }
}

FeedHealthPayload FeedHealthMonitor::report(Clock::time_point now, bool final) {
    sample(now);
    const FeedHealth& h = *health_;
    const Totals t = totals();
    const auto elapsed = now - reported_at_;

    FeedHealthPayload p;
    p.protocol = protocol_;
    // The gateway's connection is made before the session starts: a gateway
    // that keeps no link state is taken to be up.
    const FeedLink link = forwarders_count_ && h.link == FeedLink::connecting ? FeedLink::up : h.link;
    // A link down for a fault that a new attempt alone will not mend (a
    // refused key, a certificate) is failed, though the transport tries again.
    p.link = link == FeedLink::reconnecting && needs_the_trader(h.reason.kind) ? std::string("failed")
                                                                                : std::string(feed_link_name(link));
    // The link is up but the source has said that no data comes.
    if (link == FeedLink::up && h.source_stalled()) p.link = "stale";
    p.messages_per_sec = per_second(t.messages - reported_.messages, elapsed);
    p.depth_messages_per_sec = per_second(t.depth_messages - reported_.depth_messages, elapsed);
    p.applied_per_sec = per_second(t.applied - reported_.applied, elapsed);
    p.depth_applied_per_sec = per_second(t.depth_applied - reported_.depth_applied, elapsed);
    p.messages = t.messages;
    p.applied = t.applied;
    p.gaps = h.gaps;
    p.missed = h.missed;
    p.undecodable = h.undecodable;
    p.reconnects = h.reconnects;
    p.datagrams_dropped = h.datagrams_dropped;
    p.idle_ms = whole_ms(now - last_activity_at_);
    p.final = final;
    if (!h.reason.empty()) p.reason = h.reason;

    reported_ = t;
    reported_at_ = now;
    return p;
}

namespace {

// What a recording was last told of the feed's health.
struct RecordedHealth {
    std::uint64_t missed = 0;
    std::uint64_t reconnects = 0;
    FeedLink link = FeedLink::connecting;
};

void note_health_changes(FeedRecorder& recorder, const FeedHealth& health, RecordedHealth& recorded) {
    if (health.missed != recorded.missed) recorder.note_gap(health.missed - recorded.missed);
    for (auto n = recorded.reconnects; n < health.reconnects; ++n) recorder.note_reconnect();
    if (health.link != recorded.link) recorder.note_link(health.link);
    recorded = {health.missed, health.reconnects, health.link};
}

}  // namespace

asio::awaitable<void> run_feed_health_reporter(AppContext& app, StopWatcher stop, std::shared_ptr<FeedHealth> health,
                                               std::string protocol) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto start = Clock::now();
    FeedHealthMonitor monitor(health, std::move(protocol), start);
    // On the clock's grid, as the depth forwarder's tick: a sample falls on
    // one of its ticks and a report on one of the samples.
    auto next_sample = next_on_grid(start, kHealthSample);
    auto next_report = next_on_grid(start, kHealthReport);
    RecordedHealth recorded{health->missed, health->reconnects, health->link};
    const AlertEngine::Fired alert = alert_announcer(app);

    for (;;) {
        if (stop.has_changed()) {
            if (stop.mark_seen()) {
                health->settle_gaps(true);
                app.emit(event::feed_health, to_json(monitor.report(Clock::now(), true)));
                co_return;
            }
            continue;
        }
        const auto now = Clock::now();
        if (now >= next_sample) {
            health->settle_gaps();
            monitor.sample(now);
            const FeedObservation feed{
                health->gaps, health->reconnects,
                health->link == FeedLink::reconnecting && needs_the_trader(health->reason.kind),
                std::chrono::duration_cast<std::chrono::milliseconds>(monitor.idle(now))};
            app.state.alerts.on_feed(feed, app.clock(), alert);
            if (app.state.recorder) note_health_changes(*app.state.recorder, *health, recorded);
            // Missed samples are skipped, not bunched (a busy thread).
            next_sample = next_on_grid(now, kHealthSample);
            if (now >= next_report) {
                app.emit(event::feed_health, to_json(monitor.report(now, false)));
                if (app.state.recorder) app.emit(event::recording_status, to_json(recording_status(app.state)));
                if (app.state.replay) app.emit(event::replay_status, to_json(replay_status(*app.state.replay)));
                next_report = next_on_grid(now, kHealthReport);
            }
            continue;
        }
        co_await wait_any(stop.wait_changed(), wait_until(timer, next_sample));
    }
}

}  // namespace ladderscope
