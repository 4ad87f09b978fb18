#pragma once
// One QUIC connection (client or server side) as the relay code sees it:
// streams carrying lines or fixed-size records, and unreliable datagrams.
// The protocol machinery (ngtcp2, GnuTLS) stays behind the pimpl so that
// including this header costs no more than Asio does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "async/stop_signal.hpp"
#include "base/expected.hpp"

namespace ladderscope::quic {

namespace detail {
struct Core;
}

using StreamId = std::int64_t;

// The error text of a connect that a stop change ended; callers compare
// against it to tell a wanted stop from a failure worth logging.
inline constexpr std::string_view connect_stopped = "connect stopped";

// Which certificate authorities a client accepts. The system roots always
// count; the extra files are added to them, never in place of them.
struct TrustConfig {
    std::string extra_ca_file;      // PEM; empty for none
    bool use_ssl_cert_file = true;  // also read $SSL_CERT_FILE when it names a readable file
};

// Why a connection ended, for code that must tell one cause from another
// (the text beside it is for people).
enum class CloseKind {
    open,               // not closed
    local,              // closed by this side (close(), or the handle released)
    stopped,            // a connect that the stop signal ended
    peer_application,   // the peer closed with an application error code
    peer_transport,     // the peer closed with a transport error code
    idle,               // nothing heard from the peer within the idle time-out
    handshake_timeout,  // the handshake did not complete in time
    tls,                // the TLS handshake failed (alert, certificate)
    protocol,           // a protocol violation or failure seen here
    socket,             // the UDP socket failed
};

std::string_view close_kind_name(CloseKind kind) noexcept;

struct ConnectionOptions {
    // Nothing heard from the peer for this long ends the connection. While
    // the connection is quiet, a PING goes out after a third of it, so a
    // live peer that has nothing to say keeps the connection.
    std::chrono::milliseconds idle_timeout{30'000};
    std::chrono::milliseconds handshake_timeout{10'000};
    // Received datagrams wait here for receive_datagram(); beyond the bound
    // new ones are dropped and counted, so a slow reader costs no memory.
    std::size_t datagram_queue_limit = 4096;
};

class Connection {
public:
    Connection();
    explicit Connection(std::shared_ptr<detail::Core> core);
    ~Connection();
    Connection(const Connection&);
    Connection& operator=(const Connection&);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;

    // Wait for stream credit from the peer when it is used up.
    boost::asio::awaitable<Expected<StreamId>> open_bidi_stream();
    boost::asio::awaitable<Expected<StreamId>> open_uni_stream();

    // Queues `bytes` and returns once all of it is handed to the protocol
    // (so flow control from the peer slows the writer down).
    boost::asio::awaitable<Expected<void>> write_all(StreamId stream, std::string bytes);
    // Ends the sending side of `stream` after what was written.
    Expected<void> finish(StreamId stream);

    boost::asio::awaitable<Expected<std::string>> read_exactly(StreamId stream, std::size_t n);
    // The next line without its LF; an error when `max_bytes` arrive before a LF.
    boost::asio::awaitable<Expected<std::string>> read_line(StreamId stream, std::size_t max_bytes = 4096);
    // What has arrived, at least one byte and at most `max_bytes`; an empty
    // string once the peer's FIN has been read (the stream is then released).
    boost::asio::awaitable<Expected<std::string>> read_some(StreamId stream, std::size_t max_bytes);
    // Everything up to the peer's FIN; an error beyond `max_bytes`.
    boost::asio::awaitable<Expected<std::string>> read_to_end(StreamId stream, std::size_t max_bytes);

    boost::asio::awaitable<Expected<std::string>> receive_datagram();
    // Queues one datagram; an error when the send queue is full.
    Expected<void> send_datagram(std::string bytes);
    // Queues one datagram, waiting for room in the send queue first (a
    // sender that must not outrun the connection).
    boost::asio::awaitable<Expected<void>> write_datagram(std::string bytes);

    // Streams the peer opened, in the order they appeared.
    boost::asio::awaitable<Expected<StreamId>> accept_uni_stream();
    boost::asio::awaitable<Expected<StreamId>> accept_bidi_stream();

    // Without waiting: the next datagram or peer-opened uni stream, if any.
    std::optional<std::string> try_receive_datagram();
    std::optional<StreamId> try_accept_uni_stream();
    // Without waiting: exactly `n` bytes of `stream` once they have all
    // arrived (nothing yet: no value), or the error of a stream that ended
    // or was reset before them (the stream is then released).
    std::optional<Expected<std::string>> try_read_exactly(StreamId stream, std::size_t n);
    // Ends when anything may have changed (a datagram, a stream, the close);
    // takes nothing, so it can lose a race without losing a message.
    boost::asio::awaitable<void> wait_incoming();
    // Reads nothing more from `stream` and releases it at once.
    void drop_stream(StreamId stream);

    // Sends CONNECTION_CLOSE; every pending and later wait ends with an error.
    void close(std::uint64_t app_error_code, std::string_view reason);
    bool is_closed() const;
    // Suspends until the connection has ended, whoever ended it.
    boost::asio::awaitable<void> wait_closed();
    // Why the connection ended; empty while it is open.
    std::string close_reason() const;
    CloseKind close_kind() const;
    // The peer's application error code, when close_kind() is peer_application.
    std::uint64_t peer_close_code() const;

    std::uint64_t dropped_datagrams() const;
    // Per-stream states still held, for checks that memory stays flat.
    std::size_t stream_states() const;
    // Received stream bytes not yet read, over all streams: what the flow
    // control windows bound.
    std::size_t buffered_stream_bytes() const;
    // Uni streams opened by the peer that the protocol library has closed and
    // freed; for the same checks on the library's side.
    std::uint64_t closed_peer_uni_streams() const;
    std::string alpn() const;
    boost::asio::ip::udp::endpoint local_endpoint() const;

    explicit operator bool() const noexcept { return core_ != nullptr; }

private:
    std::shared_ptr<detail::Core> core_;
};

// Opens a client connection to `remote`, verifying its certificate for
// `server_name` (a host name or an IP literal) and requiring one of `alpn`.
// A change of `stop` (which must come from a StopSignal) ends the attempt
// with the error text `connect_stopped`. A failed attempt says why in
// `failure`, when given (socket for one that never got a connection going).
boost::asio::awaitable<Expected<Connection>> connect(boost::asio::any_io_executor executor,
                                                     boost::asio::ip::udp::endpoint remote,
                                                     std::string server_name, std::vector<std::string> alpn,
                                                     TrustConfig trust, StopWatcher stop,
                                                     ConnectionOptions options = {}, CloseKind* failure = nullptr);

}  // namespace ladderscope::quic
