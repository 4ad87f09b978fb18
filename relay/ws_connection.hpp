#pragma once
// One client WebSocket connection to the relay (plain or over TLS), behind a
// narrow interface so that Beast and OpenSSL stay out of the callers' headers.
//
// Every operation runs on the connection's executor. connect() may be
// cancelled (raced with ||) without harm: the attempt keeps going underneath
// until abandon() or the destructor ends it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "contract/feed_fault.hpp"
#include "contract/ws_url.hpp"

namespace ladderscope {

// The client TLS settings: the platform's default trust store (honouring
// SSL_CERT_FILE / SSL_CERT_DIR), peer verification on, TLS 1.2 at least.
// Shared by the connections of one client task.
class WsTlsContext {
public:
    WsTlsContext();
    ~WsTlsContext();
    WsTlsContext(const WsTlsContext&) = delete;
    WsTlsContext& operator=(const WsTlsContext&) = delete;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct WsConnectionLimits {
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(30);
    std::size_t max_message_bytes = 1 << 20;
    // While a receive waits, a ping goes out after half of this without a
    // frame, and the receive fails when the next half passes without one too
    // (so a dead relay is noticed after one to one and a half times this).
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(20);
};

struct WsIncoming {
    enum class Kind {
        text,
        binary,
        closed,  // close frame from the relay, or the end of the stream
        error,
    };
    Kind kind = Kind::closed;
    // binary: the message, read in place: valid until the next receive or
    // close on this connection.
    std::span<const std::uint8_t> bytes;
    // text: the message; error: the error text.
    std::string text;
};

class WsConnection {
public:
    // `tls` is needed only for a secure URL.
    WsConnection(const boost::asio::any_io_executor& executor, std::shared_ptr<WsTlsContext> tls, WsUrl url,
                 WsConnectionLimits limits);
    // Abandons whatever is still in flight, unless a close is under way.
    ~WsConnection();
    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    // Name resolution, TCP, TLS (SNI and host-name check) and the WebSocket
    // upgrade. The error text never contains the URL.
    boost::asio::awaitable<Expected<void>> connect();
    // After a failed connect(): which kind of failure it was.
    FeedFault connect_fault() const;

    // Stops every network operation of this connection and closes its socket.
    void abandon();

    // Sends one text frame and waits until it is written.
    boost::asio::awaitable<Expected<void>> send_text(std::string_view text);

    // The next data message. Ping frames are answered with a pong carrying the
    // same payload, and pong frames skipped, while waiting. A relay silent for
    // the idle time-out (a stalled relay, or a half-open connection) makes
    // this an error. Not to be raced or cancelled (that would fail the
    // stream): close() ends a pending receive once the closing handshake is
    // over or its time-out has passed.
    boost::asio::awaitable<WsIncoming> receive();

    // The next data message without waiting, when it is a binary message that
    // has already been read whole (as most are while the relay streams);
    // false when receive() is needed for the next one. Messages come in order
    // whichever of the two takes them.
    bool try_receive(WsIncoming& out);

    // Starts the closing handshake (close frame without status code) and
    // returns at once; the socket is closed when the relay answers or after
    // the handshake time-out.
    void close();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ladderscope
