// Streams between our client and our listener: line exchange, the limits
// and ends of reads, and many short peer-opened streams without a stall.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "quic_fixture.hpp"

namespace ladderscope::quic::testing {
namespace {

class Streams : public ::testing::TestWithParam<Family> {};

asio::awaitable<std::vector<std::string>> auth_exchange(Listener* listener, Family family) {
    std::vector<std::string> seen;
    auto pair = co_await connect_pair(listener, family);
    if (!pair.error.empty()) co_return std::vector<std::string>{pair.error};
    auto stream = co_await pair.client.open_bidi_stream();
    if (!stream) co_return std::vector<std::string>{stream.error()};
    auto sent = co_await pair.client.write_all(*stream, "AUTH key-123\nSUBSCRIBE ABAT\n");
    if (!sent) co_return std::vector<std::string>{sent.error()};

    auto accepted = co_await pair.server.accept_bidi_stream();
    if (!accepted) co_return std::vector<std::string>{accepted.error()};
    for (int i = 0; i < 2; ++i) {
        auto line = co_await pair.server.read_line(*accepted);
        seen.push_back(line ? *line : line.error());
    }
    auto replied = co_await pair.server.write_all(*accepted, "OK session=7\n");
    if (!replied) co_return std::vector<std::string>{replied.error()};
    auto reply = co_await pair.client.read_line(*stream);
    seen.push_back(reply ? *reply : reply.error());
    co_return seen;
}

TEST_P(Streams, LineExchangeBothWays) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const auto seen = run(ctx, auth_exchange(&listener, GetParam()));
    EXPECT_EQ(seen, (std::vector<std::string>{"AUTH key-123", "SUBSCRIBE ABAT", "OK session=7"}));
}

struct ReadCase {
    const char* name;
    std::string server_sends;
    bool server_finishes;
    bool line;               // read_line, else read_exactly(wanted)
    std::size_t wanted;
    std::string expected;    // the value, or the error text
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }


asio::awaitable<std::string> read_case(Listener* listener, Family family, ReadCase c) {
    auto pair = co_await connect_pair(listener, family);
    if (!pair.error.empty()) co_return pair.error;
    auto stream = co_await pair.client.open_bidi_stream();
    if (!stream) co_return stream.error();
    auto hello = co_await pair.client.write_all(*stream, "HELLO\n");
    if (!hello) co_return hello.error();
    auto accepted = co_await pair.server.accept_bidi_stream();
    if (!accepted) co_return accepted.error();
    auto sent = co_await pair.server.write_all(*accepted, c.server_sends);
    if (!sent) co_return sent.error();
    if (c.server_finishes) {
        auto finished = pair.server.finish(*accepted);
        if (!finished) co_return finished.error();
    }
    if (c.line) {
        auto line = co_await pair.client.read_line(*stream);
        co_return line ? *line : line.error();
    }
    auto bytes = co_await pair.client.read_exactly(*stream, c.wanted);
    co_return bytes ? *bytes : bytes.error();
}

class Reads : public ::testing::TestWithParam<std::tuple<Family, ReadCase>> {};

TEST_P(Reads, EndAsExpected) {
    const auto& [family, c] = GetParam();
    asio::io_context ctx;
    auto listener = listen(ctx, family);
    EXPECT_EQ(run(ctx, read_case(&listener, family, c)), c.expected);
}

const ReadCase kReads[] = {
    {"LineAtTheLimit", std::string(4096, 'x') + "\n", false, true, 0, std::string(4096, 'x')},
    {"LineOverTheLimit", std::string(4097, 'x'), false, true, 0, "Response too large"},
    {"LongLineWithLfLate", std::string(5000, 'x') + "\n", false, true, 0, "Response too large"},
    {"LineCutByFin", "partial", true, true, 0, "read_line failed: end of stream"},
    {"ExactlyAvailable", "0123456789rest", false, false, 10, "0123456789"},
    {"ExactlyCutByFin", "01234", true, false, 10, "read failed: end of stream"},
};

INSTANTIATE_TEST_SUITE_P(Loopback, Streams, ::testing::Values(Family::v4, Family::v6),
                         [](const auto& case_info) { return case_info.param == Family::v4 ? "IPv4" : "IPv6"; });
INSTANTIATE_TEST_SUITE_P(Loopback, Reads,
                         ::testing::Combine(::testing::Values(Family::v4, Family::v6), ::testing::ValuesIn(kReads)),
                         [](const auto& case_info) {
                             return std::string(std::get<1>(case_info.param).name) +
                                    (std::get<0>(case_info.param) == Family::v4 ? "_IPv4" : "_IPv6");
                         });

// The server side of the many-streams case: one short message per stream.
asio::awaitable<void> open_many(Connection server, int count) {
    for (int i = 0; i < count; ++i) {
        auto id = co_await server.open_uni_stream();
        if (!id) co_return;
        auto sent = co_await server.write_all(*id, "msg " + std::to_string(i));
        if (!sent) co_return;
        auto finished = server.finish(*id);
        if (!finished) co_return;
    }
}

struct ManyResult {
    int received = 0;
    int distinct = 0;
    std::size_t most_states = 0;
    std::uint64_t closed_by_library = 0;
    std::string error;
};

asio::awaitable<ManyResult> read_many(Listener* listener, int count) {
    ManyResult result;
    auto pair = co_await connect_pair(listener, Family::v4);
    if (!pair.error.empty()) {
        result.error = pair.error;
        co_return result;
    }
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, open_many(pair.server, count), asio::detached);
    std::vector<bool> seen(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto id = co_await pair.client.accept_uni_stream();
        if (!id) {
            result.error = id.error();
            co_return result;
        }
        auto body = co_await pair.client.read_to_end(*id, 64);
        if (!body) {
            result.error = body.error();
            co_return result;
        }
        ++result.received;
        const int n = std::stoi(body->substr(4));
        if (n >= 0 && n < count && !seen[static_cast<std::size_t>(n)]) {
            seen[static_cast<std::size_t>(n)] = true;
            ++result.distinct;
        }
        result.most_states = std::max(result.most_states, pair.client.stream_states());
    }
    result.closed_by_library = pair.client.closed_peer_uni_streams();
    co_return result;
}

TEST(ManyUniStreams, AllArriveAndStateStaysFlat) {
    asio::io_context ctx;
    auto listener = listen(ctx, Family::v4);
    constexpr int kCount = 20'000;
    const ManyResult result = run(ctx, read_many(&listener, kCount), std::chrono::seconds(120));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.received, kCount);
    EXPECT_EQ(result.distinct, kCount);
    // The credit is 100 streams at a time, so no more can be held at once.
    EXPECT_LE(result.most_states, 100u);
    // ngtcp2 freed its own state of every stream too: each one's FIN was in
    // before read_to_end returned, and the library closes a peer's uni
    // stream right there (its stock 0.12.1 kept them all to the end).
    EXPECT_EQ(result.closed_by_library, static_cast<std::uint64_t>(kCount));
}

// A reader that takes only a header and drops each stream must still get
// the credit back, or the peer stops after its first hundred streams.
asio::awaitable<void> open_long_streams(Connection server, int count) {
    for (int i = 0; i < count; ++i) {
        auto id = co_await server.open_uni_stream();
        if (!id) co_return;
        auto sent = co_await server.write_all(*id, "HEAD" + std::string(2000, 'p'));
        if (!sent) co_return;
        auto finished = server.finish(*id);
        if (!finished) co_return;
    }
}

asio::awaitable<ManyResult> drop_after_header(Listener* listener, int count) {
    ManyResult result;
    auto pair = co_await connect_pair(listener, Family::v6);
    if (!pair.error.empty()) {
        result.error = pair.error;
        co_return result;
    }
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, open_long_streams(pair.server, count), asio::detached);
    for (int i = 0; i < count; ++i) {
        auto id = co_await pair.client.accept_uni_stream();
        if (!id) {
            result.error = id.error();
            co_return result;
        }
        auto header = co_await pair.client.read_exactly(*id, 4);
        if (!header || *header != "HEAD") {
            result.error = header ? "bad header " + *header : header.error();
            co_return result;
        }
        pair.client.drop_stream(*id);
        ++result.received;
        result.most_states = std::max(result.most_states, pair.client.stream_states());
    }
    co_return result;
}

TEST(ManyUniStreams, DroppedEarlyStillReturnTheirCredit) {
    asio::io_context ctx;
    auto listener = listen(ctx, Family::v6);
    constexpr int kCount = 500;
    const ManyResult result = run(ctx, drop_after_header(&listener, kCount));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.received, kCount);
    EXPECT_LE(result.most_states, 100u);
}

}  // namespace
}  // namespace ladderscope::quic::testing
