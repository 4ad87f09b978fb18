// What a running session hands its recorder: every record each forwarder
// takes, in channel order, the depth ticks, and the changes of the feed's
// health; and nothing once the recorder is gone.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "contract/feed_recorder.hpp"
#include "session/feed_session.hpp"
#include "support/core_fixture.hpp"

namespace ladderscope {
namespace {

using testing::CoreFixture;

// Writes each call down as one line.
class NotedCalls : public FeedRecorder {
public:
    NotedCalls() : FeedRecorder("calls") {}
    std::vector<std::string> lines;
    std::vector<std::string> of(std::string_view kind) const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.starts_with(kind)) out.push_back(line);
        return out;
    }
    // The records' lines, each with its arrival time.
    std::vector<std::pair<std::string, TimePoint>> arrivals;
    void arrived(std::string line, TimePoint at) {
        arrivals.emplace_back(line, at);
        lines.push_back(std::move(line));
    }
    void note_depth(const DepthOperation& op, TimePoint at) override {
        arrived(fmt::format("depth {} {} {} {}", op.market_maker, op.position, op.price, op.size), at);
    }
    void note_trade(const TradeRecord& t, TimePoint at) override { arrived(fmt::format("trade {} {} {}", t.price, t.size, t.exchange), at); }
    void note_volume(const VolumeRecord& v, TimePoint at) override { arrived(fmt::format("volume {} {}", v.total_volume, v.vwap), at); }
    void note_company(const CompanyMessage& c, TimePoint at) override { arrived("company " + (c ? c->long_name : "none"), at); }
    void note_depth_status(std::string_view text, TimePoint at) override { arrived(fmt::format("status {}", text), at); }
    void note_luld(const LuldBand& b, TimePoint at) override { arrived(fmt::format("luld {} {}", b.limit_up, b.limit_down), at); }
    void note_gap(std::uint64_t missed) override { lines.push_back(fmt::format("gap {}", missed)); }
    void note_reconnect() override { lines.push_back("reconnect"); }
    void note_link(FeedLink link) override { lines.push_back(fmt::format("link {}", feed_link_name(link))); }
    void note_start(const AppState&) override { lines.push_back("start"); }
    Counts counts() const override { return {lines.size(), 0}; }
    std::optional<std::string> error() const override { return std::nullopt; }
    Expected<void> finish() override { return {}; }
    void note_tick(const AppState& state) override {
        lines.push_back(fmt::format("tick {} rows", state.book.row_count(Side::bid) + state.book.row_count(Side::ask)));
    }
};

class RecorderTap : public CoreFixture {
protected:
    void SetUp() override {
        auto started = run(start_session(*app, "ABAT"));
        ASSERT_TRUE(started) << started.error();
        state->recorder = calls;
    }
    FeedSenders& senders() { return relay.current().start.senders; }
    std::shared_ptr<NotedCalls> calls = std::make_shared<NotedCalls>();
};

TEST_F(RecorderTap, EveryRecordInChannelOrderThenTheTickThatShowsThem) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(senders().depth.try_send(DepthOperation{"NSDQ", 10.0 + i, 100 + i, i, Side::bid, DepthAction::insert}),
                  TrySend::sent);
    ASSERT_EQ(senders().trade.try_send(TradeRecord{"09:30:00", 10.5, 200, "ARCA"}), TrySend::sent);
    ASSERT_EQ(senders().volume.try_send(VolumeRecord{12000, 10.25}), TrySend::sent);
    ASSERT_EQ(senders().company.try_send(CompanyInfo{"American Battery", "Industrial", "Batteries"}), TrySend::sent);
    ASSERT_EQ(senders().depth_status.try_send("halted"), TrySend::sent);
    ASSERT_EQ(senders().luld.try_send(LuldBand{11.0, 9.0}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return !calls->of("tick").empty() && !calls->of("luld").empty(); }));
    settle();

    EXPECT_EQ(calls->of("depth"), (std::vector<std::string>{"depth NSDQ 0 10 100", "depth NSDQ 1 11 101",
                                                              "depth NSDQ 2 12 102"}));
    EXPECT_EQ(calls->of("trade"), std::vector<std::string>{"trade 10.5 200 ARCA"});
    EXPECT_EQ(calls->of("volume"), std::vector<std::string>{"volume 12000 10.25"});
    EXPECT_EQ(calls->of("company"), std::vector<std::string>{"company American Battery"});
    EXPECT_EQ(calls->of("status"), std::vector<std::string>{"status halted"});
    EXPECT_EQ(calls->of("luld"), std::vector<std::string>{"luld 11 9"});
    // The tick comes after the depth records it shows.
    const auto tick = std::find(calls->lines.begin(), calls->lines.end(), "tick 3 rows");
    ASSERT_NE(tick, calls->lines.end());
    EXPECT_LT(std::find(calls->lines.begin(), calls->lines.end(), "depth NSDQ 2 12 102"), tick);
}

// Records of every kind, interleaved in two passes of the core's loop (two
// socket reads): handed over in arrival order whichever forwarder takes them,
// each with the time of its pass. The clock moves at every reading, so a
// reading per record would show.
TEST_F(RecorderTap, RecordsInArrivalOrderWithTheTimeOfTheirBatch) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point base{std::chrono::hours(1)};
    int readings = 0;
    app->clock = [&] { return base + std::chrono::milliseconds(++readings); };
    auto restarted = run(start_session(*app, "ABAT"));  // the clock is the session's from its start
    ASSERT_TRUE(restarted) << restarted.error();
    state->recorder = calls;
    calls->lines.clear();

    auto depth = [&](int i) {
        ASSERT_EQ(senders().depth.try_send(DepthOperation{"NSDQ", 10.0 + i, 100, i, Side::bid, DepthAction::insert}),
                  TrySend::sent);
    };
    auto trade = [&](double price) {
        ASSERT_EQ(senders().trade.try_send(TradeRecord{"09:30:00", price, 100, "ARCA"}), TrySend::sent);
    };
    trade(10.5);
    depth(0);
    ASSERT_EQ(senders().volume.try_send(VolumeRecord{12000, 10.25}), TrySend::sent);
    depth(1);
    ASSERT_EQ(senders().luld.try_send(LuldBand{11.0, 9.0}), TrySend::sent);
    ASSERT_EQ(senders().depth_status.try_send("halted"), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return state->book.update_count() == 2 && !calls->of("status").empty(); }));
    trade(10.75);
    depth(2);
    ASSERT_TRUE(run_until([&] { return state->book.update_count() == 3; }));
    settle();

    const std::vector<std::string> order{"trade 10.5 100 ARCA", "depth NSDQ 0 10 100", "volume 12000 10.25",
                                         "depth NSDQ 1 11 100", "luld 11 9", "status halted",
                                         "trade 10.75 100 ARCA", "depth NSDQ 2 12 100"};
    ASSERT_EQ(calls->arrivals.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(calls->arrivals[i].first, order[i]);
        EXPECT_EQ(calls->arrivals[i].second, calls->arrivals[i < 6 ? 0 : 6].second) << "the time of its pass";
    }
    EXPECT_LT(calls->arrivals[0].second, calls->arrivals[6].second);
}

// A recording that starts while records wait in the channels: its first
// keyframe is the state without them, so they follow it, in arrival order,
// before what arrives next.
TEST_F(RecorderTap, ARecordingStartedWhileRecordsWaitHoldsThemAfterItsStart) {
    state->recorder.reset();
    ASSERT_EQ(senders().depth.try_send(DepthOperation{"NSDQ", 10.0, 100, 0, Side::bid, DepthAction::insert}),
              TrySend::sent);
    ASSERT_EQ(senders().trade.try_send(TradeRecord{"09:30:00", 10.5, 200, "ARCA"}), TrySend::sent);
    ASSERT_EQ(senders().volume.try_send(VolumeRecord{12000, 10.25}), TrySend::sent);
    // The recording starts before the loop runs again, as start_recording does.
    calls->lines.clear();
    calls->note_start(*state);
    ASSERT_TRUE(state->note_waiting_records);
    state->note_waiting_records(*calls);
    state->recorder = calls;
    ASSERT_EQ(senders().depth.try_send(DepthOperation{"ARCA", 10.01, 200, 1, Side::bid, DepthAction::insert}),
              TrySend::sent);
    ASSERT_TRUE(run_until([&] { return state->book.update_count() == 2; }));
    settle();
    const std::vector<std::string> expected{"start", "depth NSDQ 0 10 100", "trade 10.5 200 ARCA",
                                            "volume 12000 10.25", "depth ARCA 1 10.01 200"};
    const std::vector<std::string> got(calls->lines.begin(),
                                       calls->lines.begin() + std::min(calls->lines.size(), expected.size()));
    EXPECT_EQ(got, expected);
}

TEST_F(RecorderTap, HealthChangesAreNotedOnceEach) {
    auto& health = *state->feed_health;
    health.link = FeedLink::up;
    ASSERT_TRUE(run_until([&] { return !calls->of("link").empty(); }));
    health.note_gap(7);
    health.note_reconnect();
    ASSERT_TRUE(run_until([&] { return !calls->of("reconnect").empty(); }));
    settle();
    EXPECT_EQ(calls->of("gap"), std::vector<std::string>{"gap 7"});
    EXPECT_EQ(calls->of("reconnect"), std::vector<std::string>{"reconnect"});
    EXPECT_EQ(calls->of("link"), (std::vector<std::string>{"link up", "link reconnecting"}));
}

TEST_F(RecorderTap, NothingIsHandedOverOnceTheRecorderIsGone) {
    state->recorder.reset();
    ASSERT_EQ(senders().depth.try_send(DepthOperation{"NSDQ", 10.0, 100, 0, Side::bid, DepthAction::insert}),
              TrySend::sent);
    ASSERT_EQ(senders().trade.try_send(TradeRecord{"09:30:00", 10.5, 200, "ARCA"}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::depth_update) == 1; }));
    EXPECT_TRUE(calls->lines.empty());
}

}  // namespace
}  // namespace ladderscope
