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
boost::asio::awaitable<void> wait_once(std::shared_ptr<Core> core) {
    const bool woken = co_await detail::wait_for_change(std::move(core));
    (void)woken;  // a cancelled wait just ends: the caller looks again anyway
}
}  // namespace

boost::asio::awaitable<void> Connection::wait_incoming() {
    if (!core_ || core_->closed) return []() -> boost::asio::awaitable<void> { co_return; }();
    return wait_once(core_);
}

boost::asio::awaitable<void> Connection::wait_closed() {
    auto core = core_;
    while (core && !core->closed) {
        const bool woken = co_await detail::wait_for_change(core);
        if (!woken) co_return;
    }
}

void Connection::drop_stream(StreamId stream) {
    if (core_) core_->drop_stream(stream);
}

std::optional<Expected<std::string>> Connection::try_read_exactly(StreamId id, std::size_t n) {
    if (!core_) return Expected<std::string>(make_error("read failed: no connection"));
    detail::Stream* s = core_->stream(id);
    if (!s) return Expected<std::string>(make_error("read failed: unknown stream"));
    if (s->rx_available() >= n) {
        std::string out(s->rx.data() + s->rx_pos, n);
        core_->consume(id, *s, n);
        return Expected<std::string>(std::move(out));
    }
    if (s->reset || s->fin_received) {
        const std::string why = s->reset ? "stream reset" : "end of stream";
        core_->end_read(id, *s);
        return Expected<std::string>(make_error("read failed: " + why));
    }
    if (core_->closed) return Expected<std::string>(make_error("read failed: " + core_->close_text));
    return std::nullopt;
}

}  // namespace ladderscope::quic
