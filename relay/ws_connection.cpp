#include "relay/ws_connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "async/async_event.hpp"
#include "async/task_failure.hpp"

namespace ladderscope {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// "20s", or "300ms" when not a whole number of seconds.
std::string describe_duration(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}
}  // namespace

struct WsTlsContext::Impl {
    ssl::context ctx{ssl::context::tls_client};
};

WsTlsContext::WsTlsContext() : impl_(std::make_unique<Impl>()) {
    SSL_CTX_set_min_proto_version(impl_->ctx.native_handle(), TLS1_2_VERSION);
    // Loads the platform's trust store; a failure leaves it empty, and then
    // every handshake fails verification, which is the safe outcome.
    boost::system::error_code ignored;
    impl_->ctx.set_default_verify_paths(ignored);
    // OpenSSL reads SSL_CERT_FILE in place of the system's bundle; the QUIC
    // transports add it to the system roots. Load the bundle too, so that the
    // one variable means the same (an extra trusted file) everywhere.
    if (const char* extra = std::getenv("SSL_CERT_FILE"); extra && *extra) {
        impl_->ctx.load_verify_file(X509_get_default_cert_file(), ignored);
    }
    impl_->ctx.set_verify_mode(ssl::verify_peer);
}

WsTlsContext::~WsTlsContext() = default;

// The state shared by the connection object and the network operations that
// may outlive a cancelled wait for them.
struct WsConnection::Impl {
    Impl(const asio::any_io_executor& ex, WsUrl u, WsConnectionLimits l)
        : executor(ex),
          url(std::move(u)),
          limits(l),
          resolver(ex),
          connect_done(ex),
          close_timer(ex),
          idle_timer(ex) {}
    virtual ~Impl() = default;

    virtual asio::awaitable<Expected<void>> do_connect() = 0;
    // Which kind of failure the last do_connect() met (other until it says).
    FeedFault connect_fault = FeedFault::other;
    virtual asio::awaitable<WsIncoming> do_read() = 0;
    virtual bool take_binary(WsIncoming& out) = 0;
    virtual asio::awaitable<boost::system::error_code> do_write_text(std::string_view text) = 0;
    virtual asio::awaitable<void> do_close() = 0;
    virtual void close_socket() = 0;
    virtual void send_keepalive_ping(std::weak_ptr<Impl> keep) = 0;

    static asio::awaitable<void> connect_task(std::shared_ptr<Impl> self) {
        Expected<void> result;
        try {
            result = co_await self->do_connect();
        } catch (const std::exception& e) {
            result = make_error(e.what());
        }
        if (result) watch_idle(self, self->activity, false);
        self->connect_result = std::move(result);
        self->connect_done.notify_all();
    }

    // Keep-alive: every half idle time-out, a receive that has been waiting
    // the whole time with nothing at all from the relay (no data, no ping, no
    // pong) sends a ping; when the next half passes in silence too, the relay
    // is taken for dead and the socket closed, which fails the receive. Time
    // between receives does not count: the client may be waiting on a full
    // record channel, with the relay's frames unread through no fault of the
    // relay. Costs one counter per frame, and no ping while frames flow.
    static void watch_idle(const std::shared_ptr<Impl>& self, std::uint64_t seen, bool pinged) {
        self->idle_timer.expires_after(self->limits.idle_timeout / 2);
        self->idle_timer.async_wait(
            [weak = std::weak_ptr<Impl>(self), seen, pinged](boost::system::error_code ec) {
                auto s = weak.lock();
                if (ec || !s || s->closing) return;
                if (!s->reading || s->activity != seen) return watch_idle(s, s->activity, false);
                if (!pinged) {
                    s->send_keepalive_ping(weak);
                    return watch_idle(s, seen, true);
                }
                s->idle_timed_out = true;
                s->close_socket();
            });
    }

    static asio::awaitable<void> close_task(std::shared_ptr<Impl> self) {
        // A relay that never answers the close frame must not keep the socket.
        self->close_timer.expires_after(self->limits.handshake_timeout);
        self->close_timer.async_wait([weak = std::weak_ptr<Impl>(self)](boost::system::error_code ec) {
            if (ec) return;
            if (auto s = weak.lock()) s->close_socket();
        });
        try {
            co_await self->do_close();
        } catch (const std::exception&) {
        }
        self->close_timer.cancel();
        self->close_socket();
    }

    void abandon() {
        resolver.cancel();
        close_socket();
    }

    asio::any_io_executor executor;
    std::shared_ptr<WsTlsContext> tls_owner;  // outlives the stream (a derived member)
    WsUrl url;
    WsConnectionLimits limits;
    tcp::resolver resolver;

    bool connect_started = false;
    std::optional<Expected<void>> connect_result;
    AsyncEvent connect_done;

    beast::flat_buffer buffer;

    bool closing = false;
    asio::steady_timer close_timer;

    std::uint64_t activity = 0;  // frames of any kind received so far
    bool reading = false;        // a receive is waiting
    bool idle_timed_out = false;
    bool ping_in_flight = false;
    asio::steady_timer idle_timer;
};

namespace {

// What the first bytes of a WebSocket frame say (RFC 6455 section 5.2).
struct FrameHead {
    std::uint8_t first = 0;  // FIN, RSV1-3 and the opcode
    bool masked = false;
    bool shortest_length = true;  // the length in its shortest form, as Beast requires
    std::size_t header_bytes = 0;
    std::uint64_t payload_bytes = 0;

    // Saturates: a length near 2^64 is nonsense that Beast rejects.
    std::uint64_t frame_bytes() const {
        constexpr auto most = std::numeric_limits<std::uint64_t>::max();
        return payload_bytes > most - header_bytes ? most : header_bytes + payload_bytes;
    }
};

constexpr std::uint8_t kFinalBinaryFrame = 0x82;  // FIN, no reserved bit, opcode binary

// The header at the front of `bytes`; nothing while part of it is missing.
std::optional<FrameHead> read_frame_head(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return std::nullopt;
    FrameHead head;
    head.first = bytes[0];
    head.masked = (bytes[1] & 0x80) != 0;
    const std::uint8_t short_length = bytes[1] & 0x7f;
    const std::size_t length_bytes = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
    head.header_bytes = 2 + length_bytes + (head.masked ? 4 : 0);
    if (bytes.size() < head.header_bytes) return std::nullopt;
    if (length_bytes == 0) {
        head.payload_bytes = short_length;
        return head;
    }
    for (std::size_t i = 0; i < length_bytes; ++i) head.payload_bytes = (head.payload_bytes << 8) | bytes[2 + i];
    head.shortest_length = head.payload_bytes >= (length_bytes == 2 ? 126u : 65536u);
    return head;
}

// The read buffer under Beast's WebSocket stream. It reads from the relay in
// large pieces but gives Beast the bytes of one frame at a time, never one
// past the end of the frame Beast is reading. So once Beast has read a
// message, the frames behind it wait here, whole, and plain binary ones can
// be taken straight from the buffer (take_binary_frame): no Beast read, and
// no trip through the io_context, per message. Everything else (control
// frames, text, fragments, oversized or malformed frames) goes to Beast.
//
// Until the upgrade is over, Beast gets no byte past the HTTP response's
// header, so that no frame sent right behind it lands in Beast's own buffer.
template <class Next>
class FrameAlignedStream {
public:
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit FrameAlignedStream(Args&&... args)
        : next_(std::forward<Args>(args)...), bytes_(std::make_unique<std::uint8_t[]>(kCapacity)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    // The upgrade has succeeded: from here on the bytes are frames.
    void start_frames() { phase_ = Phase::frames; }

    // The payload of the final, unmasked binary frame waiting whole at the
    // front, at most `max_payload` long and without reserved bits, taken
    // from the buffer; nothing when the front holds anything else. Only
    // between two messages of Beast's. The payload stays where it is until
    // the next read from the relay.
    std::optional<std::span<const std::uint8_t>> take_binary_frame(std::uint64_t max_payload) {
        if (phase_ != Phase::frames || frame_left_ != 0) return std::nullopt;
        const std::span<const std::uint8_t> waiting(bytes_.get() + begin_, end_ - begin_);
        const auto head = read_frame_head(waiting);
        if (!head || head->first != kFinalBinaryFrame || head->masked || !head->shortest_length ||
            head->payload_bytes > max_payload || head->frame_bytes() > waiting.size()) {
            return std::nullopt;
        }
        const auto payload = waiting.subspan(head->header_bytes, static_cast<std::size_t>(head->payload_bytes));
        consume(static_cast<std::size_t>(head->frame_bytes()));
        return payload;
    }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
        return next_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
        return asio::async_compose<ReadHandler, void(boost::system::error_code, std::size_t)>(
            ReadSome<MutableBufferSequence>{*this, buffers}, handler, next_);
    }

private:
    // A large read takes in hundreds of the relay's usual messages.
    static constexpr std::size_t kCapacity = 64 * 1024;

    enum class Phase {
        header,  // the upgrade response: Beast gets no byte past its header
        body,    // after the header, until the upgrade has succeeded: no limit
        frames,  // Beast gets the bytes of one frame at a time
    };

    template <class MutableBufferSequence>
    struct ReadSome {
        FrameAlignedStream& stream;
        MutableBufferSequence buffers;
        bool started = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            if (!started) {
                started = true;
                if (!stream.ready_to_give()) return stream.read_more(std::move(self));
                // What is waiting completes through the executor, never
                // inside the initiating call.
                return asio::post(std::move(self));
            }
            stream.end_ += n;
            if (ec) return self.complete(ec, 0);
            if (!stream.ready_to_give()) return stream.read_more(std::move(self));
            self.complete({}, stream.give(buffers));
        }
    };

    // Whether bytes can go to Beast without reading more. In the frame phase,
    // the frame at the front must be whole first (unless it is larger than
    // the buffer); it then becomes the frame Beast reads.
    bool ready_to_give() {
        const std::size_t waiting = end_ - begin_;
        if (waiting == 0) return false;
        if (phase_ != Phase::frames || frame_left_ != 0) return true;
        const auto head = read_frame_head(std::span<const std::uint8_t>(bytes_.get() + begin_, waiting));
        if (!head) return false;
        const std::uint64_t size = head->frame_bytes();
        if (size > waiting && size <= kCapacity) return false;
        frame_left_ = size;
        return true;
    }

    // Moves what is waiting to the front, then reads after it.
    template <class Self>
    void read_more(Self&& self) {
        if (begin_ != 0) {
            std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        next_.async_read_some(asio::buffer(bytes_.get() + end_, kCapacity - end_), std::forward<Self>(self));
    }

    // Copies what Beast may have now into `buffers`.
    template <class MutableBufferSequence>
    std::size_t give(const MutableBufferSequence& buffers) {
        std::size_t n = std::min(asio::buffer_size(buffers), end_ - begin_);
        if (phase_ == Phase::frames) {
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, frame_left_));
            frame_left_ -= n;
        } else if (phase_ == Phase::header) {
            n = through_header_end(n);
        }
        n = asio::buffer_copy(buffers, asio::buffer(bytes_.get() + begin_, n));
        consume(n);
        return n;
    }

    // How many of the next `n` bytes belong to the HTTP header, which ends
    // with an empty line.
    std::size_t through_header_end(std::size_t n) {
        static constexpr char kEnd[] = "\r\n\r\n";
        for (std::size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(bytes_[begin_ + i]);
            header_end_matched_ = c == kEnd[header_end_matched_] ? header_end_matched_ + 1 : c == '\r' ? 1 : 0;
            if (header_end_matched_ == 4) {
                phase_ = Phase::body;
                return i + 1;
            }
        }
        return n;
    }

    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }

    Next next_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t begin_ = 0;  // bytes_[begin_, end_) are waiting
    std::size_t end_ = 0;
    Phase phase_ = Phase::header;
    std::size_t header_end_matched_ = 0;  // of the header's closing "\r\n\r\n"
    std::uint64_t frame_left_ = 0;        // bytes of Beast's frame not given to it yet
};

// Beast closes a connection through the layer below the buffer.
template <class Next>
void teardown(beast::role_type role, FrameAlignedStream<Next>& stream, boost::system::error_code& ec) {
    using websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class TeardownHandler>
void async_teardown(beast::role_type role, FrameAlignedStream<Next>& stream, TeardownHandler&& handler) {
    using websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

using TlsLayer = beast::ssl_stream<beast::tcp_stream>;
using PlainWs = websocket::stream<FrameAlignedStream<beast::tcp_stream>>;
using TlsWs = websocket::stream<FrameAlignedStream<TlsLayer>>;

// Names the server certificate must carry: SNI and the host-name check for a
// DNS name, the IP check for an address literal (which SNI must not carry).
Expected<void> configure_peer_check(SSL* ssl, const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    if (!ec) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
            return make_error("TLS set-up failed: bad IP address");
        }
        return {};
    }
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
        return make_error("TLS set-up failed: bad host name");
    }
    return {};
}

template <class Ws>
class StreamImpl final : public WsConnection::Impl {
public:
    static constexpr bool kTls = std::is_same_v<Ws, TlsWs>;

    StreamImpl(const asio::any_io_executor& ex, WsTlsContext* tls, WsUrl u, WsConnectionLimits l)
        : Impl(ex, std::move(u), l), ws_(make_stream(ex, tls)) {}

    asio::awaitable<Expected<void>> do_connect() override {
        auto& tcp_layer = beast::get_lowest_layer(ws_);
        auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, use_tuple);
        if (rec) {
            connect_fault = FeedFault::unreachable;
            co_return make_error("name resolution failed: " + rec.message());
        }

        tcp_layer.expires_after(limits.handshake_timeout);
        auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
        if (cec) {
            connect_fault = cec == asio::error::connection_refused ? FeedFault::refused
                            : cec == beast::error::timeout         ? FeedFault::timed_out
                                                                   : FeedFault::unreachable;
            co_return make_error("TCP connect failed: " + cec.message());
        }
        connect_fault = FeedFault::tls;

        if constexpr (kTls) {
            TlsLayer& tls = ws_.next_layer().next_layer();
            SSL* ssl = tls.native_handle();
            if (auto checked = configure_peer_check(ssl, url.host); !checked) co_return checked;
            auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
            if (hec) {
                std::string text = "TLS handshake failed: " + hec.message();
                if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
                    text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
                }
                co_return make_error(std::move(text));
            }
        }
        tcp_layer.expires_never();
        connect_fault = FeedFault::other;

        ws_.set_option(websocket::stream_base::timeout{limits.handshake_timeout, websocket::stream_base::none(), false});
        ws_.read_message_max(limits.max_message_bytes);
        // Control frames are signs of life too: a quiet relay answers the
        // keep-alive ping with a pong, which completes no read.
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { ++activity; });
        websocket::response_type response;
        auto [wec] = co_await ws_.async_handshake(response, url.host_header, url.target, use_tuple);
        if (wec) {
            std::string text = "WebSocket handshake failed: " + wec.message();
            // Only the status number: a reason phrase is the server's free text.
            if (wec == websocket::error::upgrade_declined && response.result_int() != 0) {
                text += " (HTTP " + std::to_string(response.result_int()) + ")";
            }
            const unsigned status = response.result_int();
            connect_fault = status == 401 || status == 403 ? FeedFault::auth_refused
                            : wec == beast::error::timeout ? FeedFault::timed_out
                                                           : FeedFault::other;
            co_return make_error(std::move(text));
        }
        ws_.next_layer().start_frames();
        co_return Expected<void>{};
    }

    // Never throws: a failure, an allocation one included, is an error result.
    asio::awaitable<WsIncoming> do_read() override {
        try {
            buffer.consume(buffer.size());  // the message before, which the caller is done with
            reading = true;
            auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
            reading = false;
            ++activity;
            // The relay going away without a closing handshake (a TCP end, or a
            // TLS end without close_notify) is the end of the stream, not an error.
            if (ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated) {
                co_return WsIncoming{WsIncoming::Kind::closed, {}, {}};
            }
            if (ec && idle_timed_out && !closing) {
                co_return WsIncoming{WsIncoming::Kind::error, {},
                                     "the relay sent nothing for " + describe_duration(limits.idle_timeout) +
                                         " (no data, no answer to a ping); connection presumed dead"};
            }
            if (ec) co_return WsIncoming{WsIncoming::Kind::error, {}, ec.message()};
            const auto data = buffer.cdata();
            if (ws_.got_text()) {
                co_return WsIncoming{WsIncoming::Kind::text, {},
                                     std::string(static_cast<const char*>(data.data()), data.size())};
            }
            co_return WsIncoming{WsIncoming::Kind::binary,
                                 {static_cast<const std::uint8_t*>(data.data()), data.size()}, {}};
        } catch (const std::exception& e) {
            reading = false;
            buffer.consume(buffer.size());
            co_return WsIncoming{WsIncoming::Kind::error, {}, e.what()};
        }
    }

    // Not while closing: Beast's closing handshake reads the frames then.
    bool take_binary(WsIncoming& out) override {
        if (closing) return false;
        const auto payload = ws_.next_layer().take_binary_frame(limits.max_message_bytes);
        if (!payload) return false;
        ++activity;
        out.kind = WsIncoming::Kind::binary;
        out.bytes = *payload;
        out.text.clear();
        return true;
    }

    asio::awaitable<boost::system::error_code> do_write_text(std::string_view text) override {
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), use_tuple);
        co_return ec;
    }

    asio::awaitable<void> do_close() override {
        co_await ws_.async_close(websocket::close_reason(websocket::close_code::none), use_tuple);
    }

    void close_socket() override {
        idle_timer.cancel();
        beast::get_lowest_layer(ws_).close();
    }

    // One ping at a time; the stream queues it behind a write in progress.
    void send_keepalive_ping(std::weak_ptr<Impl> keep) override {
        if (ping_in_flight) return;
        ping_in_flight = true;
        ws_.async_ping({}, [keep = std::move(keep)](boost::system::error_code) {
            if (auto alive = keep.lock()) alive->ping_in_flight = false;
        });
    }

private:

    static Ws make_stream(const asio::any_io_executor& ex, WsTlsContext* tls) {
        if constexpr (kTls) {
            return Ws(ex, tls->impl().ctx);
        } else {
            (void)tls;
            return Ws(ex);
        }
    }

    Ws ws_;
};

}  // namespace

WsConnection::WsConnection(const asio::any_io_executor& executor, std::shared_ptr<WsTlsContext> tls, WsUrl url,
                           WsConnectionLimits limits) {
    if (url.secure) {
        auto impl = std::make_shared<StreamImpl<TlsWs>>(executor, tls.get(), std::move(url), limits);
        impl->tls_owner = std::move(tls);
        impl_ = std::move(impl);
    } else {
        impl_ = std::make_shared<StreamImpl<PlainWs>>(executor, nullptr, std::move(url), limits);
    }
}

WsConnection::~WsConnection() {
    if (!impl_->closing) impl_->abandon();
}

asio::awaitable<Expected<void>> WsConnection::connect() {
    auto impl = impl_;
    if (!impl->connect_started) {
        impl->connect_started = true;
        asio::co_spawn(impl->executor, Impl::connect_task(impl), LogFailure("WebSocket connect"));
    }
    while (!impl->connect_result) co_await impl->connect_done.wait();
    co_return *impl->connect_result;
}

void WsConnection::abandon() { impl_->abandon(); }

FeedFault WsConnection::connect_fault() const { return impl_->connect_fault; }

asio::awaitable<Expected<void>> WsConnection::send_text(std::string_view text) {
    auto impl = impl_;
    const auto ec = co_await impl->do_write_text(text);
    if (ec) co_return make_error(ec.message());
    co_return Expected<void>{};
}

// No frame of its own: one message costs one coroutine frame and one read.
// The caller keeps the connection, and with it the stream, alive meanwhile.
asio::awaitable<WsIncoming> WsConnection::receive() { return impl_->do_read(); }

bool WsConnection::try_receive(WsIncoming& out) { return impl_->take_binary(out); }

void WsConnection::close() {
    if (impl_->closing) return;
    impl_->closing = true;
    asio::co_spawn(impl_->executor, Impl::close_task(impl_), LogFailure("WebSocket close"));
}

}  // namespace ladderscope
