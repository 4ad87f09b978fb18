// The relay WebSocket client against a hand-written relay that decides every
// byte on the wire: frames sent right behind the upgrade response, frames of
// every kind in one write, frames cut at awkward places, a frame larger than
// the client's read buffer, and frames the protocol forbids.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "relay/ws_client_fixture.hpp"
#include "tools/l2_encoding/l2_encoder.hpp"

namespace ladderscope::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint8_t kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xa;
constexpr std::uint8_t kFin = 0x80;

// One frame as a server writes it (unmasked unless `mask`), its length in the
// shortest form unless `length_bytes` asks for a longer one.
Bytes frame(std::uint8_t first, const Bytes& payload, bool mask = false, std::size_t length_bytes = 0) {
    const std::uint64_t n = payload.size();
    if (length_bytes == 0) length_bytes = n < 126 ? 0 : n <= 0xffff ? 2 : 8;
    Bytes out{first};
    const std::uint8_t mask_bit = mask ? 0x80 : 0;
    if (length_bytes == 0) {
        out.push_back(static_cast<std::uint8_t>(n) | mask_bit);
    } else {
        out.push_back((length_bytes == 2 ? 126 : 127) | mask_bit);
        for (std::size_t i = length_bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    const std::array<std::uint8_t, 4> key{1, 2, 3, 4};
    if (mask) out.insert(out.end(), key.begin(), key.end());
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(mask ? payload[i] ^ key[i % 4] : payload[i]);
    return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A depth message numbered `seq` at position `seq`; `exchange` sets its size.
Bytes depth_envelope(std::uint64_t seq, std::size_t exchange_chars = 4) {
    return encode_envelope(L2Envelope{seq, l2::Depth{"ABC", static_cast<std::int32_t>(seq), 0, "bid", 1.0, 1,
                                                      std::string(exchange_chars, 'X')}});
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// The Sec-WebSocket-Accept value for `key` (RFC 6455 section 4.2.2).
std::string accept_value(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> out{};
    EVP_EncodeBlock(out.data(), digest.data(), SHA_DIGEST_LENGTH);
    return reinterpret_cast<const char*>(out.data());
}

// What the client sent on the one connection the relay served.
struct ClientFrames {
    std::vector<std::string> texts;
    std::vector<std::string> pongs;
    bool close_frame = false;
};

// Serves one connection: the upgrade answer with `behind_upgrade` in the
// same write; after the subscription, each of `pieces` in a write of its
// own, a millisecond apart; then it records the client's frames until the
// client sends a close frame (and then drops the connection) or leaves.
class RawRelay {
public:
    RawRelay(asio::io_context& io, Bytes behind_upgrade, std::vector<Bytes> pieces)
        : state_(std::make_shared<State>(io)) {
        asio::co_spawn(io, serve(state_, std::move(behind_upgrade), std::move(pieces)), [](std::exception_ptr) {});
    }

    std::string url(std::string_view key) const {
        return "ws://127.0.0.1:" + std::to_string(state_->port) + "/api/ws/l2?api_key=" + std::string(key);
    }

    const ClientFrames& client() const { return state_->client; }

private:
    // Shared with the serving task, which may outlive a failed test.
    struct State {
        explicit State(asio::io_context& io)
            : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
              port(acceptor.local_endpoint().port()),
              timer(io) {}
        tcp::acceptor acceptor;
        std::uint16_t port;
        asio::steady_timer timer;
        Bytes read;  // from the client, not yet taken as frames
        ClientFrames client;
    };

    static asio::awaitable<void> serve(std::shared_ptr<State> s, Bytes behind_upgrade, std::vector<Bytes> pieces) {
        auto [aec, socket] = co_await s->acceptor.async_accept(use_tuple);
        s->acceptor.close();  // a reconnect finds nobody
        if (aec) co_return;
        std::string request;
        auto [rec, header_bytes] =
            co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", use_tuple);
        if (rec) co_return;
        const std::string key_field = "Sec-WebSocket-Key: ";
        const auto at = request.find(key_field);
        if (at == std::string::npos) co_return;
        const auto key_end = request.find("\r\n", at);
        const std::string key = request.substr(at + key_field.size(), key_end - at - key_field.size());
        const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " +
                                   accept_value(key) + "\r\n\r\n";
        Bytes first(answer.begin(), answer.end());
        append(first, behind_upgrade);
        co_await asio::async_write(socket, asio::buffer(first), use_tuple);

        s->read.assign(request.begin() + static_cast<std::ptrdiff_t>(header_bytes), request.end());
        const bool subscribed = co_await read_client_frames(*s, socket, [&s] { return !s->client.texts.empty(); });
        if (!subscribed) co_return;
        for (const auto& piece : pieces) {
            auto [wec, n] = co_await asio::async_write(socket, asio::buffer(piece), use_tuple);
            if (wec) co_return;
            s->timer.expires_after(1ms);
            co_await s->timer.async_wait(use_tuple);
        }
        // A server drops the connection once the closing handshake is over.
        co_await read_client_frames(*s, socket, [&s] { return s->client.close_frame; });
    }

    // Reads and unmasks the client's frames until `done` holds (true) or the
    // client leaves (false).
    template <class Done>
    static asio::awaitable<bool> read_client_frames(State& s, tcp::socket& socket, Done done) {
        for (;;) {
            while (take_client_frame(s)) {
                if (done()) co_return true;
            }
            std::array<std::uint8_t, 4096> chunk;
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
            if (ec) co_return false;
            s.read.insert(s.read.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

    // Client frames are small and always masked.
    static bool take_client_frame(State& s) {
        const Bytes& r = s.read;
        if (r.size() < 6) return false;
        const std::size_t length = r[1] & 0x7f;
        if (length > 125 || r.size() < 6 + length) return false;
        std::string payload;
        for (std::size_t i = 0; i < length; ++i) payload.push_back(static_cast<char>(r[6 + i] ^ r[2 + i % 4]));
        const std::uint8_t opcode = r[0] & 0x0f;
        if (opcode == kText) s.client.texts.push_back(payload);
        if (opcode == kPong) s.client.pongs.push_back(payload);
        if (opcode == kClose) s.client.close_frame = true;
        s.read.erase(s.read.begin(), s.read.begin() + static_cast<std::ptrdiff_t>(6 + length));
        return true;
    }

    std::shared_ptr<State> state_;
};

// Cuts `bytes` into pieces of 1, 3, 10, 100 and 4000 bytes, in turn.
std::vector<Bytes> cut(const Bytes& bytes) {
    constexpr std::size_t sizes[] = {1, 3, 10, 100, 4000};
    std::vector<Bytes> pieces;
    for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return pieces;
}

// Depth messages `first`.. `first + 4` among a ping, a text and a message in
// two fragments: short, 16-bit and 64-bit lengths, the last one larger than
// the client's read buffer.
Bytes mixed_frames(std::uint64_t first) {
    Bytes out;
    append(out, frame(kFin | kBinary, depth_envelope(first)));
    append(out, frame(kFin | kPing, text_bytes("p")));
    const Bytes split = depth_envelope(first + 1);
    const auto half = static_cast<std::ptrdiff_t>(split.size() / 2);
    append(out, frame(kBinary, Bytes(split.begin(), split.begin() + half)));
    append(out, frame(kFin | 0x0, Bytes(split.begin() + half, split.end())));  // continuation
    append(out, frame(kFin | kText, text_bytes(R"({"type":"Status","n":1})")));
    append(out, frame(kFin | kBinary, depth_envelope(first + 2, 300)));
    append(out, frame(kFin | kBinary, depth_envelope(first + 3, 100'000)));
    append(out, frame(kFin | kBinary, depth_envelope(first + 4)));
    return out;
}

class WsClientFramesTest : public WsClientFixture {};

TEST_F(WsClientFramesTest, DeliversEveryMessageInOrderWhereverTheFramesAreCut) {
    std::vector<Bytes> pieces{mixed_frames(2)};        // one write
    for (auto& piece : cut(mixed_frames(7))) pieces.push_back(std::move(piece));
    Bytes close_frame = frame(kFin | kClose, {0x03, 0xe8});  // 1000, normal
    pieces.push_back(close_frame);
    RawRelay relay(io_, frame(kFin | kBinary, depth_envelope(1)), std::move(pieces));
    start_client(relay.url(kKey));

    ASSERT_TRUE(run_until([&] { return logs_.contains("L2 WS disconnected for ABC, reconnecting in 5s..."); }))
        << logs_.all_text();
    std::vector<std::int32_t> positions;
    for (const auto& op : got_.depth) positions.push_back(op.position);
    EXPECT_EQ(positions, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(got_.depth.size(), 11u);
    EXPECT_EQ(got_.depth[3].market_maker.size(), 300u);
    EXPECT_EQ(got_.depth[4].market_maker.size(), 100'000u);

    EXPECT_EQ(relay.client().pongs, (std::vector<std::string>{"p", "p"}));
    EXPECT_TRUE(relay.client().close_frame);  // the answer to the relay's close
    EXPECT_EQ(logs_.count(R"(L2 WS status message: {"type":"Status","n":1})"), 2u);
    EXPECT_EQ(count_lines_starting("L2 seq gap"), 0u);
    EXPECT_EQ(count_lines_starting("L2 WS error"), 0u) << logs_.all_text();
}

class WsClientUpgradeTest : public WsClientFixture, public ::testing::WithParamInterface<std::size_t> {};

// A large message right behind the upgrade answer, in the same write, is
// read like any other, wherever the client's reading of the answer cuts it.
// Its bytes look like empty binary frames from every other offset (the
// parameter shifts them by one): a client that lost track of where frames
// begin would take some of them for messages.
TEST_P(WsClientUpgradeTest, LargeMessageRightBehindTheAnswerIsReadWhole) {
    Bytes lookalikes(GetParam(), 0x01);
    for (int i = 0; i < 1500; ++i) append(lookalikes, {kFin | kBinary, 0x00});
    Bytes behind_upgrade = frame(kFin | kBinary, lookalikes);
    append(behind_upgrade, frame(kFin | kBinary, depth_envelope(1)));
    RawRelay relay(io_, behind_upgrade, {frame(kFin | kBinary, depth_envelope(2)), frame(kFin | kClose, {0x03, 0xe8})});
    start_client(relay.url(kKey));

    ASSERT_TRUE(run_until([&] { return logs_.contains("L2 WS disconnected for ABC, reconnecting in 5s..."); }))
        << logs_.all_text();
    ASSERT_EQ(got_.depth.size(), 2u);
    EXPECT_EQ(got_.depth[0].position, 1);
    EXPECT_EQ(got_.depth[1].position, 2);
    EXPECT_EQ(count_lines_starting("Failed to decode msgpack L2 message: "), 1u);  // the large one
    EXPECT_EQ(count_lines_starting("L2 WS error"), 0u) << logs_.all_text();
}

INSTANTIATE_TEST_SUITE_P(Shifts, WsClientUpgradeTest, ::testing::Values(0u, 1u));

struct ForbiddenCase {
    const char* name;
    Bytes frame;
};

class WsClientForbiddenFrameTest : public WsClientFixture, public ::testing::WithParamInterface<ForbiddenCase> {};

// A frame the protocol forbids ends the connection, even among messages
// that are fine: what came before it is delivered, nothing after it.
TEST_P(WsClientForbiddenFrameTest, FailsTheConnection) {
    Bytes burst = frame(kFin | kBinary, depth_envelope(1));
    append(burst, GetParam().frame);
    append(burst, frame(kFin | kBinary, depth_envelope(3)));
    RawRelay relay(io_, {}, {burst});
    start_client(relay.url(kKey));

    ASSERT_TRUE(run_until([&] { return logs_.contains("L2 WS disconnected for ABC, reconnecting in 5s..."); }))
        << logs_.all_text();
    ASSERT_EQ(got_.depth.size(), 1u);
    EXPECT_EQ(got_.depth[0].position, 1);
    EXPECT_EQ(count_lines_starting("L2 WS error: "), 1u) << logs_.all_text();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WsClientForbiddenFrameTest,
    ::testing::Values(ForbiddenCase{"masked", frame(kFin | kBinary, depth_envelope(2), true)},
                      ForbiddenCase{"reserved_bit", frame(kFin | 0x40 | kBinary, depth_envelope(2))},
                      ForbiddenCase{"long_length_form", frame(kFin | kBinary, depth_envelope(2), false, 2)},
                      ForbiddenCase{"continuation_first", frame(kFin | 0x0, depth_envelope(2))}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ladderscope::testing
