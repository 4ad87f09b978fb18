// The QUIC tunnel against a small tunnel endpoint on loopback: the real QUIC
// layer and TLS with the test CA. The endpoint's service echoes what a stream
// carries after a greeting (or, when told, ends its side at once and only
// reads), and the gateway's side is played by plain TCP sockets.
#include "relay/tunnel_client.hpp"

#include <array>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "quic/listener.hpp"
#include "support/log_capture.hpp"
#include "support/test_ca.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// These 8 bytes are part of the byte counts the tests expect in the tunnel's closing line: a
// client that sends 1 byte gets 8 + 1 = 9 back.
constexpr const char* kGreeting = "welcome:";
// Both request lines are compared as whole strings, so key order and spacing matter as well as
// content.
const std::string kAuthLine = R"({"action":"auth","api_key":"k3y"})";
const std::string kServiceLine = R"({"service":"ibkr"})";

// The endpoint's side, and what it saw.
struct Endpoint {
    std::string auth_reply = R"({"status":"ok"})";
    // Replies to the next service requests; "connected" ones once these are used.
    std::deque<std::string> service_replies;
    bool close_first = false;  // end our side right after the greeting, then only read
    int connections = 0;
    std::vector<std::string> auth_lines;
    std::vector<std::string> service_lines;
    std::string sunk;                    // what close-first streams received
    std::vector<quic::Connection> open;  // every connection, kept as a live endpoint keeps them
};

// Serves one stream: reads the request line, answers it, then either echoes or only reads. The
// connection handle is taken by value so that the coroutine's frame keeps its own copy while it is
// suspended. The endpoint record is shared by reference, and each step runs on the test's one
// thread, so it needs no lock.
asio::awaitable<void> serve_stream(quic::Connection conn, quic::StreamId stream, Endpoint& ep) {
    auto line = co_await conn.read_line(stream, 4096);
    if (!line) co_return;
    ep.service_lines.push_back(*line);
    std::string reply = R"({"status":"connected"})";
    if (!ep.service_replies.empty()) {
        reply = ep.service_replies.front();
        ep.service_replies.pop_front();
    }
    // A refusal is written as it stands and the stream is finished, without a greeting and without
    // touching the connection. Other streams can go on.
    if (reply.find("\"connected\"") == std::string::npos) {
        (void)co_await conn.write_all(stream, reply + "\n");
        (void)conn.finish(stream);
        co_return;
    }
    // The greeting goes in the same write as the reply line.
    auto sent = co_await conn.write_all(stream, reply + "\n" + kGreeting);
    if (!sent) co_return;
    if (ep.close_first) {
        (void)conn.finish(stream);
        // Our sending side is already finished here, yet the client's direction stays open and is
        // read to its end, up to 1 MiB. The bytes are kept so that the test can see they arrived.
        auto rest = co_await conn.read_to_end(stream, 1 << 20);
        if (rest) ep.sunk += *rest;
        co_return;
    }
    for (;;) {
        auto data = co_await conn.read_some(stream, 4096);
        if (!data) co_return;
        // An empty read is the client's end of stream. Finishing our side in return lets the
        // tunnel pass the end on to the TCP client.
        if (data->empty()) {
            (void)conn.finish(stream);
            co_return;
        }
        auto echoed = co_await conn.write_all(stream, std::move(*data));
        if (!echoed) co_return;
    }
}

// The first stream of a connection carries the authentication and each later one a service. After
// a reply without "ok" the coroutine returns, so no service stream is accepted on that connection.
asio::awaitable<void> serve_connection(quic::Connection conn, Endpoint& ep) {
    auto auth = co_await conn.accept_bidi_stream();
    if (!auth) co_return;
    auto line = co_await conn.read_line(*auth, 4096);
    if (!line) co_return;
    ep.auth_lines.push_back(*line);
    auto replied = co_await conn.write_all(*auth, ep.auth_reply + "\n");
    if (!replied || ep.auth_reply.find("\"ok\"") == std::string::npos) co_return;
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto stream = co_await conn.accept_bidi_stream();
        if (!stream) co_return;
        // Each stream gets its own coroutine, so that a long echo does not hold up the accepting
        // of the next stream.
        asio::co_spawn(executor, serve_stream(conn, *stream, ep), asio::detached);
    }
}

asio::awaitable<void> serve(quic::Listener& listener, Endpoint& ep) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto accepted = co_await listener.accept();
        if (!accepted) co_return;
        ++ep.connections;
        // The copy has to be stored before the handle is moved into the coroutine below. Tests use
        // it to close the connection from the endpoint's side and to read why it was closed.
        ep.open.push_back(*accepted);
        asio::co_spawn(executor, serve_connection(std::move(*accepted), ep), asio::detached);
    }
}

// One TCP connection to the tunnel, as the gateway client makes it.
struct Client {
    explicit Client(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    tcp::endpoint local;
    std::string received;
    bool ended = false;  // the tunnel ended its side (end of stream or an error)

    // The client's own address is what the tunnel sees as its peer, so this text matches the one
    // in the tunnel's log lines.
    std::string peer() const { return "127.0.0.1:" + std::to_string(local.port()); }
    void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
    // Closes only the sending half: the tunnel sees the end of the client's data, while its answer
    // can still be received.
    void close_send() { socket.shutdown(tcp::socket::shutdown_send); }
};

// Collects what the tunnel sends until the connection ends. The client is held by reference, so it
// must stay at the same address while io runs.
asio::awaitable<void> read_until_end(Client& client) {
    std::array<char, 4096> buffer{};
    for (;;) {
        auto [ec, n] =
            co_await client.socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        // With as_tuple an error is returned rather than thrown. The bytes are appended before the
        // error is looked at, and an ordinary end of stream arrives as an error too.
        client.received.append(buffer.data(), n);
        if (ec) {
            client.ended = true;
            co_return;
        }
    }
}

// Holds both ends of the tunnel and the TCP clients on one io_context. Nothing moves unless
// run_until() drives it, so a test can inspect state between steps without races. Settings such as
// the replies are made on the endpoint record before start().
class TunnelClientTest : public ::testing::Test {
protected:
    // Several expected lines are at debug level and would not be captured at info. The destructor
    // sets the level to info for the tests that follow.
    TunnelClientTest() { log::target(log::tunnel_client).set_level(spdlog::level::debug); }
    ~TunnelClientTest() override { log::target(log::tunnel_client).set_level(spdlog::level::info); }

    // The endpoint on loopback, and the tunnel to it (or to `url`).
    void start(std::string url = {}) {
        const auto& pki = testing::test_pki();
        quic::ServerConfig config{pki.server_cert_pem, pki.server_key_pem, {std::string(kTunnelAlpn)}, {}};
        // Port 0 lets the system choose a free port, so the real one is known only after the bind.
        // That is why the default URL is built further down.
        auto bound = quic::Listener::bind(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, config);
        ASSERT_TRUE(bound) << bound.error();
        endpoint_listener = std::move(*bound);
        asio::co_spawn(io, serve(endpoint_listener, ep), asio::detached);

        TunnelOptions options;
        options.trust.extra_ca_file = pki.ca_file;
        options.trust.use_ssl_cert_file = false;
        if (url.empty()) url = endpoint_url();
        auto started = start_tunnel(io.get_executor(), "127.0.0.1:0", url, "k3y", "ibkr", stop.watch(), options);
        ASSERT_TRUE(started) << started.error();
        tunnel = std::move(started->listener);
        accept_loop = std::move(started->accept_loop);
    }
    std::string endpoint_url() const {
        return "quic://127.0.0.1:" + std::to_string(endpoint_listener.local_endpoint().port());
    }
    // Connects to the tunnel; a registered client is admitted before it connects.
    Client& connect(bool registered = true) {
        auto client = std::make_unique<Client>(io);
        client->socket.open(tcp::v4());
        // Binding first fixes the local port before the connection exists. The address can then be
        // admitted ahead of the connect, so the tunnel already knows it when it accepts.
        client->socket.bind({asio::ip::make_address("127.0.0.1"), 0});
        client->local = client->socket.local_endpoint();
        if (registered) tunnel.admission->admit(client->local);
        // This blocking connect returns although io is not running, because the kernel completes
        // the handshake for a listening socket. The tunnel accepts the connection later, under
        // run_until().
        client->socket.connect(tunnel.local);
        asio::co_spawn(io, read_until_end(*client), asio::detached);
        clients.push_back(std::move(client));
        return *clients.back();
    }
    // Drives io until the condition holds, testing it before each step, and returns false once the
    // limit has passed. A step runs at most one handler or waits up to 10 ms, so the condition is
    // seen soon after it becomes true.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // An io_context that ran out of work counts as stopped and would return at once from
            // the next run. The restart clears that.
            io.restart();
            io.run_one_for(10ms);
        }
        return true;
    }
    // Gives the level of the first line with exactly this text. A missing line gives "(absent)",
    // so one comparison checks both presence and level.
    std::string level_of(std::string_view text) const {
        for (const auto& line : logs.lines()) {
            if (line.text == text) return line.level;
        }
        return "(absent)";
    }
    // The arguments are the texts for the two directions, with byte counts on success: "Ok(1)" and
    // "Ok(9)" for a client that sent one byte and got the greeting and its echo.
    std::string closed_line(const Client& c, std::string_view to_quic, std::string_view to_tcp) const {
        return "Tunnel closed: " + c.peer() + " (tcp->quic: " + std::string(to_quic) +
               ", quic->tcp: " + std::string(to_tcp) + ")";
    }

    testing::LogCapture logs;
    // Members are destroyed in reverse order, so io outlives the listeners, the stop signal and
    // the sockets declared after it, which use its executor.
    asio::io_context io;
    Endpoint ep;
    quic::Listener endpoint_listener;
    StopSignal stop{io.get_executor()};
    TunnelListener tunnel;
    TaskHandle accept_loop;
    // Held by pointer so that a growing vector does not move a client: its reading coroutine and
    // the references returned by connect() stay valid.
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(TunnelClientTest, TwoConnectionsAtOnceShareOneConnectionAuthenticatedOnce) {
    start();
    Client& a = connect();
    Client& b = connect();
    a.send("a");
    a.close_send();
    b.send("bb");
    b.close_send();
    ASSERT_TRUE(run_until([&] { return a.ended && b.ended; })) << logs.all_text();

    EXPECT_EQ(a.received, "welcome:a");
    EXPECT_EQ(b.received, "welcome:bb");
    // Two TCP clients lead to one QUIC connection and one authentication line, but each has a
    // service stream of its own.
    EXPECT_EQ(ep.connections, 1);
    EXPECT_EQ(ep.auth_lines, std::vector<std::string>{kAuthLine});
    EXPECT_EQ(ep.service_lines, (std::vector<std::string>{kServiceLine, kServiceLine}));

    const std::string url = endpoint_url();
    const std::string address = url.substr(std::string("quic://").size());
    EXPECT_EQ(level_of("Tunnel listener bound on 127.0.0.1:" + std::to_string(tunnel.local.port())), "info");
    EXPECT_EQ(logs.count("Tunnel connecting to " + url + " (" + address + ")"), 1u);
    EXPECT_EQ(logs.count("Tunnel QUIC connected to " + address), 1u);
    EXPECT_EQ(logs.count("Tunnel authenticated with " + url), 1u);
    for (const Client* c : {&a, &b}) {
        EXPECT_EQ(level_of("Tunnel accepted TCP from " + c->peer()), "debug");
        EXPECT_EQ(level_of("Tunnel established: " + c->peer() + " -> " + url + " (service: ibkr)"), "debug");
    }
    // Each end of stream passed on: the client's end finished the stream, the
    // endpoint's end shut the client's read side.
    EXPECT_EQ(level_of(closed_line(a, "Ok(1)", "Ok(9)")), "debug") << logs.all_text();
    EXPECT_EQ(level_of(closed_line(b, "Ok(2)", "Ok(10)")), "debug") << logs.all_text();
    EXPECT_EQ(logs.all_text().find("k3y"), std::string::npos) << "the key never reaches the log";
}

TEST_F(TunnelClientTest, TheEndpointEndingFirstLeavesTheOtherDirectionOpen) {
    ep.close_first = true;
    start();
    Client& c = connect();
    ASSERT_TRUE(run_until([&] { return c.ended; })) << logs.all_text();
    EXPECT_EQ(c.received, kGreeting);

    // Only the tunnel's write side is shut: the client can still send.
    c.send("late");
    c.close_send();
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("Tunnel closed: "); })) << logs.all_text();
    EXPECT_TRUE(logs.contains(closed_line(c, "Ok(4)", "Ok(8)"))) << logs.all_text();
    // The tunnel can log its closing line before the endpoint has read the last bytes, so their
    // arrival is waited for separately.
    ASSERT_TRUE(run_until([&] { return ep.sunk == "late"; }));
}

TEST_F(TunnelClientTest, AConnectionTheEndpointClosedIsMadeAgain) {
    start();
    Client& first = connect();
    first.send("x");
    // Waiting for the echo makes sure the stream is in use in both directions before the endpoint
    // closes the connection.
    ASSERT_TRUE(run_until([&] { return first.received == "welcome:x"; })) << logs.all_text();

    ep.open.at(0).close(0, "bye");
    // The copy on the dead connection ends, and so does its TCP connection.
    ASSERT_TRUE(run_until([&] { return first.ended && logs.contains_fragment("Tunnel closed: " + first.peer()); }))
        << logs.all_text();
    EXPECT_TRUE(logs.contains_fragment("quic->tcp: Err(")) << logs.all_text();
    // Losing the connection does not start a new one by itself. The reconnect, and its log line,
    // come with the next TCP connection.
    EXPECT_FALSE(logs.contains("Tunnel QUIC connection lost, reconnecting..."));

    Client& second = connect();
    second.send("y");
    second.close_send();
    ASSERT_TRUE(run_until([&] { return second.ended; })) << logs.all_text();
    EXPECT_EQ(second.received, "welcome:y");
    EXPECT_EQ(level_of("Tunnel QUIC connection lost, reconnecting..."), "info");
    EXPECT_EQ(logs.count("Tunnel QUIC connection lost, reconnecting..."), 1u);
    // The new connection has to authenticate again, so both counts go up to two.
    EXPECT_EQ(ep.connections, 2);
    EXPECT_EQ(ep.auth_lines.size(), 2u);
}

TEST_F(TunnelClientTest, AnUnknownServiceEndsOnlyThatTcpConnection) {
    // Only one reply is queued: the first stream takes it, and the second gets the default
    // "connected" reply.
    ep.service_replies = {"unknown service"};
    start();
    Client& refused = connect();
    ASSERT_TRUE(run_until([&] { return refused.ended; })) << logs.all_text();
    const std::string warning =
        "Tunnel session from " + refused.peer() + " ended: Tunnel handshake failed: unknown service";
    EXPECT_EQ(level_of(warning), "warning") << logs.all_text();
    EXPECT_EQ(refused.received, "");

    Client& next = connect();
    next.send("z");
    next.close_send();
    ASSERT_TRUE(run_until([&] { return next.ended; })) << logs.all_text();
    EXPECT_EQ(next.received, "welcome:z");
    EXPECT_EQ(ep.connections, 1) << "the shared connection outlives the refused stream";
}

// One way in which a session fails before its service request is sent, with the expected log text
// and the number of QUIC connections that two attempts make.
struct FailureCase {
    const char* name;
    bool port_in_url;
    const char* auth_reply;
    const char* error;
    int endpoint_connections;  // after two TCP connections
};

class TunnelSessionFailure : public TunnelClientTest, public ::testing::WithParamInterface<FailureCase> {};

// Every TCP connection tries again, fails alone, and the listener goes on.
TEST_P(TunnelSessionFailure, FailsEverySessionWhileTheListenerKeepsAccepting) {
    const FailureCase& c = GetParam();
    ep.auth_reply = c.auth_reply;
    // An empty string makes start() use the endpoint's real URL. The other URL has no port, so the
    // session fails before it connects.
    start(c.port_in_url ? std::string() : "quic://127.0.0.1");
    for (int i = 0; i < 2; ++i) {
        Client& client = connect();
        ASSERT_TRUE(run_until([&] { return client.ended; })) << logs.all_text();
        EXPECT_EQ(level_of("Tunnel session from " + client.peer() + " ended: " + c.error), "warning")
            << logs.all_text();
    }
    // A URL error makes no connection at all. A refused authentication makes one per attempt, as
    // the refused connection is not kept for the next client.
    EXPECT_EQ(ep.connections, c.endpoint_connections);
    EXPECT_TRUE(ep.service_lines.empty());
    EXPECT_FALSE(accept_loop.done());
}

// The case name becomes part of the test's name, where googletest allows only letters, digits and
// underscores, hence no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelSessionFailure,
    ::testing::Values(
        FailureCase{"UrlWithoutPort", false, R"({"status":"ok"})", "QUIC URL must include port: 127.0.0.1", 0},
        FailureCase{"AuthRefused", true, "denied", "Tunnel auth failed: denied", 2}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(TunnelClientTest, StopClosesTheConnectionWithShutdownAndTheListener) {
    start();
    Client& c = connect();
    c.send("x");
    ASSERT_TRUE(run_until([&] { return c.received == "welcome:x"; })) << logs.all_text();

    stop.stop();
    // The stop has three effects that may show in different order, so all are awaited together:
    // the accept loop ends, the endpoint sees the close, and the client's TCP connection ends.
    ASSERT_TRUE(run_until([&] { return accept_loop.done() && ep.open.at(0).is_closed() && c.ended; }))
        << logs.all_text();
    EXPECT_EQ(level_of("Tunnel accept loop shutting down"), "info");
    EXPECT_EQ(ep.open.at(0).close_reason(), "connection closed by peer: application error 0: shutdown");

    // A fresh connect shows that the listening socket itself is closed and not merely left
    // unserved.
    tcp::socket late(io);
    boost::system::error_code ec;
    late.connect(tunnel.local, ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST_F(TunnelClientTest, AForeignConnectionIsRefusedAndARegisteredOneGoesThrough) {
    start();
    // This client connects without being admitted first. The tunnel accepts the socket and then
    // ends it without opening anything towards the endpoint.
    Client& foreign = connect(false);
    ASSERT_TRUE(run_until([&] { return foreign.ended; })) << logs.all_text();
    EXPECT_EQ(level_of("Tunnel refused TCP from " + foreign.peer() + ": not the viewer's gateway client"), "warning");
    EXPECT_FALSE(logs.contains("Tunnel accepted TCP from " + foreign.peer()));
    EXPECT_EQ(foreign.received, "");
    EXPECT_EQ(ep.connections, 0) << "no connection, let alone a stream, for a refused peer";

    Client& own = connect();
    own.send("ok");
    own.close_send();
    ASSERT_TRUE(run_until([&] { return own.ended; })) << logs.all_text();
    EXPECT_EQ(own.received, "welcome:ok");
    EXPECT_EQ(ep.service_lines.size(), 1u);
    EXPECT_EQ(tunnel.admission->pending(), 0u) << "a registration is used up by its connection";
}

TEST_F(TunnelClientTest, ListenerBindFailures) {
    // Keeps a port occupied for the whole test, so the tunnel's bind to the same address must
    // fail.
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    struct Case {
        std::string address;
        std::string error;
    };
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(taken.local_endpoint().port()),
         "Failed to bind tunnel listener: Address already in use"},
        {"localhost:0", "Failed to bind tunnel listener: invalid socket address 'localhost:0'"},
    };
    for (const auto& c : cases) {
        // No endpoint is started here: binding fails first, so the URL is not used to connect. The
        // "localhost:0" case shows that the listen address must be a literal, as host names are
        // not resolved for it.
        auto started = start_tunnel(io.get_executor(), c.address, "quic://127.0.0.1:1", "k3y", "ibkr", stop.watch());
        ASSERT_FALSE(started) << c.address;
        EXPECT_EQ(started.error(), c.error);
    }
}

}  // namespace
}  // namespace ladderscope
