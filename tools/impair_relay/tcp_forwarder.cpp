#include "tools/impair_relay/tcp_forwarder.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/async_event.hpp"

namespace ladderscope::impair {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunk = 16 * 1024;
// Bytes of one direction waiting for their time at most; the reader waits
// beyond it, so a stalled receiver slows the sender down as TCP would.
constexpr std::size_t kMaxWaitingBytes = 1024 * 1024;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Chunk {
    Clock::time_point at;
    std::string bytes;  // empty: the end of the stream
    bool failed = false;  // the end was an error or a reset
};

// One direction of one connection.
struct Direction {
    explicit Direction(const asio::any_io_executor& ex) : changed(ex), timer(ex) {}
    std::deque<Chunk> waiting;
    std::size_t waiting_bytes = 0;
    Clock::time_point last_at{};
    AsyncEvent changed;
    asio::steady_timer timer;
};

struct Link {
    explicit Link(const asio::any_io_executor& ex) : client(ex), server(ex), up(ex), down(ex) {}
    tcp::socket client;
    tcp::socket server;
    Direction up;    // client to server
    Direction down;  // server to client
    void close() {
        boost::system::error_code ignored;
        client.close(ignored);
        server.close(ignored);
        up.changed.notify_all();
        down.changed.notify_all();
    }
};

// `link` keeps both sockets alive while either side runs.
asio::awaitable<void> read_side([[maybe_unused]] std::shared_ptr<Link> link, tcp::socket& from, Direction& dir, Impairment& impairment,
                                DirectionCounts& counts) {
    for (;;) {
        while (dir.waiting_bytes > kMaxWaitingBytes && from.is_open()) co_await dir.changed.wait_quiet();
        if (!from.is_open()) co_return;
        std::string buffer(kChunk, '\0');
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
        Chunk chunk;
        chunk.at = std::max(dir.last_at, Clock::now() + impairment.next_chunk_delay());
        dir.last_at = chunk.at;
        if (ec) {
            chunk.failed = ec != asio::error::eof;
        } else {
            buffer.resize(n);
            chunk.bytes = std::move(buffer);
            ++counts.packets;
            counts.bytes += n;
            dir.waiting_bytes += n;
        }
        dir.waiting.push_back(std::move(chunk));
        dir.changed.notify_all();
        if (ec) co_return;
    }
}

asio::awaitable<void> write_side(std::shared_ptr<Link> link, tcp::socket& to, Direction& dir,
                                 DirectionCounts& counts) {
    for (;;) {
        while (dir.waiting.empty() && to.is_open()) co_await dir.changed.wait_quiet();
        if (!to.is_open()) co_return;
        if (dir.waiting.front().at > Clock::now()) {
            dir.timer.expires_at(dir.waiting.front().at);
            co_await dir.timer.async_wait(use_tuple);
            continue;
        }
        Chunk chunk = std::move(dir.waiting.front());
        dir.waiting.pop_front();
        dir.waiting_bytes -= chunk.bytes.size();
        dir.changed.notify_all();
        if (chunk.bytes.empty()) {
            if (chunk.failed) {
                link->close();
            } else {
                boost::system::error_code ignored;
                to.shutdown(tcp::socket::shutdown_send, ignored);
            }
            co_return;
        }
        auto [ec, n] = co_await asio::async_write(to, asio::buffer(chunk.bytes), use_tuple);
        if (ec) {
            ++counts.send_errors;
            link->close();
            co_return;
        }
        ++counts.forwarded;
    }
}

}  // namespace

struct TcpForwarder::State : std::enable_shared_from_this<State> {
    State(const asio::any_io_executor& ex, const tcp::endpoint& listen_at, const tcp::endpoint& to, Impairment& imp,
          PathCounts& c)
        : executor(ex), acceptor(ex, listen_at), target(to), impairment(imp), counts(c) {}

    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    tcp::endpoint target;
    Impairment& impairment;
    PathCounts& counts;
    std::list<std::weak_ptr<Link>> links;
    bool stopped = false;

    static asio::awaitable<void> serve(std::shared_ptr<State> self, std::shared_ptr<Link> link) {
        auto [ec] = co_await link->server.async_connect(self->target, use_tuple);
        if (ec || self->stopped) {
            ++self->counts.connect_failures;
            link->close();
            co_return;
        }
        boost::system::error_code ignored;
        link->client.set_option(tcp::no_delay(true), ignored);
        link->server.set_option(tcp::no_delay(true), ignored);
        auto& imp = self->impairment;
        auto& c = self->counts;
        asio::co_spawn(self->executor, read_side(link, link->client, link->up, imp, c.to_server), asio::detached);
        asio::co_spawn(self->executor, write_side(link, link->server, link->up, c.to_server), asio::detached);
        asio::co_spawn(self->executor, read_side(link, link->server, link->down, imp, c.to_client), asio::detached);
        asio::co_spawn(self->executor, write_side(link, link->client, link->down, c.to_client), asio::detached);
    }

    static asio::awaitable<void> accept_loop(std::shared_ptr<State> self) {
        for (;;) {
            auto link = std::make_shared<Link>(self->executor);
            auto [ec] = co_await self->acceptor.async_accept(link->client, use_tuple);
            if (self->stopped) co_return;
            if (ec) continue;
            ++self->counts.sessions;
            self->links.remove_if([](const std::weak_ptr<Link>& l) { return l.expired(); });
            self->links.push_back(link);
            asio::co_spawn(self->executor, serve(self, link), asio::detached);
        }
    }
};

TcpForwarder::TcpForwarder(const asio::any_io_executor& executor, const tcp::endpoint& listen,
                           const tcp::endpoint& target, Impairment& impairment, PathCounts& counts)
    : state_(std::make_shared<State>(executor, listen, target, impairment, counts)) {}

TcpForwarder::~TcpForwarder() = default;

tcp::endpoint TcpForwarder::local_endpoint() const { return state_->acceptor.local_endpoint(); }

void TcpForwarder::start() { asio::co_spawn(state_->executor, State::accept_loop(state_), asio::detached); }

void TcpForwarder::stop() {
    state_->stopped = true;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    for (auto& weak : state_->links) {
        if (auto link = weak.lock()) link->close();
    }
    state_->links.clear();
}

}  // namespace ladderscope::impair
