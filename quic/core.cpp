// Packet I/O of one connection: reading into ngtcp2, writing what it has
// ready within the send quantum, and the expiry timer between the two.
#include "quic/core.hpp"

#include <algorithm>
#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <gnutls/crypto.h>

namespace ladderscope::quic::detail {
namespace {

// The result only points into `e`, so the endpoint must outlive each use of the address. The
// const_cast is there because ngtcp2_addr holds a non-const pointer.
ngtcp2_addr addr_of(const udp::endpoint& e) {
    return ngtcp2_addr{const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(e.data())),
                       static_cast<ngtcp2_socklen>(e.size())};
}

// Reads `conn` at the moment of the call, so the constructor can fill in conn_ref before either
// start function has created the ngtcp2 connection.
ngtcp2_conn* conn_from_ref(ngtcp2_crypto_conn_ref* ref) { return static_cast<Core*>(ref->user_data)->conn; }

// Always kCidLength bytes long, because short-header packets carry no ID length and routing relies
// on a fixed one.
ngtcp2_cid random_cid() {
    ngtcp2_cid cid{};
    cid.datalen = kCidLength;
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, cid.datalen);
    return cid;
}

// ngtcp2 counts in nanoseconds: 30'000 ms becomes 30'000 * 1'000'000 = 30'000'000'000.
ngtcp2_duration duration_of(std::chrono::milliseconds ms) {
    return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

// These are the limits this side announces to the peer. Each stream may have 1 MiB (1 << 20)
// outstanding and the whole connection 16 MiB (16 << 20), so sixteen full, unread streams use up
// the connection window and stall the others until a reader takes bytes.
void fill_transport_params(ngtcp2_transport_params& params, const ConnectionOptions& options) {
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = 1 << 20;
    params.initial_max_stream_data_bidi_remote = 1 << 20;
    params.initial_max_stream_data_uni = 1 << 20;
    params.initial_max_data = 16 << 20;
    params.initial_max_streams_bidi = 100;
    params.initial_max_streams_uni = 100;
    params.max_idle_timeout = duration_of(options.idle_timeout);
    // A non-zero value is what tells the peer that DATAGRAM frames are accepted at all.
    params.max_datagram_frame_size = 65535;
}

void fill_settings(ngtcp2_settings& settings, const ConnectionOptions& options) {
    ngtcp2_settings_default(&settings);
    // Must come from the same clock as every later timestamp given to ngtcp2, since it computes
    // its expiries from these values; now_ns() is that clock.
    settings.initial_ts = now_ns();
    settings.handshake_timeout = duration_of(options.handshake_timeout);
}

}  // namespace

// Leaves `conn` and `session` null; a start function creates the first and needs the second to be
// set up already. conn_ref keeps the raw `this`, which stays valid because a Core can be neither
// copied nor moved.
Core::Core(const boost::asio::any_io_executor& ex, Role r, std::shared_ptr<udp::socket> sock, udp::endpoint l,
           udp::endpoint rem, const ConnectionOptions& opts)
    : executor(ex),
      role(r),
      options(opts),
      socket(std::move(sock)),
      local(l),
      remote(rem),
      timer(ex),
      changed(ex) {
    conn_ref.get_conn = conn_from_ref;
    conn_ref.user_data = this;
}

Core::~Core() {
    // The owner is tearing this down, possibly from inside its own maps:
    // no calls back into it from here. Its routes to us expire with us.
    on_closed = nullptr;
    on_ready = nullptr;
    on_cid_added = nullptr;
    on_cid_removed = nullptr;
    // A connection still open here says goodbye with application code 0. This has to happen while
    // `conn` exists, as ngtcp2 builds the close packet.
    if (conn && !closed) {
        ngtcp2_connection_close_error error{};
        ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
        close_with(error, CloseKind::local, "connection released");
    }
    // The ngtcp2 connection goes first because it holds the session as its native TLS handle.
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
}

// Both IDs are random: `scid` is the one the peer will address this side by, while `dcid` only
// stands in until the server's first reply brings an ID of its own choosing. `this` becomes the
// user data that ngtcp2 passes to the callbacks.
Expected<void> Core::start_client() {
    const ngtcp2_path path{addr_of(local), addr_of(remote), nullptr};
    const ngtcp2_cid dcid = random_cid();
    const ngtcp2_cid scid = random_cid();
    ngtcp2_settings settings;
    fill_settings(settings, options);
    ngtcp2_transport_params params;
    fill_transport_params(params, options);
    const ngtcp2_callbacks callbacks = make_callbacks(Role::client);
    const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                                          &params, nullptr, this);
    if (rv != 0) return make_error(std::string("QUIC client set-up failed: ") + ngtcp2_strerror(rv));
    ngtcp2_conn_set_tls_native_handle(conn, session);
    // With the default idle time-out of 30 s a PING goes out after 10 quiet seconds, which leaves
    // time to resend a lost one.
    ngtcp2_conn_set_keep_alive_timeout(conn, duration_of(options.idle_timeout) / 3);
    return {};
}

// `initial` is the header of the client's first packet. The client's source ID becomes the
// destination of what is sent here, and `scid` is the ID this side will be addressed by.
Expected<void> Core::start_server(const ngtcp2_pkt_hd& initial, const ngtcp2_cid& scid) {
    const ngtcp2_path path{addr_of(local), addr_of(remote), nullptr};
    ngtcp2_settings settings;
    fill_settings(settings, options);
    ngtcp2_transport_params params;
    fill_transport_params(params, options);
    // The client compares this with the destination ID it first sent and gives up the handshake
    // when they differ.
    params.original_dcid = initial.dcid;
    const ngtcp2_callbacks callbacks = make_callbacks(Role::server);
    const int rv = ngtcp2_conn_server_new(&conn, &initial.scid, &scid, &path, initial.version, &callbacks, &settings,
                                          &params, nullptr, this);
    if (rv != 0) return make_error(std::string("QUIC server set-up failed: ") + ngtcp2_strerror(rv));
    ngtcp2_conn_set_tls_native_handle(conn, session);
    ngtcp2_conn_set_keep_alive_timeout(conn, duration_of(options.idle_timeout) / 3);
    return {};
}

ngtcp2_cid make_server_cid() { return random_cid(); }

// Each wait serves one batch and the handler sets the next. It holds only a weak pointer, so a
// pending wait does not keep a released connection alive.
void Core::start_reading() {
    std::weak_ptr<Core> weak = shared_from_this();
    socket->async_wait(udp::socket::wait_read, [weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || self->closed) return;
        if (ec) {
            self->fail(CloseKind::socket, "socket error: " + ec.message());
            return;
        }
        // Larger than any UDP payload, so no datagram is cut short. After the first batch the
        // resize changes nothing.
        self->rx_buffer.resize(65536);
        // A bounded batch, so that one busy peer cannot starve the executor.
        for (int i = 0; i < 64 && !self->closed; ++i) {
            udp::endpoint from;
            boost::system::error_code rec;
            // Counts on a non-blocking socket: would_block is what ends a batch of fewer than 64
            // packets.
            const std::size_t n = self->socket->receive_from(boost::asio::buffer(self->rx_buffer), from, 0, rec);
            if (rec == boost::asio::error::would_block || rec == boost::asio::error::try_again) break;
            if (rec == boost::asio::error::connection_refused) continue;  // an ICMP echo of an earlier send
            if (rec) {
                self->fail(CloseKind::socket, "socket error: " + rec.message());
                return;
            }
            self->receive_packet(from, self->rx_buffer.data(), n);
        }
        if (self->closed) return;
        // One write() answers the whole batch, so acknowledgements for up to 64 packets can go out
        // together.
        self->write();
        self->start_reading();
    });
}

// ngtcp2 runs the stream, datagram and handshake callbacks from inside the read call, so the
// connection's state may have changed by the time it returns. The path carries the actual sender
// address, which lets ngtcp2 notice a peer whose address differs from the known one.
void Core::receive_packet(const udp::endpoint& from, const std::uint8_t* data, std::size_t size) {
    if (closed || !conn || size == 0) return;
    const ngtcp2_path path{addr_of(local), addr_of(from), nullptr};
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, data, size, now_ns());
    if (rv != 0) handle_read_error(rv);
}

void Core::handle_read_error(int rv) {
    ngtcp2_connection_close_error error{};
    switch (rv) {
        // The peer has already closed, and a draining endpoint must not send, so the state is
        // marked without a close frame.
        case NGTCP2_ERR_DRAINING: {
            ngtcp2_conn_get_connection_close_error(conn, &error);
            const bool app = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
            if (app) peer_close_code = error.error_code;
            mark_closed(app ? CloseKind::peer_application : CloseKind::peer_transport,
                        "connection closed by peer: " + describe_close_error(error));
            return;
        }
        case NGTCP2_ERR_DROP_CONN: mark_closed(CloseKind::protocol, "connection dropped"); return;
        case NGTCP2_ERR_CRYPTO: {
            const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
            // QUIC carries a TLS alert as transport error 0x100 plus the alert number:
            // bad_certificate (42, 0x2a) is sent as 0x12a.
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
            std::string text;
            // The verification status is looked at first because it names the actual certificate
            // problem, where the alert gives only a general class.
            if (const unsigned status = gnutls_session_get_verify_cert_status(session); status != 0) {
                gnutls_datum_t out{};
                if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
                    text = "certificate verification failed: " +
                           std::string(reinterpret_cast<const char*>(out.data), out.size);
                    // GnuTLS allocated the printed text, so it is freed here once copied.
                    gnutls_free(out.data);
                    while (!text.empty() && text.back() == ' ') text.pop_back();
                } else {
                    text = "certificate verification failed";
                }
            } else {
                const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
                text = std::string("TLS handshake failed: ") + (name ? name : "unknown alert");
            }
            close_with(error, CloseKind::tls, std::move(text));
            return;
        }
        default:
            ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
            // A callback that failed on purpose has left its own explanation in failure_text; it
            // is preferred over ngtcp2's general message.
            close_with(error, CloseKind::protocol,
                       failure_text.empty() ? std::string("QUIC error: ") + ngtcp2_strerror(rv) : failure_text);
            return;
    }
}

void Core::on_handshake_completed() {
    handshake_done = true;
    changed.notify_all();
    if (on_ready) on_ready();
}

// Three datagrams queued before the posted handler runs lead to a single write(). The handler
// holds a strong pointer, so the queued data still gets its write() if the last handle is released
// meanwhile.
void Core::schedule_write() {
    if (write_scheduled) return;
    write_scheduled = true;
    boost::asio::post(executor, [self = shared_from_this()] {
        // Cleared before write(), so that a request made during it posts another round instead of
        // being lost.
        self->write_scheduled = false;
        self->write();
    });
}

void Core::fail(CloseKind kind, std::string text) { mark_closed(kind, std::move(text)); }

// `reason` travels to the peer in the frame, while `text` stays here as the close text that local
// waiters see.
void Core::close_application(std::uint64_t code, std::string_view reason, CloseKind kind, std::string text) {
    ngtcp2_connection_close_error error{};
    ngtcp2_connection_close_error_set_application_error(
        &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    close_with(error, kind, std::move(text));
}

// Sends at most one close packet, directly and not through send_packet(), which could park it or
// end the connection with a socket error of its own. A failed send is ignored: the connection ends
// with the given cause either way.
void Core::close_with(const ngtcp2_connection_close_error& error, CloseKind kind, std::string text) {
    if (closed) return;
    if (conn && !ngtcp2_conn_is_in_closing_period(conn) && !ngtcp2_conn_is_in_draining_period(conn)) {
        // 1200 bytes is the datagram size that every QUIC path must carry, and handshake packets
        // may be padded up to it.
        std::vector<std::uint8_t> buf(std::max<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(conn), 1200));
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        const ngtcp2_ssize n =
            ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(), &error, now_ns());
        if (n > 0) {
            boost::system::error_code ec;
            socket->send_to(boost::asio::buffer(buf.data(), static_cast<std::size_t>(n)), remote, 0, ec);
        }
    }
    mark_closed(kind, std::move(text));
}

// Every ending passes through here, and the first cause wins: later calls return before touching
// kind or text. Both are set before the waiters are notified, so whoever sees `closed` also finds
// the reason.
void Core::mark_closed(CloseKind kind, std::string text) {
    if (closed) return;
    closed = true;
    close_kind = kind;
    close_text = std::move(text);
    timer.cancel();
    datagrams_out.clear();
    blocked_packet.reset();
    changed.notify_all();
    if (on_closed) {
        // The hook is moved to a local, so it runs once and survives even if its owner drops this
        // connection from within it. No member is touched after it.
        auto hook = std::move(on_closed);
        on_closed = nullptr;
        hook();
    }
}

// The expiry moves with nearly every packet, mostly later (each ACK pushes
// the loss timer on). Setting the timer costs a system call, so an earlier
// wake-up already set stays: it finds nothing due and sets the real one.
void Core::arm_timer() {
    if (closed || !conn) return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    // An unset timer has timer_at at UINT64_MAX, so any real expiry is earlier. With the timer set
    // for 50 ms, an expiry moved to 80 ms returns here, while one moved to 20 ms goes on to set it
    // anew.
    if (expiry == UINT64_MAX || expiry >= timer_at) return;
    timer_at = expiry;
    // Setting a new time cancels the wait already pending; its handler gets an error code and
    // returns.
    timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
    std::weak_ptr<Core> weak = shared_from_this();
    timer.async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->on_timer();
    });
}

void Core::on_timer() {
    // Reset first, or arm_timer() would take the wake-up that has just fired for one still to come
    // and set nothing.
    timer_at = UINT64_MAX;
    if (closed || !conn) return;
    const ngtcp2_tstamp now = now_ns();
    if (ngtcp2_conn_get_expiry(conn) > now) return arm_timer();  // woke early: nothing due yet
    const int rv = ngtcp2_conn_handle_expiry(conn, now);
    // Both time-outs end the connection without a close frame; other errors are reported to the
    // peer.
    if (rv == NGTCP2_ERR_IDLE_CLOSE) return mark_closed(CloseKind::idle, "idle timeout");
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) return mark_closed(CloseKind::handshake_timeout, "handshake timeout");
    if (rv != 0) {
        ngtcp2_connection_close_error error{};
        ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
        return close_with(error, CloseKind::protocol, std::string("QUIC error: ") + ngtcp2_strerror(rv));
    }
    // Handling the expiry may have made probes or acknowledgements due; write() sends them and
    // sets the timer again.
    write();
}

// True means the caller may go on sending; false means the packet was parked or the connection has
// ended.
bool Core::send_packet(const std::uint8_t* data, std::size_t size) {
    boost::system::error_code ec;
    socket->send_to(boost::asio::buffer(data, size), remote, 0, ec);
    if (!ec) return true;
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
        // ngtcp2 already counts the packet as sent: keep it for later.
        blocked_packet.emplace(data, data + size);
        wait_writable();
        return false;
    }
    // These two mean the socket itself is gone, so no later send could succeed.
    if (ec == boost::asio::error::bad_descriptor || ec == boost::asio::error::operation_aborted) {
        fail(CloseKind::socket, "socket error: " + ec.message());
        return false;
    }
    return true;  // a transient failure is a lost packet, which QUIC recovers from
}

void Core::wait_writable() {
    if (waiting_writable) return;
    waiting_writable = true;
    std::weak_ptr<Core> weak = shared_from_this();
    socket->async_wait(udp::socket::wait_write, [weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the retry: if the socket refuses the packet again, send_packet() parks it
        // and calls wait_writable(), which would otherwise return without a new wait and leave the
        // packet stuck.
        self->waiting_writable = false;
        if (ec || self->closed || !self->blocked_packet) return;
        auto packet = std::move(*self->blocked_packet);
        self->blocked_packet.reset();
        // New packets are written only after the parked one has left, which keeps the sending
        // order.
        if (self->send_packet(packet.data(), packet.size())) self->write();
    });
}

}  // namespace ladderscope::quic::detail
