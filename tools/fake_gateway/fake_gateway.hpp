#pragma once
// A local stand-in for an Interactive Brokers TWS / IB Gateway: the server
// side of the TWS API handshake at a chosen server version, client ids that
// are already taken (error 326 and close, or a close without a word), and
// for each request either scripted replies (tests) or a synthetic market:
// a depth book sent as updateMktDepthL2 rows with market makers,
// tick-by-tick trades, Volume and RT Volume ticks, and contract details.
// It records what every client sent.
//
// The gateway runs on a thread and io_context of its own; every public
// function may be called from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/fake_gateway/server_messages.hpp"

namespace ladderscope::fake_gateway {

// A reply frame to a request, given the request's id.
using Reply = std::function<std::string(std::int32_t req_id)>;

enum class Refusal {
    error_326,  // error 326, then close
    close,      // close without a word ("early eof" at the client)
};

// Which request a timed message goes to: the connection, or the request of
// that kind once the client has made it.
enum class ScriptTarget { connection, depth, trades, market_data };

// A message sent a while after the handshake; `frame` is given the request's
// id (-1 for the connection) and the connection's server version.
struct TimedReply {
    std::chrono::milliseconds at{0};
    ScriptTarget target = ScriptTarget::connection;
    std::function<std::string(std::int32_t req_id, int server_version)> frame;
};

// What the gateway answers to each kind of request. An empty list sends
// nothing; `synthetic` replaces the depth, trade and market-data lists with
// the synthetic market.
struct GatewayScript {
    std::vector<Reply> depth;
    std::vector<Reply> trades;
    std::vector<Reply> market_data;
    // Contract details: these entries and the end marker, unless
    // `contract_error` is set, which is sent instead.
    std::vector<ContractEntry> contract_entries;
    std::optional<Reply> contract_error;
    // Sent to the connection (not to a request) right after the handshake.
    std::vector<std::string> after_handshake;
    // Sent at their times after the handshake (a scenario, see scenario.hpp).
    std::vector<TimedReply> timed;
};

struct SyntheticMarket {
    bool enabled = false;
    double mid = 100.0;
    double tick = 0.01;
    // Depth updates per second after the initial book; 0 sends as fast as
    // the connection takes them.
    double depth_rate = 50.0;
    // Depth updates to send in all, after the initial book; none: no limit.
    std::optional<std::uint64_t> depth_count;
    std::chrono::milliseconds trade_interval{400};
    std::chrono::milliseconds volume_interval{1000};
};

struct FakeGatewayConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    int server_version = 176;  // spoken (the client's highest instead, if that is lower)
    std::set<std::int32_t> client_ids_in_use;
    Refusal refusal = Refusal::error_326;
    // Closes every connection right after reading its version range.
    bool close_during_handshake = false;
    GatewayScript script;
    SyntheticMarket synthetic;
    std::string managed_accounts = "DU1234567";
};

// One row of the synthetic depth book as last sent.
struct GatewayBookRow {
    int side = 0;  // the TWS codes: 1 bid, 0 ask
    int position = 0;
    double price = 0.0;
    std::int64_t size = 0;
    std::string market_maker;
};

struct GatewayConnectionRecord {
    std::string offered_versions;  // "v100..176"
    int server_version = 0;        // what the gateway answered
    std::optional<std::int32_t> client_id;
    bool refused = false;
    // Every message after the version exchange (start of the API included),
    // as payloads without their length prefix, in arrival order.
    std::vector<std::string> messages;
    bool closed = false;
    std::uint64_t depth_sent = 0;
    // Depth rows handed to the writer so far, the initial book included (up
    // to date within 10 ms), and the synthetic book they built.
    std::uint64_t depth_rows_sent = 0;
    std::vector<GatewayBookRow> book;
};

// What the synthetic market does: streams at its rate, says nothing (no
// depth, trades or volume), or sends depth as fast as each client reads it.
enum class GatewayMarket { streaming, paused, flooding };

using GatewayRecordsPredicate = std::function<bool(const std::vector<GatewayConnectionRecord>&)>;

class FakeGateway {
public:
    // Binds the listener; throws std::runtime_error when it cannot.
    explicit FakeGateway(FakeGatewayConfig config);
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    void start();
    void stop();

    std::uint16_t port() const;
    std::vector<GatewayConnectionRecord> connections() const;
    bool wait_for(const GatewayRecordsPredicate& pred, std::chrono::milliseconds timeout) const;
    // Closes every open client connection (the gateway going away).
    void drop_connections();
    // From any thread; applies to every synthetic stream at once.
    void set_market(GatewayMarket market);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The fields of a message payload, split at their NUL terminators.
std::vector<std::string> fields_of(const std::string& payload);

}  // namespace ladderscope::fake_gateway
