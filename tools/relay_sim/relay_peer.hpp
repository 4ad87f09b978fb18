#pragma once
// One client connection as the simulator's scripts and market see it,
// independent of the transport that carries it (WebSocket or QUIC).
//
// Everything runs on the simulator's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <spdlog/logger.h>

#include "async/async_event.hpp"
#include "tools/relay_sim/connection_record.hpp"
#include "tools/relay_sim/script.hpp"

namespace ladderscope::relay_sim {

// What the client has asked for so far on this connection.
struct ClientRequests {
    std::vector<std::string> subscribed;       // symbols of "subscribe"
    std::vector<std::string> luld_subscribed;  // symbols of "subscribe_luld"
    std::size_t texts = 0;                     // every text message
    std::size_t pong_frames = 0;
    bool gone = false;  // the client left (or the connection failed)
};

class RelayPeer {
public:
    RelayPeer(const boost::asio::any_io_executor& executor, std::shared_ptr<RecordBook> records, std::uint64_t id,
              std::shared_ptr<spdlog::logger> logger);
    virtual ~RelayPeer() = default;
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    // Each send returns false once the client is gone or the transport cannot
    // carry that kind of message.
    virtual boost::asio::awaitable<bool> send_data(std::vector<std::uint8_t> bytes, Carrier carrier) = 0;
    // Several data messages in as few writes as the transport allows (the
    // flooding market).
    virtual boost::asio::awaitable<bool> send_data_batch(const std::vector<std::vector<std::uint8_t>>& messages) = 0;
    // A length-prefixed stream with any length field (QUIC only).
    virtual boost::asio::awaitable<bool> send_stream_frame(std::uint32_t declared_length,
                                                           std::vector<std::uint8_t> bytes);
    virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
    virtual boost::asio::awaitable<bool> send_ping_frame(std::string payload) = 0;
    // Orderly close; returns when the closing handshake is over.
    virtual boost::asio::awaitable<void> close() = 0;
    // Abrupt end of the connection, without any closing handshake.
    virtual void drop() = 0;
    // From now on nothing more reaches the client, not even a transport-level
    // answer such as a pong, and nothing from it is looked at; the connection
    // stays open until the client leaves (then the peer is gone) or drop().
    // Sends fail from then on.
    virtual void go_silent() = 0;

    const ClientRequests& requests() const { return requests_; }
    // Suspends until `pred` holds or the client is gone; returns `pred`.
    boost::asio::awaitable<bool> wait_until(std::function<bool(const ClientRequests&)> pred);

    // Publishes the synthetic market's progress in this connection's record;
    // `book`, when given, is the market's rows at that moment.
    void report_market(std::uint64_t depth_ops_sent, bool paused, const l2::Snapshot* book = nullptr);
    // Publishes the count of market messages fully written so far.
    void report_messages_sent(std::uint64_t messages_sent);
    // Publishes a replay's progress: the recording's messages handled so
    // far, the recording time they reach, and whether that was the last.
    void report_replay(std::uint64_t replay_messages_sent, std::int64_t position_ms, bool ended);

    std::uint64_t id() const { return id_; }
    spdlog::logger& log() const { return *logger_; }

protected:
    // Called by the transport's reader.
    void on_text(std::string_view text);
    void on_pong_frame(std::string_view payload);
    void on_client_close_frame();
    void on_gone();

private:
    std::shared_ptr<RecordBook> records_;
    ClientRequests requests_;
    AsyncEvent changed_;
    std::uint64_t id_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ladderscope::relay_sim
