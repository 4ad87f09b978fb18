// Routing a shared server socket: a packet whose destination connection ID
// is known goes to its connection; an acceptable Initial makes a new one.
#include "quic/listener.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include "async/async_event.hpp"
#include "quic/core.hpp"
#include "quic/tls.hpp"

namespace ladderscope::quic {
namespace detail {

struct ListenerState : std::enable_shared_from_this<ListenerState> {
    explicit ListenerState(const boost::asio::any_io_executor& ex) : executor(ex), changed(ex) {}

    boost::asio::any_io_executor executor;
    std::shared_ptr<udp::socket> socket;
    udp::endpoint local;
    Credentials credentials;
    std::vector<std::string> alpn;
    ConnectionOptions options;
    std::map<std::string, std::weak_ptr<Core>> routes;
    // Connections in their handshake are owned here until accept() takes them.
    std::map<Core*, std::shared_ptr<Core>> handshaking;
    std::deque<std::shared_ptr<Core>> ready;
    std::vector<std::uint8_t> rx_buffer = std::vector<std::uint8_t>(65536);
    AsyncEvent changed;
    bool closed = false;

    void start_reading();
    void route(const udp::endpoint& from, const std::uint8_t* data, std::size_t size);
    void accept_new(const udp::endpoint& from, const std::uint8_t* data, std::size_t size);
};

namespace {
std::string key_of(const std::uint8_t* data, std::size_t size) { return {reinterpret_cast<const char*>(data), size}; }
std::string key_of(const ngtcp2_cid& cid) { return key_of(cid.data, cid.datalen); }
}  // namespace

void ListenerState::start_reading() {
    std::weak_ptr<ListenerState> weak = shared_from_this();
    socket->async_wait(udp::socket::wait_read, [weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || self->closed || ec) return;
        for (int i = 0; i < 64; ++i) {
            udp::endpoint from;
            boost::system::error_code rec;
            const std::size_t n = self->socket->receive_from(boost::asio::buffer(self->rx_buffer), from, 0, rec);
            if (rec == boost::asio::error::would_block || rec == boost::asio::error::try_again) break;
            if (rec) continue;  // e.g. an ICMP error for one peer; the socket itself is fine
            self->route(from, self->rx_buffer.data(), n);
            if (self->closed) return;
        }
        self->start_reading();
    });
}

void ListenerState::route(const udp::endpoint& from, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;  // ngtcp2 asserts on an empty packet
    ngtcp2_version_cid vc{};
    if (ngtcp2_pkt_decode_version_cid(&vc, data, size, kCidLength) != 0) return;
    auto it = routes.find(key_of(vc.dcid, vc.dcidlen));
    if (it != routes.end()) {
        if (auto core = it->second.lock()) {
            core->receive_packet(from, data, size);
            core->write();
            return;
        }
        routes.erase(it);
    }
    accept_new(from, data, size);
}

void ListenerState::accept_new(const udp::endpoint& from, const std::uint8_t* data, std::size_t size) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, data, size) != 0) return;
    auto core = std::make_shared<Core>(executor, Role::server, socket, local, from, options);
    if (!setup_server_session(*core, credentials, alpn)) return;
    const ngtcp2_cid scid = make_server_cid();
    if (!core->start_server(hd, scid)) return;

    std::weak_ptr<ListenerState> weak_self = shared_from_this();
    std::weak_ptr<Core> weak_core = core;
    Core* raw = core.get();
    core->on_cid_added = [weak_self, weak_core](const ngtcp2_cid& cid) {
        if (auto self = weak_self.lock()) self->routes[key_of(cid)] = weak_core;
    };
    core->on_cid_removed = [weak_self](const ngtcp2_cid& cid) {
        if (auto self = weak_self.lock()) self->routes.erase(key_of(cid));
    };
    core->on_ready = [weak_self, raw]() {
        auto self = weak_self.lock();
        if (!self) return;
        auto it = self->handshaking.find(raw);
        if (it == self->handshaking.end()) return;
        self->ready.push_back(it->second);
        self->handshaking.erase(it);
        self->changed.notify_all();
    };
    core->on_closed = [weak_self, raw]() {
        auto self = weak_self.lock();
        if (!self) return;
        std::erase_if(self->routes, [raw](const auto& entry) {
            auto c = entry.second.lock();
            return !c || c.get() == raw;
        });
        self->handshaking.erase(raw);
    };
    routes[key_of(scid)] = core;
    routes[key_of(hd.dcid)] = core;  // the client's choice, until it learns ours
    handshaking[raw] = core;
    core->receive_packet(from, data, size);
    core->write();
}

}  // namespace detail

Expected<std::string> read_pem_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Listener::Listener() = default;
Listener::~Listener() { close(); }
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

Expected<Listener> Listener::bind(const boost::asio::any_io_executor& executor,
                                  const boost::asio::ip::udp::endpoint& endpoint, ServerConfig config) {
    using boost::asio::ip::udp;
    if (config.alpn.empty()) return make_error("listen failed: no ALPN protocol given");
    auto credentials = detail::server_credentials(config.cert_pem, config.key_pem);
    if (!credentials) return make_error("listen failed: " + credentials.error());
    auto state = std::make_shared<detail::ListenerState>(executor);
    state->socket = std::make_shared<udp::socket>(executor);
    boost::system::error_code ec;
    state->socket->open(endpoint.protocol(), ec);
    if (!ec) state->socket->bind(endpoint, ec);
    if (!ec) state->socket->non_blocking(true, ec);
    if (!ec) state->local = state->socket->local_endpoint(ec);
    if (ec) return make_error("listen failed: " + ec.message());
    state->credentials = *credentials;
    state->alpn = std::move(config.alpn);
    state->options = config.options;
    state->start_reading();
    Listener listener;
    listener.state_ = std::move(state);
    return listener;
}

boost::asio::awaitable<Expected<Connection>> Listener::accept() {
    auto state = state_;
    if (!state) co_return make_error("accept failed: no listener");
    for (;;) {
        if (!state->ready.empty()) {
            auto core = std::move(state->ready.front());
            state->ready.pop_front();
            co_return Connection(std::move(core));
        }
        if (state->closed) co_return make_error("accept failed: listener closed");
        const bool woken = co_await state->changed.wait_quiet();
        if (!woken) co_return make_error("accept failed: cancelled");
    }
}

boost::asio::ip::udp::endpoint Listener::local_endpoint() const {
    return state_ ? state_->local : boost::asio::ip::udp::endpoint();
}

void Listener::close() {
    if (!state_ || state_->closed) return;
    state_->closed = true;
    boost::system::error_code ec;
    state_->socket->cancel(ec);
    // Moved out first: a connection's teardown may look at these maps.
    auto doomed = std::move(state_->handshaking);
    state_->handshaking.clear();
    doomed.clear();
    state_->changed.notify_all();
}

}  // namespace ladderscope::quic
