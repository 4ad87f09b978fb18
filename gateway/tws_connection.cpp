#include "gateway/tws_connection.hpp"

#include <vector>
#include <deque>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "async/async_event.hpp"
#include "async/task_handle.hpp"
#include "base/logging.hpp"
#include "base/rate_limited_warning.hpp"
#include "gateway/tws_fields.hpp"
#include "gateway/tws_protocol.hpp"
#include "gateway/tws_requests.hpp"

namespace ladderscope::tws {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {
// Items a stream holds before the reader waits for its task to catch up.
// The reader then waits (nothing is dropped), which holds up the other
// streams of the connection too: a slow consumer slows the connection, it
// never loses messages.
constexpr std::size_t kStreamCapacity = 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Connection notices held for the feed before the oldest are only logged.
constexpr std::size_t kNoticeCapacity = 64;
}  // namespace

struct Route {
    Sender<StreamItem> items;
    StreamEnd end = StreamEnd::on_cancel;
};

struct ConnectionState {
    explicit ConnectionState(const asio::any_io_executor& ex) : socket(ex), closed(ex) {
        auto [tx, rx] = make_channel<ErrorMessage>(ex, kNoticeCapacity);
        notices = std::move(tx);
        notices_rx = std::move(rx);
    }

    tcp::socket socket;
    std::string address;
    int server_version = 0;
    bool open = true;
    FrameBuffer frames;
    std::vector<char> read_chunk = std::vector<char>(kReadChunk);  // one buffer for every read
    std::unordered_map<std::int32_t, Route> routes;
    std::int32_t last_request_id = 0;
    std::shared_ptr<FeedHealth> health;
    // The messages addressed to the connection, not to a request (farm
    // status, connectivity), for whoever took the receiver.
    Sender<ErrorMessage> notices;
    Receiver<ErrorMessage> notices_rx;

    std::deque<std::string> outgoing;
    bool writing = false;
    AsyncEvent closed;  // notified once, when the connection closes

    void close() {
        if (!open) return;
        open = false;
        closed.notify_all();
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        routes.clear();  // every stream ends
        outgoing.clear();
        notices.reset();
    }
};

namespace {

asio::awaitable<void> write_loop(std::shared_ptr<ConnectionState> state) {
    while (state->open && !state->outgoing.empty()) {
        // The front frame stays queued while it is written, so that a frame
        // queued meanwhile lands behind it.
        auto [ec, n] = co_await asio::async_write(state->socket, asio::buffer(state->outgoing.front()), use_tuple);
        (void)n;
        if (ec) {
            if (state->open) {
                log::target(log::ibkr_client).warn("IBKR connection to {} lost while sending: {}", state->address,
                                                   ec.message());
            }
            state->close();
            break;
        }
        if (!state->outgoing.empty()) state->outgoing.pop_front();
    }
    state->writing = false;
}

void send_frame(const std::shared_ptr<ConnectionState>& state, std::string frame) {
    if (!state->open) return;
    state->outgoing.push_back(std::move(frame));
    if (state->writing) return;
    state->writing = true;
    TaskHandle::spawn(state->socket.get_executor(), "IBKR write queue", write_loop(state));
}

// Reads until one whole payload is buffered; nothing when the connection
// ended, with the reason in `why`.
asio::awaitable<std::optional<std::string>> read_payload(ConnectionState& state, std::string& why) {
    auto& chunk = state.read_chunk;
    for (;;) {
        auto next = state.frames.next();
        if (!next) {
            why = next.error();
            co_return std::nullopt;
        }
        if (*next) co_return std::move(**next);
        auto [ec, n] = co_await state.socket.async_read_some(asio::buffer(chunk), use_tuple);
        if (ec) {
            why = ec == asio::error::eof ? std::string("early eof") : ec.message();
            co_return std::nullopt;
        }
        state.frames.append(std::string_view(chunk.data(), n));
    }
}

std::optional<StreamItem> as_stream_item(Message&& message) {
    return std::visit(
        [](auto&& m) -> std::optional<StreamItem> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_constructible_v<StreamItem, T>) {
                return StreamItem{std::move(m)};
            } else {
                return std::nullopt;
            }
        },
        std::move(message));
}

void log_connection_message(const ConnectionState& state, const ErrorMessage& e) {
    if (is_notice_code(e.code)) {
        log::target(log::ibkr_client).info("IBKR notice {}: {}", e.code, e.text);
    } else {
        log::target(log::ibkr_client).warn("IBKR message {} from {}: {}", e.code, state.address, e.text);
    }
}

// Hands one decoded message to the stream it is addressed to.
asio::awaitable<void> route(ConnectionState& state, Message message) {
    const std::int32_t id = request_id_of(message);
    if (const auto* end = std::get_if<ContractDetailsEnd>(&message)) {
        state.routes.erase(end->req_id);  // the stream ends after what it holds
        co_return;
    }
    if (const auto* error = std::get_if<ErrorMessage>(&message); error && error->id < 0) {
        // Taken by the feed, which logs what matters; logged here otherwise.
        if (state.notices) {
            ErrorMessage copy = *error;
            if (state.notices.try_send(copy) == TrySend::sent) co_return;
        }
        log_connection_message(state, *error);
        co_return;
    }
    auto it = state.routes.find(id);
    if (it == state.routes.end()) co_return;  // a request already cancelled or never made
    const bool ends = it->second.end == StreamEnd::on_end_or_error && std::holds_alternative<ErrorMessage>(message);
    auto item = as_stream_item(std::move(message));
    if (!item) co_return;
    bool sent = false;
    switch (it->second.items.try_send(*item)) {
        case TrySend::sent: sent = true; break;
        case TrySend::closed: break;
        case TrySend::full: {
            // The route is copied out: the map may change while the send waits.
            Sender<StreamItem> items = it->second.items;
            sent = co_await items.send(std::move(*item));
            break;
        }
    }
    if (!sent || ends) state.routes.erase(id);
}

// Data messages (what the feeds are made of) and the ones that did not
// decode; the handshake's and the connection's own messages are not counted.
void count(FeedHealth& health, const Expected<Message>& message) {
    if (!message) {
        ++health.received;
        ++health.undecodable;
        return;
    }
    // The data messages are what a request's stream carries besides errors.
    const bool data = std::visit(
        [](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            return std::is_constructible_v<StreamItem, T> && !std::is_same_v<T, ErrorMessage>;
        },
        *message);
    if (!data) return;
    ++health.received;
    if (std::holds_alternative<DepthRow>(*message)) ++health.depth_received;
}

asio::awaitable<void> read_loop(std::shared_ptr<ConnectionState> state) {
    std::string why;
    // A stream of garbage is one bad message after another: a few lines a
    // second say so, and the rest are counted, not logged.
    RateLimitedWarning undecodable(log::target(log::ibkr_client), "Skipping undecodable IBKR message");
    while (state->open) {
        auto payload = co_await read_payload(*state, why);
        if (!payload) break;
        auto message = decode_message(*payload, state->server_version);
        if (state->health) count(*state->health, message);
        if (!message) {
            undecodable.warn(message.error());
            continue;
        }
        co_await route(*state, std::move(*message));
    }
    undecodable.flush();
    if (state->open) {
        log::target(log::ibkr_client).warn("IBKR connection to {} ended: {}", state->address, why);
    }
    state->close();
}

// Writes one handshake frame directly (the write queue starts after it).
asio::awaitable<boost::system::error_code> write_now(ConnectionState& state, const std::string& frame) {
    auto [ec, n] = co_await asio::async_write(state.socket, asio::buffer(frame), use_tuple);
    (void)n;
    co_return ec;
}

Error closed_during_handshake(const ConnectionState& state, const std::string& why) {
    return make_error(
        fmt::format("IBKR gateway at {} closed the connection during the handshake ({})", state.address, why));
}

// The version exchange and the start of the API. Messages that arrive after
// the first order id stay buffered for the reader. A failure says its kind
// in `failure` (refused unless said otherwise).
asio::awaitable<Expected<void>> handshake(ConnectionState& state, std::int32_t client_id, ConnectFailure& failure,
                                          std::int64_t& said_code) {
    failure = ConnectFailure::refused;
    std::string why;
    const std::string hello = encode_hello();
    const auto hello_error = co_await write_now(state, hello);
    if (hello_error) {
        failure = ConnectFailure::io;
        co_return make_error(
            fmt::format("Failed to send the API handshake to {}: {}", state.address, hello_error.message()));
    }
    auto first = co_await read_payload(state, why);
    if (!first) {
        failure = ConnectFailure::closed_during_handshake;
        co_return closed_during_handshake(state, why);
    }
    FieldReader reader(*first);
    auto version = reader.int32("server version");
    if (!version) co_return make_error("Bad handshake reply from the IBKR gateway: " + version.error());
    if (*version < kMinClientVersion || *version > kMaxClientVersion) {
        co_return make_error(fmt::format("IBKR gateway at {} answered with server version {}, outside {}..{}",
                                         state.address, *version, kMinClientVersion, kMaxClientVersion));
    }
    if (*version < kMinServerVersion) {
        co_return make_error(fmt::format(
            "IBKR gateway at {} answered with server version {}; Ladderscope needs server version {}..{} "
            "(smart depth, the market depth across exchanges): update TWS / IB Gateway",
            state.address, *version, kMinServerVersion, kMaxClientVersion));
    }
    state.server_version = *version;

    std::optional<ErrorMessage> said;  // the last error the gateway sent during the handshake
    const std::string start = encode_start_api(client_id, state.server_version);
    const auto start_error = co_await write_now(state, start);
    if (start_error) {
        failure = ConnectFailure::io;
        co_return make_error(fmt::format("Failed to start the API at {}: {}", state.address, start_error.message()));
    }
    for (;;) {
        auto payload = co_await read_payload(state, why);
        if (!payload) {
            if (said) {
                // It said why before it closed (502: it could not reach TWS,
                // say): that, not a taken client id, is the answer.
                failure = ConnectFailure::refused;
                said_code = said->code;
                co_return make_error(fmt::format(
                    "IBKR gateway at {} closed the connection during the handshake after TWS error {}: {}",
                    state.address, said->code, said->text));
            }
            failure = ConnectFailure::closed_during_handshake;
            co_return closed_during_handshake(state, why);
        }
        auto message = decode_message(*payload, state.server_version);
        if (!message) co_return make_error("Bad message from the IBKR gateway during the handshake: " + message.error());
        if (std::holds_alternative<NextValidId>(*message)) co_return Expected<void>{};
        if (const auto* e = std::get_if<ErrorMessage>(&*message)) {
            if (e->code == kClientIdInUse) {
                failure = ConnectFailure::client_id_in_use;
                said_code = e->code;
                co_return make_error(fmt::format("TWS error {}: {}", e->code, e->text));
            }
            log_connection_message(state, *e);
            if (!is_notice_code(e->code)) said = *e;
        }
        // managedAccounts and the rest: not needed here.
    }
}

}  // namespace

namespace {
ConnectError failed(ConnectFailure kind, std::string text, FeedFault fault = FeedFault::other, std::int64_t code = 0) {
    return ConnectError{kind, std::move(text), fault, code};
}

// A socket that could not connect: a closed port, no answer, or no route.
FeedFault connect_fault(const boost::system::error_code& ec) {
    if (ec == asio::error::connection_refused) return FeedFault::refused;
    if (ec == asio::error::timed_out) return FeedFault::timed_out;
    return FeedFault::unreachable;
}
}  // namespace

asio::awaitable<TwsClient::ConnectResult> TwsClient::connect(asio::any_io_executor executor, ConnectOptions options) {
    auto state = std::make_shared<ConnectionState>(executor);
    state->address = fmt::format("{}:{}", options.host, options.port);
    state->health = options.health;

    tcp::resolver resolver(executor);
    auto [rec, results] = co_await resolver.async_resolve(options.host, std::to_string(options.port), use_tuple);
    if (rec) {
        co_return failed(ConnectFailure::io, fmt::format("Failed to resolve {}: {}", options.host, rec.message()),
                         FeedFault::unreachable);
    }
    const tcp::endpoint remote = results.begin()->endpoint();

    boost::system::error_code ec;
    state->socket.open(remote.protocol(), ec);
    std::optional<tcp::endpoint> admitted;
    if (!ec && options.admission) {
        // Bound first, so that the local address is known before the connect
        // and the tunnel can tell this socket from any other local process.
        state->socket.bind(tcp::endpoint(remote.address(), 0), ec);
        if (!ec) {
            admitted = state->socket.local_endpoint(ec);
            if (!ec) options.admission->admit(*admitted);
        }
    }
    if (ec) co_return failed(ConnectFailure::io, fmt::format("Failed to connect to {}: {}", state->address, ec.message()));
    auto [cec] = co_await state->socket.async_connect(remote, use_tuple);
    if (cec) {
        if (admitted) options.admission->withdraw(*admitted);
        co_return failed(ConnectFailure::io, fmt::format("Failed to connect to {}: {}", state->address, cec.message()),
                         connect_fault(cec));
    }
    state->socket.set_option(tcp::no_delay(true), ec);

    // A gateway that accepts and then says nothing must not hold the session
    // start for ever: the deadline ends the handshake (its reads cancelled).
    asio::steady_timer deadline(executor, options.handshake_timeout);
    ConnectFailure failure = ConnectFailure::refused;
    std::int64_t said_code = 0;
    auto raced =
        co_await (handshake(*state, options.client_id, failure, said_code) || deadline.async_wait(use_tuple));
    if (raced.index() == 1) {
        state->close();
        if (admitted) options.admission->withdraw(*admitted);
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.handshake_timeout);
        co_return failed(ConnectFailure::timed_out,
                         fmt::format("IBKR gateway at {} did not complete the handshake within {} ms", state->address,
                                     limit.count()),
                         FeedFault::timed_out);
    }
    auto shaken = std::move(std::get<0>(raced));
    if (!shaken) {
        state->close();
        // A tunnel that could not reach the gateway closes the connection it
        // accepted; it leaves word of why, which says more than the close.
        if (failure == ConnectFailure::closed_during_handshake && admitted) {
            if (auto why = options.admission->take_failure(*admitted)) {
                co_return failed(ConnectFailure::tunnel, std::move(*why));
            }
        }
        co_return failed(failure, shaken.error(), said_code != 0 ? FeedFault::gateway_error : FeedFault::other,
                         said_code);
    }
    TaskHandle::spawn(executor, "IBKR reader", read_loop(state));
    co_return std::shared_ptr<TwsClient>(new TwsClient(state));
}

TwsClient::~TwsClient() { state_->close(); }

asio::any_io_executor TwsClient::executor() const { return state_->socket.get_executor(); }
int TwsClient::server_version() const { return state_->server_version; }
bool TwsClient::is_open() const { return state_->open; }

asio::awaitable<void> TwsClient::wait_closed() {
    auto state = state_;
    while (state->open) {
        const bool woken = co_await state->closed.wait_quiet();
        if (!woken) co_return;
    }
}
std::int32_t TwsClient::next_request_id() { return ++state_->last_request_id; }

Receiver<ErrorMessage> TwsClient::take_connection_notices() { return std::move(state_->notices_rx); }

Expected<Subscription> TwsClient::open(std::int32_t req_id, std::string request, std::string cancel, StreamEnd end) {
    if (!state_->open) return make_error("the IBKR connection is closed");
    if (state_->routes.contains(req_id)) return make_error(fmt::format("request id {} is already in use", req_id));
    auto [tx, rx] = make_channel<StreamItem>(state_->socket.get_executor(), kStreamCapacity);
    state_->routes.emplace(req_id, Route{std::move(tx), end});
    send_frame(state_, std::move(request));
    Subscription s;
    s.state_ = state_;
    s.req_id_ = req_id;
    s.items_ = std::move(rx);
    s.cancel_frame_ = std::move(cancel);
    return s;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
        req_id_ = other.req_id_;
        items_ = std::move(other.items_);
        cancel_frame_ = std::move(other.cancel_frame_);
    }
    return *this;
}

Subscription::~Subscription() { cancel(); }

void Subscription::cancel() {
    if (!state_) return;
    auto state = std::move(state_);  // leaves state_ empty: a second cancel does nothing
    // Only a stream the gateway still feeds needs its cancel.
    if (state->routes.erase(req_id_) > 0 && !cancel_frame_.empty()) send_frame(state, std::move(cancel_frame_));
}

asio::awaitable<std::optional<StreamItem>> Subscription::next() {
    if (!state_) co_return std::nullopt;
    auto item = co_await items_.receive();
    co_return item;
}

}  // namespace ladderscope::tws
