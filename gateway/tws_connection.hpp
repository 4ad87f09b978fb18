#pragma once
// One TWS API connection: the handshake, one reader task that routes every
// incoming message by request id to the stream of its open request, and a
// write queue that keeps the frames of several tasks whole and in order.
//
// Everything runs on one executor (the core's), so the handle may be used
// from several tasks at once without locks. The connection closes when the
// last `TwsClient` handle goes; the reader and writer keep only the inner
// state alive, never the handle.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "base/expected.hpp"
#include "contract/feed_fault.hpp"
#include "contract/feed_health.hpp"
#include "contract/tunnel_admission.hpp"
#include "gateway/tws_messages.hpp"

namespace ladderscope::tws {

struct ConnectionState;

// What a request's stream carries: its data messages and the errors and
// notices the gateway addresses to it.
using StreamItem =
    std::variant<DepthRow, TickByTickLast, TickSize, TickString, TickPrice, TickGeneric, ErrorMessage, ContractDetails>;

// How a request's stream ends besides the connection closing.
enum class StreamEnd {
    on_cancel,          // market data, depth, tick-by-tick: runs until cancelled
    on_end_or_error,    // contract details: the end marker, or an error, ends it
};

// Why a connect failed, for the code that decides what to try next (the
// text is for people).
enum class ConnectFailure {
    io,                       // resolving, binding, connecting, writing: the socket failed
    client_id_in_use,         // the gateway's error 326
    closed_during_handshake,  // the gateway (or its path) closed before the API started
    timed_out,                // no complete handshake within the time allowed
    refused,                  // the gateway answered, but not as a usable peer (version, bad reply)
    tunnel,                   // the tunnel in front of the gateway failed (auth, service, QUIC)
};

struct ConnectError {
    ConnectFailure kind = ConnectFailure::io;
    std::string text;
    // What the trader is told of it: the kind, and the gateway's error
    // number when it gave one.
    FeedFault fault = FeedFault::other;
    std::int64_t code = 0;
};

struct ConnectOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 4001;
    std::int32_t client_id = 0;
    // When set, the socket is bound to the host's address first and its
    // local address registered here before the connect (the tunnel's
    // listener admits only registered peers).
    std::shared_ptr<TunnelAdmission> admission;
    // When set, the connection counts here the data messages it takes off
    // the wire and the ones it could not decode (the feed's health).
    std::shared_ptr<FeedHealth> health;
    // The version exchange and start of the API must be done within this.
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(10);
};

// An open request. Dropping it (or calling `cancel`) before its stream has
// ended sends the request's cancel message.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

    // The next item, or nothing once the stream has ended.
    boost::asio::awaitable<std::optional<StreamItem>> next();
    void cancel();
    std::int32_t request_id() const { return req_id_; }

private:
    friend class TwsClient;
    std::shared_ptr<ConnectionState> state_;
    std::int32_t req_id_ = 0;
    Receiver<StreamItem> items_;
    std::string cancel_frame_;
};

class TwsClient {
public:
    // Connects, exchanges versions and starts the API with the client id;
    // done when the gateway's first order id arrives. A refused client id
    // fails as client_id_in_use with a text holding "326"; a connection
    // closed during the handshake fails as closed_during_handshake with a
    // text holding "early eof", unless the tunnel it came through reported
    // why (then as tunnel, with the tunnel's text).
    class ConnectResult;
    static boost::asio::awaitable<ConnectResult> connect(boost::asio::any_io_executor executor, ConnectOptions options);

    ~TwsClient();
    TwsClient(const TwsClient&) = delete;
    TwsClient& operator=(const TwsClient&) = delete;

    boost::asio::any_io_executor executor() const;
    int server_version() const;
    bool is_open() const;
    // Suspends until the connection has closed, whoever closed it.
    boost::asio::awaitable<void> wait_closed();
    // A request id unused on this connection.
    std::int32_t next_request_id();
    // The messages the gateway addresses to the connection rather than to a
    // request (farm status, connectivity), from the first after the
    // handshake on; closed with the connection. Only the first call gets
    // them; they wait for it in a queue of 64, past which they are only
    // logged.
    Receiver<ErrorMessage> take_connection_notices();
    // Sends `request` (a whole frame) and opens its stream; `cancel` is the
    // frame sent when the subscription is dropped early (empty: none).
    // Fails when the connection is closed.
    Expected<Subscription> open(std::int32_t req_id, std::string request, std::string cancel, StreamEnd end);

private:
    explicit TwsClient(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
    std::shared_ptr<ConnectionState> state_;
};

// A connected client, or why there is none; read like an Expected.
class TwsClient::ConnectResult {
public:
    ConnectResult() : ConnectResult(ConnectError{}) {}
    ConnectResult(std::shared_ptr<TwsClient> client) : client_(std::move(client)) {}
    ConnectResult(ConnectError error) : error_(std::move(error)) {}

    explicit operator bool() const noexcept { return client_ != nullptr; }
    std::shared_ptr<TwsClient>& operator*() noexcept { return client_; }
    std::shared_ptr<TwsClient>* operator->() noexcept { return &client_; }
    const std::string& error() const noexcept { return error_.text; }
    ConnectFailure failure() const noexcept { return error_.kind; }
    const ConnectError& detail() const noexcept { return error_; }

private:
    std::shared_ptr<TwsClient> client_;
    ConnectError error_;
};

}  // namespace ladderscope::tws
