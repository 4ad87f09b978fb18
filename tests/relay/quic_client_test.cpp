// The QUIC relay client against a small relay on loopback: the real QUIC
// layer and TLS with the test CA, the relay's side scripted per test.
#include "relay/quic_client.hpp"

#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/endian/conversion.hpp>
#include <gtest/gtest.h>

#include "async/task_handle.hpp"
#include "quic/listener.hpp"
#include "support/log_capture.hpp"
#include "support/test_ca.hpp"
#include "tools/l2_encoding/l2_encoder.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string envelope_bytes(std::uint64_t seq, L2Message message) {
    const auto bytes = encode_envelope(L2Envelope{seq, std::move(message)});
    return std::string(bytes.begin(), bytes.end());
}

L2Message depth(std::int32_t position, double price) {
    return l2::Depth{"ABC", position, 0, "bid", price, 100, "NSDQ"};
}

std::string length_prefixed(const std::string& payload, std::uint32_t length) {
    std::string out(4, '\0');
    boost::endian::store_big_u32(reinterpret_cast<unsigned char*>(out.data()), length);
    return out + payload;
}

// What the relay saw and what it does once the client has subscribed.
struct RelaySide {
    std::string reply = R"({"status":"ok"})";
    std::function<asio::awaitable<void>(quic::Connection&)> after_subscribe;
    std::vector<std::string> lines;  // auth and subscription lines, all connections
    int connections = 0;
    std::vector<quic::Connection> open;  // kept until the test ends, as a live relay keeps them
};

asio::awaitable<void> serve(quic::Listener& listener, RelaySide& relay, bool luld) {
    for (;;) {
        auto accepted = co_await listener.accept();
        if (!accepted) co_return;
        quic::Connection conn = std::move(*accepted);
        ++relay.connections;
        auto control = co_await conn.accept_bidi_stream();
        if (!control) continue;
        auto auth = co_await conn.read_line(*control, 4096);
        if (!auth) continue;
        relay.lines.push_back(*auth);
        auto replied = co_await conn.write_all(*control, relay.reply + "\n");
        if (!replied || relay.reply.find("\"ok\"") == std::string::npos) continue;
        for (int i = 0; i < (luld ? 2 : 1); ++i) {
            auto line = co_await conn.read_line(*control, 4096);
            if (line) relay.lines.push_back(*line);
        }
        if (relay.after_subscribe) co_await relay.after_subscribe(conn);
        relay.open.push_back(std::move(conn));
    }
}

class QuicClientTest : public ::testing::Test {
protected:
    void start(RelaySide& relay, bool luld = false, std::string url = {}) {
        const auto& pki = testing::test_pki();
        quic::ServerConfig config{pki.server_cert_pem, pki.server_key_pem, {std::string(kQuicAlpn)}, {}};
        auto bound = quic::Listener::bind(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, config);
        ASSERT_TRUE(bound) << bound.error();
        listener = std::move(*bound);
        asio::co_spawn(io, serve(listener, relay, luld), asio::detached);

        options.reconnect_delay = 200ms;
        options.trust.extra_ca_file = pki.ca_file;
        options.trust.use_ssl_cert_file = false;
        if (url.empty()) url = "quic://127.0.0.1:" + std::to_string(listener.local_endpoint().port());
        QuicClientStart s{"ABC", url, std::string("k3y"), luld};
        client = TaskHandle::spawn(io.get_executor(), "QUIC relay client",
                                   run_quic_client(std::move(s), stop.watch(), std::move(channels.senders), options));
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            io.run_one_for(10ms);
        }
        return true;
    }
    std::vector<DepthOperation> depth_received() {
        DepthOperation op;
        while (channels.receivers.depth.try_receive(op) == Receiver<DepthOperation>::Status::value) {
            depth_ops.push_back(op);
        }
        return depth_ops;
    }
    void stop_client() {
        stop.stop();
        ASSERT_TRUE(run_until([&] { return client.done(); }));
    }

    testing::LogCapture logs;
    asio::io_context io;
    FeedChannels channels = make_feed_channels(io.get_executor());
    StopSignal stop{io.get_executor()};
    quic::Listener listener;
    QuicClientOptions options;
    TaskHandle client;
    std::vector<DepthOperation> depth_ops;
};

TEST_F(QuicClientTest, DatagramsAndStreamsReachTheChannelsAndShareOneSequence) {
    RelaySide relay;
    relay.after_subscribe = [](quic::Connection& conn) -> asio::awaitable<void> {
        (void)conn.send_datagram(envelope_bytes(7, depth(0, 10.0)));
        auto s = co_await conn.open_uni_stream();
        if (!s) co_return;
        const std::string payload = envelope_bytes(9, depth(1, 10.1));
        (void)co_await conn.write_all(*s, length_prefixed(payload, static_cast<std::uint32_t>(payload.size())));
        (void)conn.finish(*s);
    };
    start(relay, true);
    ASSERT_TRUE(run_until([&] { return depth_received().size() == 2; })) << logs.all_text();
    EXPECT_EQ(depth_ops[0].price, 10.0);
    EXPECT_EQ(depth_ops[1].price, 10.1);
    EXPECT_EQ(relay.lines, (std::vector<std::string>{R"({"action":"auth","api_key":"k3y"})",
                                                      R"({"action":"subscribe","symbol":"ABC"})",
                                                      R"({"action":"subscribe_luld","symbol":"ABC"})"}));
    EXPECT_TRUE(logs.contains("L2 QUIC: connected to 127.0.0.1:" + std::to_string(listener.local_endpoint().port())));
    EXPECT_TRUE(logs.contains("L2 QUIC: authenticated and subscribed to ABC (with LULD)"));
    EXPECT_TRUE(logs.contains("L2 QUIC seq gap: 1 messages missed (last=7, got=9)"));

    stop_client();
    EXPECT_TRUE(logs.contains("L2 QUIC: shutdown signal for ABC"));
    EXPECT_TRUE(logs.contains("L2 QUIC: clean disconnect for ABC"));
    EXPECT_EQ(logs.all_text().find("reconnecting"), std::string::npos);
    EXPECT_EQ(logs.all_text().find("k3y"), std::string::npos) << "the key never reaches the log";
}

TEST_F(QuicClientTest, AStreamAboveTheLimitIsDroppedAndTheLimitItselfIsRead) {
    RelaySide relay;
    relay.after_subscribe = [](quic::Connection& conn) -> asio::awaitable<void> {
        // Streams are served one after the other, in order: the valid message
        // last arrives only once both long ones have been dealt with.
        const std::string valid = envelope_bytes(1, depth(0, 5.0));
        const std::string messages[] = {length_prefixed(std::string(16, 'x'), 1'000'001u),
                                        length_prefixed(std::string(1'000'000, 'x'), 1'000'000u),
                                        length_prefixed(valid, static_cast<std::uint32_t>(valid.size()))};
        for (const auto& m : messages) {
            auto s = co_await conn.open_uni_stream();
            if (!s) co_return;
            (void)co_await conn.write_all(*s, m);
            (void)conn.finish(*s);
        }
    };
    start(relay);
    ASSERT_TRUE(run_until([&] { return depth_received().size() == 1; })) << logs.all_text();
    EXPECT_EQ(logs.count("QUIC reliable stream payload too large: 1000001 bytes"), 1u);
    EXPECT_EQ(logs.all_text().find("1000000 bytes"), std::string::npos);
    stop_client();
}

TEST_F(QuicClientTest, RefusedAuthIsAnErrorAndANewAttemptFollows) {
    RelaySide relay;
    relay.reply = "denied";
    start(relay);
    ASSERT_TRUE(run_until([&] { return relay.connections >= 2; })) << logs.all_text();
    EXPECT_TRUE(logs.contains("L2 QUIC connection error for ABC: QUIC auth failed: denied"));
    EXPECT_TRUE(logs.contains("L2 QUIC disconnected for ABC, reconnecting in 3s..."));
    stop_client();
}

// Each way an attempt can fail leaves its kind, what was tried and the
// layer's words in the session's health, for the page; a link that comes up
// clears them. Nothing of a URL's query reaches the reason.
TEST_F(QuicClientTest, AFailedAttemptLeavesItsTypedReasonAndTheLinkComingUpClearsIt) {
    options.health = std::make_shared<FeedHealth>();
    RelaySide relay;
    relay.reply = "denied";
    start(relay);
    const std::string url = "quic://127.0.0.1:" + std::to_string(listener.local_endpoint().port());
    ASSERT_TRUE(run_until([&] { return options.health->reconnects >= 1; })) << logs.all_text();
    EXPECT_EQ(options.health->reason.kind, FeedFault::auth_refused);
    EXPECT_EQ(options.health->reason.target, url);
    EXPECT_EQ(options.health->reason.text, "QUIC auth failed: denied");
    EXPECT_EQ(options.health->link, FeedLink::reconnecting);

    relay.reply = R"({"status":"ok"})";
    ASSERT_TRUE(run_until([&] { return options.health->link == FeedLink::up; })) << logs.all_text();
    EXPECT_TRUE(options.health->reason.empty());
    stop_client();
}

TEST_F(QuicClientTest, ASilentPortIsAHandshakeTimeOutAndABadUrlABadSetting) {
    struct Case {
        const char* name;
        std::function<std::string(std::uint16_t)> url;
        FeedFault kind;
        std::string_view target_prefix;
    };
    asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = silent.local_endpoint().port();
    const Case cases[] = {
        {"silent", [](std::uint16_t p) { return "quic://127.0.0.1:" + std::to_string(p); }, FeedFault::timed_out,
         "quic://127.0.0.1:"},
        {"no port", [](std::uint16_t) { return std::string("quic://203.0.113.5?api_key=s3cret"); },
         FeedFault::bad_setting, "quic://203.0.113.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options = {};
        options.health = std::make_shared<FeedHealth>();
        options.connection.handshake_timeout = 300ms;
        stop = StopSignal(io.get_executor());
        channels = make_feed_channels(io.get_executor());
        RelaySide relay;
        start(relay, false, c.url(port));
        ASSERT_TRUE(run_until([&] { return options.health->reconnects >= 1; })) << logs.all_text();
        const FeedReason& why = options.health->reason;
        EXPECT_EQ(why.kind, c.kind) << why.text;
        EXPECT_TRUE(why.target.starts_with(c.target_prefix)) << why.target;
        EXPECT_EQ(why.target.find('?'), std::string::npos) << why.target;
        EXPECT_EQ(why.text.find("s3cret"), std::string::npos) << why.text;
        stop_client();
        listener.close();
    }
}

TEST_F(QuicClientTest, AReplyLineThatIsNotUtf8IsRefused) {
    RelaySide relay;
    relay.reply = "\xff\xfe";
    start(relay);
    ASSERT_TRUE(run_until([&] { return relay.connections >= 2; })) << logs.all_text();
    EXPECT_TRUE(logs.contains("L2 QUIC connection error for ABC: read_line failed: line is not valid UTF-8"));
    stop_client();
}

TEST_F(QuicClientTest, ARelayThatClosesIsAReadErrorThenAReconnect) {
    RelaySide relay;
    relay.after_subscribe = [](quic::Connection& conn) -> asio::awaitable<void> {
        conn.close(0, "bye");
        co_return;
    };
    start(relay);
    ASSERT_TRUE(run_until([&] { return relay.connections >= 2; })) << logs.all_text();
    bool read_error = false;
    for (const auto& line : logs.lines()) {
        if (line.text.starts_with("QUIC datagram read error: ")) read_error = line.level == "error";
    }
    EXPECT_TRUE(read_error) << logs.all_text();
    EXPECT_TRUE(logs.contains_fragment("L2 QUIC connection error for ABC: QUIC datagram read error: "));
    stop_client();
}

TEST_F(QuicClientTest, AStopDuringTheHandshakeEndsTheTaskWithoutAReconnect) {
    // A UDP socket that reads nothing and answers nothing.
    asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    RelaySide relay;
    start(relay, false, "quic://127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
    io.poll();
    stop_client();
    EXPECT_TRUE(logs.contains("L2 QUIC: clean disconnect for ABC"));
    EXPECT_EQ(logs.all_text().find("reconnecting"), std::string::npos);
    EXPECT_EQ(relay.connections, 0);
}

TEST_F(QuicClientTest, AStalledStreamHoldsUpNeitherTheDatagramsNorTheStop) {
    RelaySide relay;
    relay.after_subscribe = [](quic::Connection& conn) -> asio::awaitable<void> {
        // A length of 100, then only 10 bytes: the rest never comes.
        auto s = co_await conn.open_uni_stream();
        if (!s) co_return;
        (void)co_await conn.write_all(*s, length_prefixed(std::string(10, 'x'), 100));
        for (std::uint64_t seq = 1; seq <= 3; ++seq) {
            (void)conn.send_datagram(envelope_bytes(seq, depth(0, 10.0 + static_cast<double>(seq))));
        }
    };
    start(relay);
    ASSERT_TRUE(run_until([&] { return depth_received().size() == 3; })) << logs.all_text();

    stop.stop();
    ASSERT_TRUE(run_until([&] { return client.done(); }, 1s)) << logs.all_text();
    EXPECT_TRUE(logs.contains("L2 QUIC: clean disconnect for ABC"));
    EXPECT_EQ(logs.all_text().find("reconnecting"), std::string::npos);
}

TEST_F(QuicClientTest, AStopWhileTheAuthReplyIsAwaitedIsObeyed) {
    // A relay that accepts the connection and never answers the auth line.
    const auto& pki = testing::test_pki();
    quic::ServerConfig config{pki.server_cert_pem, pki.server_key_pem, {std::string(kQuicAlpn)}, {}};
    auto bound = quic::Listener::bind(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, config);
    ASSERT_TRUE(bound) << bound.error();
    quic::Listener mute = std::move(*bound);
    std::vector<quic::Connection> held;
    asio::co_spawn(
        io,
        [](quic::Listener* l, std::vector<quic::Connection>* keep) -> asio::awaitable<void> {
            for (;;) {
                auto accepted = co_await l->accept();
                if (!accepted) co_return;
                keep->push_back(std::move(*accepted));
            }
        }(&mute, &held),
        asio::detached);
    RelaySide relay;
    start(relay, false, "quic://127.0.0.1:" + std::to_string(mute.local_endpoint().port()));
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("L2 QUIC: connected to"); })) << logs.all_text();

    stop.stop();
    ASSERT_TRUE(run_until([&] { return client.done(); }, 1s)) << logs.all_text();
    EXPECT_TRUE(logs.contains("L2 QUIC: clean disconnect for ABC"));
    EXPECT_EQ(logs.all_text().find("reconnecting"), std::string::npos);
    mute.close();
}

TEST_F(QuicClientTest, BadUrlsAreConnectionErrors) {
    RelaySide relay;
    start(relay, false, "quic://203.0.113.5");
    ASSERT_TRUE(run_until([&] { return logs.count("L2 QUIC disconnected for ABC, reconnecting in 3s...") >= 2; }));
    EXPECT_TRUE(logs.contains("L2 QUIC connection error for ABC: QUIC URL must include port: 203.0.113.5"));
    stop_client();
}

}  // namespace
}  // namespace ladderscope
