// Non-waiting takes and a wait that consumes nothing, for a reader that
// serves several sources in a fixed priority order: it looks at each source
// in turn and waits only when none has anything.
#include <utility>

#include "quic/connection.hpp"
#include "quic/core.hpp"

namespace ladderscope::quic {

using detail::Core;

std::optional<std::string> Connection::try_receive_datagram() {
    if (!core_ || core_->datagrams_in.empty()) return std::nullopt;
    std::string d = std::move(core_->datagrams_in.front());
    core_->datagrams_in.pop_front();
    return d;
}

std::optional<StreamId> Connection::try_accept_uni_stream() {
    if (!core_ || core_->accept_uni.empty()) return std::nullopt;
    const StreamId id = core_->accept_uni.front();
    core_->accept_uni.pop_front();
    return id;
}

namespace {
boost::asio::awaitable<void> wait_for_change(std::shared_ptr<Core> core) {
    const bool woken = co_await core->changed.wait_quiet();
    (void)woken;  // a cancelled wait just ends: the caller looks again anyway
}
}  // namespace

boost::asio::awaitable<void> Connection::wait_incoming() {
    if (!core_ || core_->closed) return []() -> boost::asio::awaitable<void> { co_return; }();
    return wait_for_change(core_);
}

boost::asio::awaitable<void> Connection::wait_closed() {
    auto core = core_;
    while (core && !core->closed) {
        const bool woken = co_await core->changed.wait_quiet();
        if (!woken) co_return;
    }
}

void Connection::drop_stream(StreamId stream) {
    if (!core_) return;
    detail::Stream* s = core_->stream(stream);
    if (!s) return;
    // Nothing more is read: ask the peer to stop sending, and let the stream
    // (with its credit, for a peer's uni stream) go at once.
    if (!s->fin_received && !s->reset && core_->conn && !core_->closed) {
        (void)ngtcp2_conn_shutdown_stream_read(core_->conn, stream, 0);
    }
    s->read_done = true;
    s->rx.clear();
    s->rx_pos = 0;
    core_->release_if_done(stream);
    if (core_->conn && !core_->closed) core_->schedule_write();
}

}  // namespace ladderscope::quic
