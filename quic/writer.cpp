// Turning queued stream data, FINs and datagrams into packets: one pass
// fills at most the send quantum, packing several frames per packet.
#include <algorithm>
#include <array>
#include <vector>

#include "quic/core.hpp"

namespace ladderscope::quic::detail {
namespace {

bool has_pending(const Stream& s) {
    return !s.closed && (s.tx_sent < s.tx_end || (s.fin_queued && !s.fin_sent));
}

// The stream's unsent bytes, as ngtcp2 vectors into the chunks.
std::size_t unsent_vectors(const Stream& s, std::array<ngtcp2_vec, 16>& out) {
    std::size_t count = 0;
    std::uint64_t offset = s.tx_base;
    for (const auto& chunk : s.tx) {
        const std::uint64_t end = offset + chunk.size();
        if (end > s.tx_sent) {
            const std::size_t skip = s.tx_sent > offset ? static_cast<std::size_t>(s.tx_sent - offset) : 0;
            out[count].base = reinterpret_cast<std::uint8_t*>(const_cast<char*>(chunk.data())) + skip;
            out[count].len = chunk.size() - skip;
            if (++count == out.size()) break;
        }
        offset = end;
    }
    return count;
}

}  // namespace

void Core::write() {
    if (closed || writing || !conn) return;
    if (blocked_packet) return;  // the writable wait calls back here
    writing = true;

    const std::size_t max_udp = std::max<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(conn), 1200);
    const std::size_t max_packets = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn) / max_udp, 1);
    // Reused from pass to pass: a pass runs for every batch of packets.
    auto& buf = tx_buffer;
    buf.resize(max_udp);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_tstamp ts = now_ns();

    auto& ready = tx_ready;
    ready.clear();
    for (const auto& [id, s] : streams)
        if (has_pending(s)) ready.push_back(id);
    std::size_t next = 0;
    std::size_t packets = 0;
    std::array<ngtcp2_vec, 16> vecs{};

    while (packets < max_packets && !closed) {
        ngtcp2_ssize n = 0;
        if (handshake_done && !datagrams_out.empty()) {
            const std::string& d = datagrams_out.front();
            ngtcp2_vec v{reinterpret_cast<std::uint8_t*>(const_cast<char*>(d.data())), d.size()};
            int accepted = 0;
            n = ngtcp2_conn_writev_datagram(conn, &ps.path, &pi, buf.data(), buf.size(), &accepted,
                                            NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &v, 1, ts);
            if (accepted || n == NGTCP2_ERR_INVALID_ARGUMENT) datagrams_out.pop_front();  // sent, or never fits
            if (n == NGTCP2_ERR_WRITE_MORE || n == NGTCP2_ERR_INVALID_ARGUMENT) continue;
        } else {
            Stream* s = nullptr;
            StreamId id = -1;
            while (next < ready.size()) {
                s = stream(ready[next]);
                if (s && has_pending(*s)) {
                    id = ready[next];
                    break;
                }
                s = nullptr;
                ++next;
            }
            if (s) {
                const std::size_t count = unsent_vectors(*s, vecs);
                std::uint64_t offered = 0;
                for (std::size_t i = 0; i < count; ++i) offered += vecs[i].len;
                std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
                if (s->fin_queued && s->tx_sent + offered == s->tx_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                ngtcp2_ssize accepted = -1;
                n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf.data(), buf.size(), &accepted, flags, id,
                                              vecs.data(), count, ts);
                if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                    n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    ++next;  // this one waits for credit; the others may still go
                    continue;
                }
                if (accepted >= 0) {
                    s->tx_sent += static_cast<std::uint64_t>(accepted);
                    if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->tx_sent == s->tx_end) s->fin_sent = true;
                }
                if (!has_pending(*s)) ++next;
                if (n == NGTCP2_ERR_WRITE_MORE) continue;
            } else {
                n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf.data(), buf.size(), nullptr,
                                              NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, ts);
            }
        }
        if (n < 0) {
            writing = false;
            ngtcp2_connection_close_error error{};
            ngtcp2_connection_close_error_set_transport_error_liberr(&error, static_cast<int>(n), nullptr, 0);
            close_with(error, CloseKind::protocol, std::string("QUIC error: ") + ngtcp2_strerror(static_cast<int>(n)));
            return;
        }
        if (n == 0) break;  // nothing left, or congestion control says wait
        ++packets;
        if (!send_packet(buf.data(), static_cast<std::size_t>(n))) break;
    }
    if (!closed) ngtcp2_conn_update_pkt_tx_time(conn, ts);
    writing = false;
    arm_timer();
    changed.notify_all();
}

}  // namespace ladderscope::quic::detail
