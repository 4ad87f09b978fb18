#include "support/tcp_peers.hpp"

#include <array>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace ladderscope::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

struct TcpBackend::State {
    State(const asio::any_io_executor& ex, Mode m) : acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0}), mode(m) {}
    tcp::acceptor acceptor;
    Mode mode;
    std::uint64_t received = 0;
    std::uint64_t ended = 0;
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<TcpBackend::State> state, tcp::socket socket) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec) break;
        state->received += n;
        if (state->mode == TcpBackend::Mode::echo) {
            auto [wec, w] = co_await asio::async_write(socket, asio::buffer(buffer.data(), n), use_tuple);
            if (wec) break;
        }
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    ++state->ended;
}

asio::awaitable<void> accept_loop(std::shared_ptr<TcpBackend::State> state) {
    for (;;) {
        auto [ec, socket] = co_await state->acceptor.async_accept(use_tuple);
        if (ec) co_return;
        asio::co_spawn(state->acceptor.get_executor(), serve(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

TcpBackend::TcpBackend(const asio::any_io_executor& executor, Mode mode)
    : state_(std::make_shared<State>(executor, mode)) {
    asio::co_spawn(executor, accept_loop(state_), asio::detached);
}

TcpBackend::~TcpBackend() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
}

tcp::endpoint TcpBackend::endpoint() const { return state_->acceptor.local_endpoint(); }
std::uint64_t TcpBackend::bytes_received() const { return state_->received; }
std::uint64_t TcpBackend::connections_ended() const { return state_->ended; }

asio::awaitable<Expected<tcp::socket>> connect_admitted(asio::any_io_executor executor, tcp::endpoint listener,
                                                        std::shared_ptr<TunnelAdmission> admission) {
    tcp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(listener.protocol(), ec);
    if (!ec) socket.bind({listener.address(), 0}, ec);
    if (ec) co_return make_error("bind failed: " + ec.message());
    const auto local = socket.local_endpoint();
    admission->admit(local);
    auto [cec] = co_await socket.async_connect(listener, use_tuple);
    if (cec) {
        admission->withdraw(local);
        co_return make_error("connect failed: " + cec.message());
    }
    co_return std::move(socket);
}

}  // namespace ladderscope::testing
