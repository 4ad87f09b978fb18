// The stream and datagram operations of a Connection. Every wait re-checks
// its condition after a wake-up and looks its stream up again, because the
// stream may be released or the connection closed while it slept.
#include "quic/connection.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "quic/core.hpp"

namespace ladderscope::quic {

using detail::Core;
using detail::Stream;

namespace {

// The stream ended for the reader (FIN or reset): release it and say why.
std::string end_of(Core& core, StreamId id, Stream& s) {
    const std::string why = s.reset ? "stream reset" : "end of stream";
    core.end_read(id, s);
    return why;
}

// A read's reply from what its stream holds; nothing: wait for more.
using ReadAnswer = std::optional<Expected<std::string>>;

// The loop every stream read shares: the stream is looked up again after
// each wake-up and `answer` asked; the errors of a gone stream or
// connection, or a cancelled wait, name the operation (`what`).
template <class Answer>
boost::asio::awaitable<Expected<std::string>> read_from(std::shared_ptr<Core> core, StreamId id, const char* what,
                                                        Answer answer) {
    const std::string failed = std::string(what) + " failed: ";
    if (!core) co_return make_error(failed + "no connection");
    for (;;) {
        Stream* s = core->stream(id);
        if (!s) co_return make_error(failed + "unknown stream");
        ReadAnswer reply = answer(*core, *s);
        if (reply) co_return std::move(*reply);
        if (core->closed) co_return make_error(failed + core->close_text);
        const bool woken = co_await wait_for_change(core);
        if (!woken) co_return make_error(failed + "cancelled");
    }
}

boost::asio::awaitable<Expected<StreamId>> open_stream(std::shared_ptr<Core> core, bool uni) {
    for (;;) {
        if (core->closed) co_return make_error("open stream failed: " + core->close_text);
        auto opened = core->open_stream(uni);
        if (!opened) co_return make_error(opened.error());
        if (*opened) co_return **opened;  // else blocked: wait for the peer's credit
        const bool woken = co_await wait_for_change(core);
        if (!woken) co_return make_error("open stream failed: cancelled");
    }
}

}  // namespace

namespace detail {
boost::asio::awaitable<bool> wait_for_change(std::shared_ptr<Core> core) {
    const bool woken = co_await core->changed.wait_quiet();
    co_return woken;
}
}  // namespace detail

Connection::Connection() = default;
Connection::Connection(std::shared_ptr<Core> core) : core_(std::move(core)) {}
Connection::~Connection() = default;
Connection::Connection(const Connection&) = default;
Connection& Connection::operator=(const Connection&) = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

boost::asio::awaitable<Expected<StreamId>> Connection::open_bidi_stream() {
    if (!core_) co_return make_error("open stream failed: no connection");
    auto result = co_await open_stream(core_, false);
    co_return result;
}

boost::asio::awaitable<Expected<StreamId>> Connection::open_uni_stream() {
    if (!core_) co_return make_error("open stream failed: no connection");
    auto result = co_await open_stream(core_, true);
    co_return result;
}

boost::asio::awaitable<Expected<void>> Connection::write_all(StreamId id, std::string bytes) {
    auto core = core_;
    if (!core) co_return make_error("write failed: no connection");
    Stream* s = core->stream(id);
    if (!s || (s->peer_initiated && s->uni)) co_return make_error("write failed: not a sending stream");
    if (s->fin_queued) co_return make_error("write failed: stream already finished");
    if (core->closed) co_return make_error("write failed: " + core->close_text);
    const std::uint64_t target = s->tx_end + bytes.size();
    s->tx_end = target;
    if (!bytes.empty()) s->tx.push_back(std::move(bytes));
    core->write();
    for (;;) {
        s = core->stream(id);
        if (!s || s->closed) co_return make_error("write failed: stream closed");
        if (s->tx_sent >= target) co_return Expected<void>{};
        if (core->closed) co_return make_error("write failed: " + core->close_text);
        const bool woken = co_await wait_for_change(core);
        if (!woken) co_return make_error("write failed: cancelled");
    }
}

Expected<void> Connection::finish(StreamId id) {
    if (!core_) return make_error("finish failed: no connection");
    Stream* s = core_->stream(id);
    if (!s || (s->peer_initiated && s->uni)) return make_error("finish failed: not a sending stream");
    if (core_->closed) return make_error("finish failed: " + core_->close_text);
    s->fin_queued = true;
    core_->write();
    return {};
}

boost::asio::awaitable<Expected<std::string>> Connection::read_exactly(StreamId id, std::size_t n) {
    auto answer = [id, n](Core& core, Stream& s) -> ReadAnswer {
        if (s.rx_available() >= n) {
            std::string out(s.rx.data() + s.rx_pos, n);
            core.consume(id, s, n);
            return out;
        }
        if (s.reset || s.fin_received) return make_error("read failed: " + end_of(core, id, s));
        return std::nullopt;
    };
    auto result = co_await read_from(core_, id, "read", answer);
    co_return result;
}

boost::asio::awaitable<Expected<std::string>> Connection::read_line(StreamId id, std::size_t max_bytes) {
    std::size_t scanned = 0;  // bytes already known to hold no LF
    auto answer = [id, max_bytes, scanned](Core& core, Stream& s) mutable -> ReadAnswer {
        const char* begin = s.rx.data() + s.rx_pos;
        const std::size_t limit = std::min(s.rx_available(), max_bytes + 1);
        if (const void* lf = std::memchr(begin + scanned, '\n', limit - std::min(scanned, limit))) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
            std::string line(begin, length);
            core.consume(id, s, length + 1);
            return line;
        }
        scanned = limit;
        if (s.rx_available() > max_bytes) return make_error("Response too large");
        if (s.reset || s.fin_received) return make_error("read_line failed: " + end_of(core, id, s));
        return std::nullopt;
    };
    auto result = co_await read_from(core_, id, "read_line", answer);
    co_return result;
}

boost::asio::awaitable<Expected<std::string>> Connection::read_some(StreamId id, std::size_t max_bytes) {
    auto answer = [id, max_bytes](Core& core, Stream& s) -> ReadAnswer {
        if (s.rx_available() > 0 && max_bytes > 0) {
            const std::size_t n = std::min(s.rx_available(), max_bytes);
            std::string out(s.rx.data() + s.rx_pos, n);
            core.take(id, s, n);  // the end, if it came, is the next call's answer
            return out;
        }
        if (s.reset) return make_error("read failed: " + end_of(core, id, s));
        if (s.fin_received) {
            end_of(core, id, s);
            return std::string();
        }
        return std::nullopt;
    };
    auto result = co_await read_from(core_, id, "read", answer);
    co_return result;
}

boost::asio::awaitable<Expected<std::string>> Connection::read_to_end(StreamId id, std::size_t max_bytes) {
    auto answer = [id, max_bytes](Core& core, Stream& s) -> ReadAnswer {
        if (s.rx_available() > max_bytes) return make_error("read failed: more than the limit");
        if (s.reset) return make_error("read failed: " + end_of(core, id, s));
        if (s.fin_received) {
            std::string out(s.rx.data() + s.rx_pos, s.rx_available());
            core.consume(id, s, out.size());
            return out;
        }
        return std::nullopt;
    };
    auto result = co_await read_from(core_, id, "read", answer);
    co_return result;
}

boost::asio::awaitable<Expected<std::string>> Connection::receive_datagram() {
    auto core = core_;
    if (!core) co_return make_error("receive_datagram failed: no connection");
    for (;;) {
        if (!core->datagrams_in.empty()) {
            std::string d = std::move(core->datagrams_in.front());
            core->datagrams_in.pop_front();
            co_return d;
        }
        if (core->closed) co_return make_error("receive_datagram failed: " + core->close_text);
        const bool woken = co_await wait_for_change(core);
        if (!woken) co_return make_error("receive_datagram failed: cancelled");
    }
}

Expected<void> Connection::send_datagram(std::string bytes) {
    if (!core_) return make_error("send_datagram failed: no connection");
    if (core_->closed) return make_error("send_datagram failed: " + core_->close_text);
    if (core_->datagrams_out.size() >= core_->options.datagram_queue_limit)
        return make_error("send_datagram failed: send queue full");
    core_->datagrams_out.push_back(std::move(bytes));
    core_->schedule_write();
    return {};
}

boost::asio::awaitable<Expected<void>> Connection::write_datagram(std::string bytes) {
    auto core = core_;
    if (!core) co_return make_error("send_datagram failed: no connection");
    for (;;) {
        if (core->closed) co_return make_error("send_datagram failed: " + core->close_text);
        if (core->datagrams_out.size() < core->options.datagram_queue_limit) {
            core->datagrams_out.push_back(std::move(bytes));
            core->schedule_write();
            co_return Expected<void>{};
        }
        const bool woken = co_await wait_for_change(core);
        if (!woken) co_return make_error("send_datagram failed: cancelled");
    }
}

static boost::asio::awaitable<Expected<StreamId>> accept_from(std::shared_ptr<Core> core, bool uni) {
    for (;;) {
        auto& queue = uni ? core->accept_uni : core->accept_bidi;
        if (!queue.empty()) {
            const StreamId id = queue.front();
            queue.pop_front();
            co_return id;
        }
        if (core->closed) co_return make_error("accept stream failed: " + core->close_text);
        const bool woken = co_await wait_for_change(core);
        if (!woken) co_return make_error("accept stream failed: cancelled");
    }
}

boost::asio::awaitable<Expected<StreamId>> Connection::accept_uni_stream() {
    if (!core_) co_return make_error("accept stream failed: no connection");
    auto result = co_await accept_from(core_, true);
    co_return result;
}

boost::asio::awaitable<Expected<StreamId>> Connection::accept_bidi_stream() {
    if (!core_) co_return make_error("accept stream failed: no connection");
    auto result = co_await accept_from(core_, false);
    co_return result;
}

void Connection::close(std::uint64_t app_error_code, std::string_view reason) {
    if (core_) core_->close_application(app_error_code, reason, CloseKind::local, "connection closed locally");
}

bool Connection::is_closed() const { return !core_ || core_->closed; }
std::string Connection::close_reason() const { return core_ ? core_->close_text : std::string("no connection"); }
CloseKind Connection::close_kind() const { return core_ ? core_->close_kind : CloseKind::local; }
std::uint64_t Connection::peer_close_code() const { return core_ ? core_->peer_close_code : 0; }
std::size_t Connection::buffered_stream_bytes() const { return core_ ? core_->buffered_stream_bytes() : 0; }

std::string_view close_kind_name(CloseKind kind) noexcept {
    switch (kind) {
        case CloseKind::open: return "open";
        case CloseKind::local: return "closed locally";
        case CloseKind::stopped: return "stopped";
        case CloseKind::peer_application: return "closed by the peer";
        case CloseKind::peer_transport: return "closed by the peer (transport error)";
        case CloseKind::idle: return "idle time-out";
        case CloseKind::handshake_timeout: return "handshake time-out";
        case CloseKind::tls: return "TLS failure";
        case CloseKind::protocol: return "protocol error";
        case CloseKind::socket: return "socket error";
    }
    return "unknown";
}

std::uint64_t Connection::dropped_datagrams() const { return core_ ? core_->datagrams_dropped : 0; }
std::size_t Connection::stream_states() const { return core_ ? core_->streams.size() : 0; }
std::uint64_t Connection::closed_peer_uni_streams() const { return core_ ? core_->peer_uni_closed : 0; }
std::string Connection::alpn() const { return core_ ? core_->alpn : std::string(); }
boost::asio::ip::udp::endpoint Connection::local_endpoint() const {
    return core_ ? core_->local : boost::asio::ip::udp::endpoint();
}

}  // namespace ladderscope::quic
