#pragma once
// What each client did on each connection to the simulator, readable from any
// thread while the simulator runs.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "relay/l2_message.hpp"

namespace ladderscope::relay_sim {

struct ConnectionRecord {
    std::uint64_t id = 0;
    std::string target;       // request target as received (test data: may hold a key)
    int refused_status = 0;   // HTTP status of a refused upgrade, 0 when upgraded
    bool upgraded = false;
    bool stalled = false;     // held without any answer (scripted)
    std::string auth_line;    // QUIC: the auth line as received (test data: holds a key)
    bool auth_refused = false;  // QUIC: the auth line was answered with a refusal
    std::vector<std::string> service_lines;  // tunnel: the service request of each stream
    std::vector<std::string> texts;          // text frames from the client, in order
    std::vector<std::string> pong_payloads;  // pong frames from the client
    std::size_t subscriptions = 0;           // subscribe / subscribe_luld requests
    std::vector<std::string> symbols;        // the symbols of the subscribe requests, in order
    bool client_close_frame = false;         // the client sent a close frame
    bool ended = false;                      // the connection is over
    // Depth operations of the synthetic market fully written (a snapshot
    // counts one per row); brought up to date at least every 100 ms and
    // whenever the market pauses or ends.
    std::uint64_t depth_ops_sent = 0;
    bool market_paused = false;  // the market stopped sending (RelaySim::set_market_flow)
    // Market messages handed to the transport (the last sequence number
    // sent), counted as each write starts: every message the client can
    // have had, and at most the one being written beyond those.
    std::uint64_t messages_sent = 0;
    // The market's rows when it last paused, or when the client left; a
    // replay's, the recording's final book once it was all sent.
    std::optional<l2::Snapshot> book;
    // A replay (--replay): the recording's messages fully written so far,
    // where in the recording they reach (ms after its first message), and
    // whether the last of them went out.
    bool replay = false;
    std::uint64_t replay_messages_sent = 0;
    std::int64_t replay_position_ms = 0;
    bool replay_ended = false;
    std::chrono::steady_clock::time_point opened_at;  // TCP connection accepted
    std::chrono::steady_clock::time_point ended_at;
};

using RecordsPredicate = std::function<bool(const std::vector<ConnectionRecord>&)>;

class RecordBook {
public:
    // Adds a record and returns its id (1, 2, ...).
    std::uint64_t open();
    // Changes one record under the lock and wakes the waiters.
    void update(std::uint64_t id, const std::function<void(ConnectionRecord&)>& change);
    // Marks the connection over (once).
    void end(std::uint64_t id);
    std::vector<ConnectionRecord> snapshot() const;
    // Blocks the calling thread until `pred` holds or `timeout` passes.
    bool wait_for(const RecordsPredicate& pred, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ConnectionRecord> records_;
};

}  // namespace ladderscope::relay_sim
