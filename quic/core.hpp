#pragma once
// The state behind a Connection: the ngtcp2 connection, its GnuTLS session,
// the UDP socket it sends on and the timer for ngtcp2's expiry. Internal to
// quic/; everything runs on one executor, so nothing here is locked.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "async/async_event.hpp"
#include "quic/connection.hpp"

namespace ladderscope::quic::detail {

using udp = boost::asio::ip::udp;

// The length of the connection IDs this side hands out; the listener routes
// short-header packets by their first kCidLength bytes.
inline constexpr std::size_t kCidLength = 18;

inline ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

struct Stream {
    bool peer_initiated = false;
    bool uni = false;
    // Received bytes not yet consumed start at rx_pos.
    std::string rx;
    std::size_t rx_pos = 0;
    bool fin_received = false;
    bool reset = false;
    // Sent bytes stay here until acknowledged: ngtcp2 keeps pointers into
    // them for retransmission. A deque never moves its elements.
    std::deque<std::string> tx;
    std::uint64_t tx_base = 0;  // stream offset of tx.front()[0]
    std::uint64_t tx_sent = 0;  // stream offset handed to ngtcp2
    std::uint64_t tx_end = 0;   // stream offset after the last queued byte
    bool fin_queued = false;
    bool fin_sent = false;
    bool closed = false;     // ngtcp2 is done with it
    bool read_done = false;  // the reader saw the end (FIN or reset)

    std::size_t rx_available() const { return rx.size() - rx_pos; }
};

enum class Role { client, server };

struct Core : std::enable_shared_from_this<Core> {
    Core(const boost::asio::any_io_executor& executor, Role role, std::shared_ptr<udp::socket> socket,
         udp::endpoint local, udp::endpoint remote, const ConnectionOptions& options);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Create the ngtcp2 connection once the TLS session is set up (tls.cpp).
    Expected<void> start_client();
    Expected<void> start_server(const ngtcp2_pkt_hd& initial, const ngtcp2_cid& scid);
    // The client owns its socket and drains it itself.
    void start_reading();

    // One received UDP payload; call write() after a batch of them.
    void receive_packet(const udp::endpoint& from, const std::uint8_t* data, std::size_t size);
    // Sends whatever ngtcp2 and the streams have ready, then re-arms the timer.
    void write();
    // One write() soon, for however many sends queue up before it: consecutive
    // datagrams then share packets instead of taking one each.
    void schedule_write();
    // Ends the connection without a close frame.
    void fail(CloseKind kind, std::string text);
    void close_application(std::uint64_t code, std::string_view reason, CloseKind kind, std::string text);
    void close_with(const ngtcp2_connection_close_error& error, CloseKind kind, std::string text);
    void on_handshake_completed();

    // A stream's whole life, from ngtcp2's callbacks (thin trampolines in
    // callbacks.cpp) and from the readers and writers of Connection.
    Stream* stream(StreamId id);
    // The low bit of a stream ID says who opened it: 0 the client, 1 the server.
    bool peer_opened(StreamId id) const { return ((id & 1) != 0) == (role == Role::client); }
    // Ours: the new stream, nothing while the peer's stream limit blocks new
    // ones (a wait for more credit, not a failure), or the failure.
    Expected<std::optional<StreamId>> open_stream(bool uni);
    void on_stream_open(StreamId id);  // the peer's
    void on_stream_data(StreamId id, bool fin, const std::uint8_t* data, std::size_t size);
    void on_stream_acked(StreamId id, std::uint64_t acked_end);
    void on_stream_reset(StreamId id);
    void on_stream_close(StreamId id);
    // The reader took `n` bytes: they are gone from rx, and their credit goes
    // back to the peer (stream and connection windows), so the windows bound
    // what waits here unread.
    void take(StreamId id, Stream& s, std::size_t n);
    // take(), and at the end of a finished stream the stream is released.
    void consume(StreamId id, Stream& s, std::size_t n);
    // The reader saw the end (FIN or reset): the stream is released once
    // ngtcp2 is done with it too.
    void end_read(StreamId id, Stream& s);
    // Nothing more is read: the peer is asked to stop sending, and the stream
    // goes at once with its unread bytes (whose credit is given back).
    void drop_stream(StreamId id);
    std::size_t buffered_stream_bytes() const;

    boost::asio::any_io_executor executor;
    Role role;
    ConnectionOptions options;
    std::shared_ptr<udp::socket> socket;
    udp::endpoint local;
    udp::endpoint remote;
    boost::asio::steady_timer timer;
    // When the timer is set to fire; UINT64_MAX while it is not set.
    ngtcp2_tstamp timer_at = UINT64_MAX;
    AsyncEvent changed;  // anything a waiter may look at changed

    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    std::shared_ptr<gnutls_certificate_credentials_st> credentials;  // shared by a listener's connections
    ngtcp2_crypto_conn_ref conn_ref{};
    std::vector<std::string> alpn_offered;
    std::string server_name;  // GnuTLS may keep a pointer to it for verification

    bool handshake_done = false;
    std::string failure_text;  // set by a callback that fails on purpose
    std::vector<std::uint8_t> rx_buffer;
    bool closed = false;
    std::string close_text;
    CloseKind close_kind = CloseKind::open;
    std::uint64_t peer_close_code = 0;
    std::string alpn;

    std::map<StreamId, Stream> streams;
    // Peer-opened uni streams that ngtcp2 closed (and so freed its own state
    // of); with streams.size(), what shows that memory stays flat.
    std::uint64_t peer_uni_closed = 0;
    std::deque<StreamId> accept_uni;
    std::deque<StreamId> accept_bidi;
    std::deque<std::string> datagrams_in;
    std::uint64_t datagrams_dropped = 0;
    std::deque<std::string> datagrams_out;

    // A packet the socket would not take yet; sent before anything else.
    std::optional<std::vector<std::uint8_t>> blocked_packet;
    bool waiting_writable = false;
    bool writing = false;
    std::vector<std::uint8_t> tx_buffer;  // write()'s packet buffer
    std::vector<StreamId> tx_ready;       // write()'s streams with data to send
    bool write_scheduled = false;

    // Server side: the listener learns which connection IDs route here.
    std::function<void(const ngtcp2_cid&)> on_cid_added;
    std::function<void(const ngtcp2_cid&)> on_cid_removed;
    std::function<void()> on_ready;   // handshake done
    std::function<void()> on_closed;  // connection ended, however

private:
    void arm_timer();
    void on_timer();
    bool send_packet(const std::uint8_t* data, std::size_t size);
    void wait_writable();
    void handle_read_error(int rv);
    void mark_closed(CloseKind kind, std::string text);
    void release_if_done(StreamId id);
    void give_back(StreamId id, std::size_t n, bool stream_window);
};

ngtcp2_cid make_server_cid();

// Ends when anything a waiter may look at changed; false when the wait was
// cancelled (the caller looks again, or gives up).
boost::asio::awaitable<bool> wait_for_change(std::shared_ptr<Core> core);

// ngtcp2's callback table for one side (callbacks.cpp).
ngtcp2_callbacks make_callbacks(Role role);
std::string describe_close_error(const ngtcp2_connection_close_error& error);

}  // namespace ladderscope::quic::detail
