// Datagrams from our listener to our client, the bound on the client's
// queue, and how the end of a connection reaches waits in progress.
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "quic_fixture.hpp"

namespace ladderscope::quic::testing {
namespace {

// The number makes a lost, repeated or reordered datagram show when whole lists are compared.
std::string numbered(int i) { return "quote " + std::to_string(i); }

// Sends `count` numbered datagrams, then waits until `client` holds or has
// dropped all of them (observed, not slept on), and drains what it kept.
asio::awaitable<std::vector<std::string>> send_and_collect(Listener* listener, Family family, int count,
                                                           std::size_t queue_limit, std::uint64_t* dropped) {
    ConnectionOptions options;
    options.datagram_queue_limit = queue_limit;
    auto pair = co_await connect_pair(listener, family, options);
    // An error travels back as the only element of the list, so the caller's comparison fails and
    // prints it.
    if (!pair.error.empty()) co_return std::vector<std::string>{pair.error};
    // With 50 sent and room for 8, 8 are kept and 42 dropped. With 200 sent and room for 4096, all
    // 200 are kept and the wait below is skipped.
    const std::size_t expected_kept = std::min<std::size_t>(static_cast<std::size_t>(count), queue_limit);
    std::vector<std::string> received;
    // Nothing is awaited in this loop, so the coroutine does not pause between sends and the
    // client's queue gets the datagrams as one burst.
    for (int i = 0; i < count; ++i) {
        auto sent = pair.server.send_datagram(numbered(i));
        if (!sent) co_return std::vector<std::string>{sent.error()};
    }
    if (expected_kept < static_cast<std::size_t>(count)) {
        // Only the overflow is observable: wait for the drop count to reach it.
        const auto executor = co_await asio::this_coro::executor;
        asio::steady_timer tick(executor);
        // This has to finish before the first receive. Taking a datagram out earlier would make
        // room in the queue, a later one would be kept in its place, and neither the drop count
        // nor the kept numbers would be fixed.
        while (pair.client.dropped_datagrams() < static_cast<std::uint64_t>(count) - expected_kept) {
            tick.expires_after(std::chrono::milliseconds(5));
            co_await tick.async_wait(asio::use_awaitable);
        }
    }
    // Exactly as many receives as datagrams kept: one more would wait for something that never
    // comes. A failed receive is stored as its error text and shows up in the comparison.
    for (std::size_t i = 0; i < expected_kept; ++i) {
        auto d = co_await pair.client.receive_datagram();
        received.push_back(d ? *d : d.error());
    }
    *dropped = pair.client.dropped_datagrams();
    co_return received;
}

// Each test runs once per address family, with its own io_context and listener.
class Datagrams : public ::testing::TestWithParam<Family> {};

TEST_P(Datagrams, ArriveInOrder) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    std::uint64_t dropped = 0;
    const auto got = run(ctx, send_and_collect(&listener, GetParam(), 200, 4096, &dropped));
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) expected.push_back(numbered(i));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(dropped, 0u);
}

TEST_P(Datagrams, QueueBeyondItsBoundDropsAndCounts) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    std::uint64_t dropped = 0;
    const auto got = run(ctx, send_and_collect(&listener, GetParam(), 50, 8, &dropped));
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(numbered(i));
    EXPECT_EQ(got, expected);  // the oldest are kept, the newest dropped
    EXPECT_EQ(dropped, 42u);
}

// The result of the tests that watch a wait end. Those with a single wait leave `later` empty. A
// failed setup puts its error in `pending`, where the test's comparison shows it.
struct Ending {
    std::string pending;  // what the wait in progress returned
    std::string later;    // what a wait after the end returns
    bool closed = false;
};

// The connection and the reason are taken by value because the coroutine is spawned detached and
// runs later. A reference to the string made from the literal at the call would be dangling by
// then.
asio::awaitable<void> close_connection(Connection conn, std::uint64_t code, std::string reason) {
    conn.close(code, reason);
    co_return;
}

enum class Closer { server, client };

// The client waits for a datagram while one side closes the connection.
// Afterwards: a later wait on the client (server closed), or the server's
// own wait, which hears the close (client closed).
asio::awaitable<Ending> close_during_wait(Listener* listener, Family family, Closer closer) {
    Ending out;
    auto pair = co_await connect_pair(listener, family, kDefaultOptions);
    if (!pair.error.empty()) {
        out.pending = pair.error;
        co_return out;
    }
    const auto executor = co_await asio::this_coro::executor;
    // Runs once this coroutine is suspended in receive_datagram.
    if (closer == Closer::server) {
        asio::co_spawn(executor, close_connection(pair.server, 7, "maintenance"), asio::detached);
    } else {
        asio::co_spawn(executor, close_connection(pair.client, 0, "done"), asio::detached);
    }
    // A datagram is marked with a prefix, so that its contents can never pass for the expected
    // error text.
    auto first = co_await pair.client.receive_datagram();
    out.pending = first ? "datagram " + *first : first.error();
    // After the server's close the client tries a stream read, another operation than the one
    // interrupted, to show that the end holds for the connection as a whole. After the client's
    // own close it is the server that waits, and its error proves that the code and reason crossed
    // the wire.
    if (closer == Closer::server) {
        auto second = co_await pair.client.read_line(0);
        out.later = second ? *second : second.error();
    } else {
        auto at_server = co_await pair.server.receive_datagram();
        out.later = at_server ? "datagram " + *at_server : at_server.error();
    }
    out.closed = pair.client.is_closed();
    co_return out;
}

TEST_P(Datagrams, PeerCloseEndsAPendingReceive) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const Ending out = run(ctx, close_during_wait(&listener, GetParam(), Closer::server));
    // The text names the operation, the side that closed, and the code and reason given to
    // close().
    EXPECT_EQ(out.pending, "receive_datagram failed: connection closed by peer: application error 7: maintenance");
    EXPECT_TRUE(out.closed);
    // Only the failure is checked for the later read, not its wording.
    EXPECT_NE(out.later.find("failed"), std::string::npos) << out.later;
}

TEST_P(Datagrams, OwnCloseEndsAPendingReceiveAndReachesThePeer) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const Ending out = run(ctx, close_during_wait(&listener, GetParam(), Closer::client));
    // The side that closed is told just that. The code and reason appear only in the peer's error,
    // on the next line.
    EXPECT_EQ(out.pending, "receive_datagram failed: connection closed locally");
    EXPECT_EQ(out.later, "receive_datagram failed: connection closed by peer: application error 0: done");
    EXPECT_TRUE(out.closed);
}

// Junk from an off-path sender must not end a connection.
asio::awaitable<Ending> junk_to_client(Listener* listener, Family family) {
    Ending out;
    auto pair = co_await connect_pair(listener, family, kDefaultOptions);
    if (!pair.error.empty()) {
        out.pending = pair.error;
        co_return out;
    }
    const auto executor = co_await asio::this_coro::executor;
    // A socket of its own, so the packets reach the client from a port other than the server's.
    udp::socket junk(executor, loopback(family));
    // The client's port is joined to the loopback address of the family, so the junk arrives at
    // the very socket the connection uses.
    udp::endpoint target(loopback(family).address(), pair.client.local_endpoint().port());
    // The sizes run from an empty datagram over 1 and 50 bytes to 1200.
    const std::vector<std::string> payloads{"", "x", std::string(1200, '\xc0'), std::string(1200, '\x40'),
                                            std::string(50, '\x5a')};
    // All the junk is sent before the server's datagram, so the client meets it while the
    // connection is still in use. The real datagram arriving afterwards shows that reading went
    // on.
    for (const auto& p : payloads) co_await junk.async_send_to(asio::buffer(p), target, asio::use_awaitable);
    auto sent = pair.server.send_datagram("after the junk");
    if (!sent) co_return out;
    auto d = co_await pair.client.receive_datagram();
    out.pending = d ? *d : d.error();
    out.closed = pair.client.is_closed();
    co_return out;
}

TEST_P(Datagrams, ClientIgnoresJunkFromElsewhere) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const Ending out = run(ctx, junk_to_client(&listener, GetParam()));
    EXPECT_EQ(out.pending, "after the junk");
    EXPECT_FALSE(out.closed);
}

// A reader serving datagrams and streams in one loop, as the relay client
// does: take what is there, else sleep in wait_incoming().
asio::awaitable<void> send_mixed(Connection server) {
    // Streams go out at i = 0, 5, 10 and 15, which makes the 20 datagrams and 4 streams the reader
    // counts to. Change these numbers together with its loop condition, or it stops early or waits
    // for more than is sent.
    for (int i = 0; i < 20; ++i) {
        auto sent = server.send_datagram(numbered(i));
        if (!sent) co_return;
        if (i % 5 == 0) {
            auto id = co_await server.open_uni_stream();
            if (!id) co_return;
            auto written = co_await server.write_all(*id, "stream " + std::to_string(i));
            if (!written) co_return;
            (void)server.finish(*id);
        }
    }
}

asio::awaitable<std::vector<std::string>> polling_reader(Listener* listener, Family family) {
    std::vector<std::string> seen;
    auto pair = co_await connect_pair(listener, family, kDefaultOptions);
    if (!pair.error.empty()) co_return std::vector<std::string>{pair.error};
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, send_mixed(pair.server), asio::detached);
    int datagrams = 0;
    int streams = 0;
    // Each pass takes one item and starts again from the top, so the reader sleeps only after
    // finding both queues empty. Going to sleep with something still queued could leave it waiting
    // for an arrival that has already happened.
    while (datagrams < 20 || streams < 4) {
        if (auto d = pair.client.try_receive_datagram()) {
            ++datagrams;
            seen.push_back(*d);
            continue;
        }
        if (auto id = pair.client.try_accept_uni_stream()) {
            // Reads until the sender's finish(), without which the stream would have no end to
            // wait for.
            auto body = co_await pair.client.read_to_end(*id, 64);
            seen.push_back(body ? *body : body.error());
            ++streams;
            continue;
        }
        // Looked at after both queues, so whatever arrived before a close is still taken. The
        // reason goes into the list and makes the comparison fail with a readable cause.
        if (pair.client.is_closed()) {
            seen.push_back(pair.client.close_reason());
            break;
        }
        co_await pair.client.wait_incoming();
    }
    co_return seen;
}

TEST_P(Datagrams, PollingReaderGetsBothKinds) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const auto seen = run(ctx, polling_reader(&listener, GetParam()));
    std::vector<std::string> datagrams;
    std::vector<std::string> streams;
    // rfind from position 0 can match only at the start, so this is a prefix test. Everything
    // else, error texts included, lands among the datagrams and breaks that comparison. The order
    // is checked within each kind but not between the two.
    for (const auto& s : seen) (s.rfind("stream ", 0) == 0 ? streams : datagrams).push_back(s);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(numbered(i));
    EXPECT_EQ(datagrams, expected);
    EXPECT_EQ(streams, (std::vector<std::string>{"stream 0", "stream 5", "stream 10", "stream 15"}));
}

asio::awaitable<Ending> silent_peer(Listener* listener, Family family) {
    Ending out;
    ConnectionOptions options;
    // Short, so the test need not wait long for the timeout it is about.
    options.idle_timeout = std::chrono::milliseconds(300);
    auto pair = co_await connect_pair(listener, family, options);
    if (!pair.error.empty()) {
        out.pending = pair.error;
        co_return out;
    }
    listener->close();  // the server hears nothing more and answers nothing
    // No close from the peer ends this wait, only the client's own idle timer, which the expected
    // error text confirms.
    auto first = co_await pair.client.receive_datagram();
    out.pending = first ? "datagram " + *first : first.error();
    out.closed = pair.client.is_closed();
    co_return out;
}

TEST_P(Datagrams, SilentPeerEndsInIdleTimeout) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const Ending out = run(ctx, silent_peer(&listener, GetParam()), std::chrono::seconds(20));
    EXPECT_EQ(out.pending, "receive_datagram failed: idle timeout");
    EXPECT_TRUE(out.closed);
}

// The lambda gives the test names a readable ending, IPv4 or IPv6, in place of an index.
INSTANTIATE_TEST_SUITE_P(Loopback, Datagrams, ::testing::Values(Family::v4, Family::v6),
                         [](const auto& case_info) { return case_info.param == Family::v4 ? "IPv4" : "IPv6"; });

}  // namespace
}  // namespace ladderscope::quic::testing
