// The life of a stream in one place: opened (by us or the peer), fed by
// ngtcp2, read and consumed by Connection's readers, acknowledged, reset,
// closed by ngtcp2, dropped by its reader, and released when both sides are
// done with it. Credit goes back to the peer only as the reader consumes
// bytes (or drops them), so the flow-control windows bound what waits here.
#include <ngtcp2/ngtcp2.h>

#include "quic/core.hpp"

namespace ladderscope::quic::detail {

Stream* Core::stream(StreamId id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : &it->second;
}

Expected<std::optional<StreamId>> Core::open_stream(bool uni) {
    StreamId id = -1;
    const int rv = uni ? ngtcp2_conn_open_uni_stream(conn, &id, nullptr) : ngtcp2_conn_open_bidi_stream(conn, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return std::optional<StreamId>();
    if (rv != 0) return make_error(std::string("open stream failed: ") + ngtcp2_strerror(rv));
    Stream s;
    s.uni = uni;
    s.read_done = uni;  // nothing to read on our own uni stream
    streams.emplace(id, std::move(s));
    return std::optional<StreamId>(id);
}

void Core::on_stream_open(StreamId id) {
    // Only the peer's streams arrive here; ours are made in open_stream.
    const bool uni = ngtcp2_is_bidi_stream(id) == 0;
    Stream s;
    s.peer_initiated = true;
    s.uni = uni;
    streams.emplace(id, std::move(s));
    (uni ? accept_uni : accept_bidi).push_back(id);
    changed.notify_all();
}

void Core::on_stream_data(StreamId id, bool fin, const std::uint8_t* data, std::size_t size) {
    Stream* s = stream(id);
    if (!s) {
        // Its reader is gone: the bytes are dropped here, and so their
        // credit goes back at once.
        give_back(id, size, true);
        return;
    }
    s->rx.append(reinterpret_cast<const char*>(data), size);
    if (fin) s->fin_received = true;
    changed.notify_all();
}

void Core::on_stream_acked(StreamId id, std::uint64_t acked_end) {
    Stream* s = stream(id);
    if (!s) return;
    while (!s->tx.empty() && s->tx_base + s->tx.front().size() <= acked_end) {
        s->tx_base += s->tx.front().size();
        s->tx.pop_front();
    }
}

void Core::on_stream_reset(StreamId id) {
    if (Stream* s = stream(id)) s->reset = true;
    changed.notify_all();
}

void Core::on_stream_close(StreamId id) {
    if (ngtcp2_is_bidi_stream(id) == 0 && peer_opened(id)) ++peer_uni_closed;
    Stream* s = stream(id);
    if (!s) return;
    s->closed = true;
    // A peer's uni stream closes as soon as its FIN (or a reset) is in, most
    // often before its reader came: what rx holds stays readable, and the
    // reader releases it. Without a FIN the reader would wait forever on a
    // stream ngtcp2 dropped.
    if (!s->fin_received) s->reset = true;
    s->tx.clear();
    release_if_done(id);
    changed.notify_all();
}

void Core::give_back(StreamId id, std::size_t n, bool stream_window) {
    if (n == 0 || !conn || closed) return;
    // A stream ngtcp2 has closed is unknown to it; only the connection's
    // window matters then.
    if (stream_window) (void)ngtcp2_conn_extend_max_stream_offset(conn, id, n);
    ngtcp2_conn_extend_max_offset(conn, n);
    schedule_write();
}

void Core::take(StreamId id, Stream& s, std::size_t n) {
    s.rx_pos += n;
    if (s.rx_pos == s.rx.size()) {
        s.rx.clear();
        s.rx_pos = 0;
    } else if (s.rx_pos > 65536 && s.rx_pos > s.rx.size() / 2) {
        s.rx.erase(0, s.rx_pos);
        s.rx_pos = 0;
    }
    give_back(id, n, !s.closed && !s.fin_received);
}

void Core::consume(StreamId id, Stream& s, std::size_t n) {
    take(id, s, n);
    if (s.rx_available() == 0 && s.fin_received) end_read(id, s);
}

void Core::end_read(StreamId id, Stream& s) {
    s.read_done = true;
    release_if_done(id);
}

void Core::drop_stream(StreamId id) {
    Stream* s = stream(id);
    if (!s) return;
    // ngtcp2 gives back the credit of what it still holds for the stream and
    // of what arrives after the STOP_SENDING; what was handed to us is ours
    // to give back.
    if (!s->fin_received && !s->reset && conn && !closed) (void)ngtcp2_conn_shutdown_stream_read(conn, id, 0);
    const std::size_t unread = s->rx_available();
    s->rx.clear();
    s->rx_pos = 0;
    give_back(id, unread, false);
    s->read_done = true;
    release_if_done(id);
    if (conn && !closed) schedule_write();
}

void Core::release_if_done(StreamId id) {
    Stream* s = stream(id);
    if (!s || !s->read_done) return;
    const bool peer_uni = s->peer_initiated && s->uni;
    if (!peer_uni && !s->closed) return;
    // A peer's uni stream goes as soon as its reader is done. ngtcp2 closes
    // its side by itself: at the FIN or a reset (often before the reader got
    // here; the bytes wait in rx), or, for a stream dropped early, when the
    // peer answers the STOP_SENDING. Its callbacks find nothing here then,
    // which they allow for. The credit is ours to give back, once per stream
    // (this erases it): ngtcp2 never extends MAX_STREAMS for a stream it closes.
    if (peer_uni && conn && !closed) ngtcp2_conn_extend_max_streams_uni(conn, 1);
    // Bytes nobody will read (a reset stream's, say) give their credit back.
    give_back(id, s->rx_available(), false);
    streams.erase(id);
}

std::size_t Core::buffered_stream_bytes() const {
    std::size_t total = 0;
    for (const auto& [id, s] : streams) total += s.rx_available();
    return total;
}

}  // namespace ladderscope::quic::detail
