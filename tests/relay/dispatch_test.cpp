#include "relay/dispatch.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "msgpack_builder.hpp"
#include "relay/envelope_decoder.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;

// One io_context in the test thread with a session's six channels on it.
struct DispatchFixture : ::testing::Test {
    asio::io_context ioc;
    FeedChannels channels = make_feed_channels(ioc.get_executor());

    bool dispatch(const L2Message& message) {
        std::optional<bool> result;
        asio::co_spawn(ioc, dispatch_message(message, channels.senders), [&](std::exception_ptr e, bool ok) {
            if (e) std::rethrow_exception(e);
            result = ok;
        });
        ioc.run();
        ioc.restart();
        EXPECT_TRUE(result.has_value()) << "dispatch did not finish";
        return result.value_or(false);
    }

    template <class T>
    std::vector<T> drain(Receiver<T>& r) {
        std::vector<T> out;
        T v;
        while (r.try_receive(v) == Receiver<T>::Status::value) out.push_back(std::move(v));
        return out;
    }
};

DepthOperation op(std::string maker, double price, std::int64_t size, std::int32_t position, Side side,
                  DepthAction operation) {
    return DepthOperation{std::move(maker), price, size, position, side, operation};
}

TEST(ToDepthOperation, SideAndOperationCodes) {
    struct Case {
        const char* side;
        std::int32_t operation;
        Side want_side;
        DepthAction want_operation;
    };
    using enum Side;
    using enum DepthAction;
    constexpr Case cases[] = {
        {"bid", 0, bid, insert},  {"ask", 1, ask, update},  {"BID", 2, ask, remove},  {"Bid", 0, ask, insert},
        {"", 0, ask, insert},     {"bid ", 0, ask, insert}, {"bid", 7, bid, update},  {"bid", -1, bid, update},
        {"bid", 3, bid, update},  {"ask", 2, ask, remove},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side) + "/" + std::to_string(c.operation));
        const auto got = to_depth_operation(l2::Depth{"ABC", 4, c.operation, c.side, 10.5, 300, "EDGX"});
        EXPECT_EQ(got, op("EDGX", 10.5, 300, 4, c.want_side, c.want_operation));
    }
}

TEST_F(DispatchFixture, DecodedDepthWithoutExchangeBecomesBidInsert) {
    const auto decoded = decode_envelope(testing::depth_map().bytes());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(dispatch(decoded->message));
    EXPECT_EQ(drain(channels.receivers.depth), std::vector{op("", 1.5, 100, 0, Side::bid, DepthAction::insert)});
}

TEST_F(DispatchFixture, SnapshotSendsBidsThenAsksAsInsertsSidedByEntry) {
    const l2::Snapshot s{"ABC",
                         {{0, "bid", 10.0, 100, "NSDQ"}, {1, "ask", 10.1, 200, "ARCA"}},
                         {{0, "ask", 10.2, 300, ""}, {2, "bid", 9.9, 400, "IEX"}}};
    EXPECT_TRUE(dispatch(s));
    EXPECT_EQ(drain(channels.receivers.depth),
              (std::vector{op("NSDQ", 10.0, 100, 0, Side::bid, DepthAction::insert),
                           op("ARCA", 10.1, 200, 1, Side::ask, DepthAction::insert),
                           op("", 10.2, 300, 0, Side::ask, DepthAction::insert),
                           op("IEX", 9.9, 400, 2, Side::bid, DepthAction::insert)}));
}

TEST_F(DispatchFixture, OtherKindsGoToTheirOwnChannels) {
    EXPECT_TRUE(dispatch(l2::Trade{"ABC", "09:30:00.123", 10.25, 50, "NSDQ"}));
    EXPECT_TRUE(dispatch(l2::RtVolume{"ABC", 1.5e6, 10.2}));
    EXPECT_TRUE(dispatch(l2::ContractInfo{"ABC", "ABC Corp", "Technology", "Software"}));
    EXPECT_TRUE(dispatch(l2::DepthStatus{"ABC", "depth unavailable"}));
    EXPECT_TRUE(dispatch(l2::Luld{"ABC", 11.0, 9.0, std::string("A")}));

    auto& r = channels.receivers;
    EXPECT_EQ(drain(r.trade), (std::vector{TradeRecord{"09:30:00.123", 10.25, 50, "NSDQ"}}));
    EXPECT_EQ(drain(r.volume), (std::vector{VolumeRecord{1.5e6, 10.2}}));
    EXPECT_EQ(drain(r.company), std::vector{CompanyMessage(CompanyInfo{"ABC Corp", "Technology", "Software"})});
    EXPECT_EQ(drain(r.depth_status), std::vector<std::string>{"depth unavailable"});
    EXPECT_EQ(drain(r.luld), (std::vector{LuldBand{11.0, 9.0}}));
    EXPECT_TRUE(drain(r.depth).empty());
}

TEST_F(DispatchFixture, FalseWhenTheReceiverIsGone) {
    channels.receivers.trade = Receiver<TradeRecord>();
    EXPECT_FALSE(dispatch(l2::Trade{"ABC", "t", 1.0, 1, ""}));
    channels.receivers.luld = Receiver<LuldBand>();
    EXPECT_FALSE(dispatch(l2::Luld{"ABC", 1.0, 0.5, std::nullopt}));
    EXPECT_TRUE(dispatch(l2::RtVolume{"ABC", 1.0, 1.0}));  // the others still work
}

TEST_F(DispatchFixture, TryDispatchSendsNothingWhenItWouldWait) {
    auto [tx, rx] = make_channel<DepthOperation>(ioc.get_executor(), 1);
    channels.senders.depth = tx;
    const L2Message depth = l2::Depth{"ABC", 0, 0, "bid", 10.0, 100, "NSDQ"};
    EXPECT_EQ(try_dispatch_message(depth, channels.senders), std::optional<bool>(true));
    EXPECT_EQ(try_dispatch_message(depth, channels.senders), std::nullopt) << "the channel is full";
    EXPECT_EQ(rx.size(), 1u);

    DepthOperation taken;
    ASSERT_EQ(rx.try_receive(taken), Receiver<DepthOperation>::Status::value);
    const L2Message snapshot = l2::Snapshot{"ABC", {{0, "bid", 10.0, 100, "NSDQ"}}, {}};
    EXPECT_EQ(try_dispatch_message(snapshot, channels.senders), std::nullopt);
    EXPECT_EQ(rx.size(), 0u) << "a snapshot is left whole to the waiting path";

    channels.receivers.trade = Receiver<TradeRecord>();
    EXPECT_EQ(try_dispatch_message(l2::Trade{"ABC", "t", 1.0, 1, ""}, channels.senders), std::optional<bool>(false));
}

TEST_F(DispatchFixture, WaitsForRoomAndStopsMidSnapshotWhenTheReceiverGoes) {
    // A full depth channel holds the snapshot back; the consumer takes two
    // entries and then goes away, which must end the dispatch with false.
    auto [tx, rx] = make_channel<DepthOperation>(ioc.get_executor(), 1);
    channels.senders.depth = tx;
    l2::Snapshot s{"ABC", {}, {}};
    for (int i = 0; i < 6; ++i) s.bids.push_back({i, "bid", 10.0 - i * 0.01, 100, "X"});

    std::vector<DepthOperation> seen;
    asio::co_spawn(
        ioc,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            while (seen.size() < 2) seen.push_back(*co_await rx.receive());
            rx = Receiver<DepthOperation>();  // gone
        },
        asio::detached);
    EXPECT_FALSE(dispatch(s));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].position, 0);
    EXPECT_EQ(seen[1].position, 1);
}

}  // namespace
}  // namespace ladderscope
