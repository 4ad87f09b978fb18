// The liquidity figures through the real forwarders: scripted sequences of
// depth records, trades and reconnects pushed into a session's channels, each
// step stamped with a made-up feed clock, and the "liquidity-update" event
// that the depth tick sends.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "book/venues.hpp"
#include "session/depth_forwarder.hpp"
#include "session/feed_session.hpp"
#include "support/core_fixture.hpp"

namespace ladderscope {
namespace {

using testing::CoreFixture;
using namespace std::chrono_literals;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
constexpr auto session = LiquidityWindow::session;
constexpr auto sixty = LiquidityWindow::sixty_seconds;

DepthOperation bid(std::int32_t position, double price, std::int64_t size, const char* mm,
                   DepthAction action = DepthAction::insert) {
    return DepthOperation{mm, price, size, position, Side::bid, action};
}
DepthOperation ask(std::int32_t position, double price, std::int64_t size, const char* mm,
                   DepthAction action = DepthAction::insert) {
    return DepthOperation{mm, price, size, position, Side::ask, action};
}
DepthOperation gone(std::int32_t position, Side side) {
    return DepthOperation{"", 0.0, 0, position, side, DepthAction::remove};
}

// 10.00 x 10.04: ARCA 1000 and NSDQ 200 bid, EDGX 500 and IEX 300 offered.
std::vector<DepthOperation> opening_book() {
    return {bid(0, 10.00, 1000, "ARCA"), bid(1, 9.99, 200, "NSDQ"), ask(0, 10.04, 500, "EDGX"),
            ask(1, 10.05, 300, "IEX")};
}

// One step of a script, at `ms` on the feed clock: depth records (taken by
// the depth forwarder before the next step), then a reconnect as the
// transport counts one, or a trade.
struct Step {
    std::int64_t ms = 0;
    std::vector<DepthOperation> depth;
    bool reconnect = false;
    std::optional<TradeRecord> trade;
};
Step book_at(std::int64_t ms, std::vector<DepthOperation> ops) { return Step{ms, std::move(ops), false, {}}; }
Step trade_at(std::int64_t ms, double price, std::int64_t size, const char* exchange) {
    return Step{ms, {}, false, TradeRecord{"12:00:00", price, size, exchange}};
}
// The gateway's way: the lost connection's rows are removed, then the
// reconnect is counted (before the depth forwarder has taken the removals).
Step reconnect_at(std::int64_t ms, std::vector<DepthOperation> removals = {}) {
    return Step{ms, std::move(removals), true, {}};
}

struct MakerFigures {
    Side side;
    double price;
    const char* mm;
    MakerLiquidity figures;
    LiquidityWindow window = session;
};
struct TradedVolume {
    Side side;
    double price;
    std::int64_t volume;
};

class LiquidityForwarding : public CoreFixture {
protected:
    LiquidityForwarding() {
        app->clock = [this] { return now_; };
    }

    void connect() {
        auto started = run(start_session(*app, "ABAT"));
        ASSERT_TRUE(started) << started.error();
    }
    FeedSenders& senders() { return relay.current().start.senders; }
    void set_time(std::int64_t ms) { now_ = t0_ + std::chrono::milliseconds(ms); }

    // Runs one step and returns when the forwarders have taken all of it.
    void play(const Step& step) {
        set_time(step.ms);
        FeedHealth& health = *state->feed_health;
        const auto depth_target = health.depth_applied + step.depth.size();
        for (DepthOperation op : step.depth) ASSERT_EQ(senders().depth.try_send(op), TrySend::sent);
        if (step.reconnect) health.note_reconnect();
        ASSERT_TRUE(run_until([&] { return health.depth_applied >= depth_target; }));
        if (step.reconnect) wait_ticks(1);  // a pass of the depth forwarder that sees the count
        if (step.trade) {
            const auto trade_target = health.other_applied + 1;
            TradeRecord trade = *step.trade;
            ASSERT_EQ(senders().trade.try_send(trade), TrySend::sent);
            ASSERT_TRUE(run_until([&] { return health.other_applied >= trade_target; }));
        }
    }
    // Lets the depth forwarder take `count` more ticks.
    void wait_ticks(std::uint64_t count) {
        const auto target = state->depth_ticks + count;
        ASSERT_TRUE(run_until([&] { return state->depth_ticks >= target; }));
    }
    std::size_t liquidity_updates() const { return emitter.count(event::liquidity_update); }
    json::object last_liquidity_update() const {
        return emitter.named(event::liquidity_update).back().json().as_object();
    }

    const Clock::time_point t0_ = Clock::time_point{} + 1h;
    Clock::time_point now_ = t0_;
};

TEST_F(LiquidityForwarding, ScriptedSequences) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<MakerFigures> makers;
        std::vector<TradedVolume> traded;
        std::int64_t off_venue = 0;
    };
    const DepthOperation arca_to_500 = bid(0, 10.00, 500, "ARCA", DepthAction::update);
    const Case cases[] = {
        {"a trade of 300 and the row dropping to 500: filled 300, pulled 200",
         {book_at(0, opening_book()), trade_at(1000, 10.00, 300, "ARCA"), book_at(1000, {arca_to_500})},
         {{Side::bid, 10.00, "ARCA", {1000, 300, 200}}},
         {{Side::bid, 10.00, 300}}},
        {"the drop with no trade: pulled 500",
         {book_at(0, opening_book()), book_at(1000, {arca_to_500})},
         {{Side::bid, 10.00, "ARCA", {1000, 0, 500}}},
         {}},
        {"the trade on another exchange: pulled 500 and the trade off-venue",
         {book_at(0, opening_book()), trade_at(1000, 10.00, 300, "NSDQ"), book_at(1000, {arca_to_500})},
         {{Side::bid, 10.00, "ARCA", {1000, 0, 500}}, {Side::bid, 9.99, "NSDQ", {200, 0, 0}}},
         {{Side::bid, 10.00, 300}},
         300},
        {"the trade 100 ms after the drop: still filled",
         {book_at(0, opening_book()), book_at(1000, {arca_to_500}), trade_at(1100, 10.00, 300, "ARCA")},
         {{Side::bid, 10.00, "ARCA", {1000, 300, 200}}},
         {{Side::bid, 10.00, 300}}},
        {"the trade 400 ms after the drop: pulled",
         {book_at(0, opening_book()), book_at(1000, {arca_to_500}), trade_at(1400, 10.00, 300, "ARCA")},
         {{Side::bid, 10.00, "ARCA", {1000, 0, 500}}},
         {{Side::bid, 10.00, 300}}},
        {"a row deleted by a delete operation removes its whole size",
         {book_at(0, opening_book()), trade_at(1000, 10.00, 300, "ARCA"), book_at(1050, {gone(0, Side::bid)})},
         {{Side::bid, 10.00, "ARCA", {1000, 300, 700}}},
         {{Side::bid, 10.00, 300}}},
        {"a snapshot that sends the rows again, unchanged or at other positions, adds nothing",
         {book_at(0, opening_book()), book_at(1000, opening_book()),
          book_at(2000, {bid(0, 9.99, 200, "NSDQ"), bid(1, 10.00, 1000, "ARCA"), ask(0, 10.05, 300, "IEX"),
                         ask(1, 10.04, 500, "EDGX")})},
         {{Side::bid, 10.00, "ARCA", {1000, 0, 0}},
          {Side::bid, 9.99, "NSDQ", {200, 0, 0}},
          {Side::ask, 10.04, "EDGX", {500, 0, 0}},
          {Side::ask, 10.05, "IEX", {300, 0, 0}}},
         {}},
        {"a reconnect empties the windows and drops the removal waiting for a trade",
         {book_at(0, opening_book()), trade_at(500, 10.04, 100, "FINRA"), book_at(1000, {arca_to_500}),
          reconnect_at(1100), trade_at(1150, 10.00, 300, "ARCA")},
         {{Side::bid, 10.00, "ARCA", {0, 0, 0}, sixty}, {Side::bid, 10.00, "ARCA", {1000, 0, 0}}},
         {{Side::ask, 10.04, 100}, {Side::bid, 10.00, 300}},
         100},
        {"a gateway reconnect: its rows removed before the count pull nothing",
         {book_at(0, opening_book()),
          reconnect_at(1000, {gone(0, Side::bid), gone(1, Side::bid), gone(0, Side::ask), gone(1, Side::ask)}),
          book_at(3000, opening_book())},
         {{Side::bid, 10.00, "ARCA", {1000, 0, 0}, sixty}, {Side::bid, 10.00, "ARCA", {2000, 0, 0}}},
         {}},
        {"trades at, beyond and between the quotes, and at the midpoint by the tick test",
         {book_at(0, opening_book()), trade_at(100, 10.00, 1, "FINRA"), trade_at(200, 9.98, 2, "FINRA"),
          trade_at(300, 10.04, 4, "FINRA"), trade_at(400, 10.06, 8, "FINRA"), trade_at(500, 10.01, 16, "FINRA"),
          trade_at(600, 10.03, 32, "FINRA"),
          trade_at(700, 10.02, 64, "FINRA"),    // below the previous trade: the bid
          trade_at(800, 10.02, 128, "FINRA"),   // equal: the previous trade's side
          trade_at(900, 10.01, 256, "FINRA"), trade_at(950, 10.02, 512, "FINRA")},  // above: the ask
         {},
         {{Side::bid, 10.00, 1}, {Side::bid, 9.98, 2}, {Side::ask, 10.04, 4}, {Side::ask, 10.06, 8},
          {Side::bid, 10.01, 16 + 256}, {Side::ask, 10.03, 32}, {Side::bid, 10.02, 64 + 128},
          {Side::ask, 10.02, 512}},
         1023},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_time(0);  // the feed clock never goes back within a session
        connect();
        for (const auto& step : c.steps) {
            play(step);
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Long enough after the last step for everything waiting to resolve.
        set_time(c.steps.back().ms + 2000);
        wait_ticks(1);
        const LiquidityTracker& tracker = state->liquidity;
        for (const auto& m : c.makers) {
            SCOPED_TRACE(std::string(m.mm) + " " + std::to_string(m.price) + " " +
                         std::string(liquidity_window_name(m.window)));
            EXPECT_EQ(tracker.maker_liquidity(m.side, m.price, m.mm, m.window), m.figures);
        }
        for (const auto& t : c.traded) {
            SCOPED_TRACE(std::to_string(t.price));
            EXPECT_EQ(tracker.traded(t.side, t.price, session), t.volume);
        }
        EXPECT_EQ(tracker.off_venue(session), c.off_venue);
        EXPECT_EQ(tracker.waiting_count(), 0u);
    }
}

// TWS names a venue one way in smart-depth rows and another in its prints;
// both reach the tracker, the book and the page as the venue's code.
TEST_F(LiquidityForwarding, TwsSpellingsOfOneVenueMatchEachOther) {
    struct Case {
        const char* name;
        const char* row_maker;   // as the depth row names it
        const char* print_venue;  // as the print names it
        const char* code;         // what the book and the tracker hold
        MakerLiquidity figures;
        std::int64_t off_venue;
        std::int64_t venue_volume;
    };
    const Case cases[] = {
        {"Nasdaq: NSDQ rows, NASDAQ prints", "NSDQ", "NASDAQ", "NSDQ", {1000, 300, 200}, 0, 300},
        {"Nasdaq: NSDQ rows, ISLAND prints", "NSDQ", "ISLAND", "NSDQ", {1000, 300, 200}, 0, 300},
        {"Cboe EDGX: DRCTEDGE in both, EDGX for the relay", "DRCTEDGE", "DRCTEDGE", "EDGX", {1000, 300, 200}, 0, 300},
        {"Cboe EDGX: relay rows, TWS prints", "EDGX", "DRCTEDGE", "EDGX", {1000, 300, 200}, 0, 300},
        {"an MPID that is no venue passes through and still matches itself", "GSCO", "GSCO", "GSCO",
         {1000, 300, 200}, 0, 300},
        {"names of two venues do not match", "NSDQ", "ARCA", "NSDQ", {1000, 0, 500}, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->liquidity_columns = true;
        set_time(0);
        connect();
        play(book_at(0, {bid(0, 10.00, 1000, c.row_maker), ask(0, 10.04, 500, "IEX")}));
        play(trade_at(1000, 10.00, 300, c.print_venue));
        play(book_at(1000, {bid(0, 10.00, 500, c.row_maker, DepthAction::update)}));
        set_time(3000);
        wait_ticks(2);
        const LiquidityTracker& tracker = state->liquidity;
        EXPECT_EQ(tracker.maker_liquidity(Side::bid, 10.00, c.code, session), c.figures);
        EXPECT_EQ(tracker.off_venue(session), c.off_venue);
        EXPECT_EQ(tracker.print_volume(), 300);
        EXPECT_EQ(tracker.venue_volume(), c.venue_volume);
        const auto depth = emitter.named(event::depth_update).back().json();
        EXPECT_EQ(depth.at("bids").at(0).at("exchanges").at(0).at(0).as_string(), c.code);
        const auto trade = emitter.named(event::trade_update).back().json();
        EXPECT_EQ(trade.at("exchange").as_string(), venue_code(c.print_venue)) << "the tape shows the code too";
        ASSERT_TRUE(run_until([&] { return liquidity_updates() > 0; }));
        EXPECT_EQ(last_liquidity_update().at("venue_volume").to_number<std::int64_t>(), c.venue_volume);
        run(stop_session(*app));
    }
}

TEST_F(LiquidityForwarding, UpdateFollowsTheDepthUpdateWithItsLevels) {
    state->liquidity_columns = true;
    connect();
    play(book_at(0, {bid(0, 10.00, 1000, "ARCA"), bid(1, 10.00, 200, "NSDQ"), ask(0, 10.04, 500, "EDGX")}));
    ASSERT_TRUE(run_until([&] { return liquidity_updates() == 1; }));
    const auto names = emitter.names();
    const auto sent = std::find(names.begin(), names.end(), event::liquidity_update);
    ASSERT_NE(sent, names.begin());
    EXPECT_EQ(*(sent - 1), event::depth_update) << "right after the depth update of the same tick";

    play(trade_at(1000, 10.00, 300, "ARCA"));
    play(book_at(1000, {bid(0, 10.00, 500, "ARCA", DepthAction::update)}));
    set_time(2000);
    const auto arca_pulled = [&] {
        return last_liquidity_update().at("bids").at(0).at("rows").at(0).at("pulled").to_number<int>();
    };
    ASSERT_TRUE(run_until([&] { return arca_pulled() == 200; }));
    EXPECT_EQ(emitter.named(event::liquidity_update).back().payload,
              R"({"window":"60s",)"
              R"("bids":[{"price":10,"traded":300,"rows":[{"mm":"ARCA","added":1000,"filled":300,"pulled":200},)"
              R"({"mm":"NSDQ","added":200,"filled":0,"pulled":0}]}],)"
              R"("asks":[{"price":10.04,"traded":0,"rows":[{"mm":"EDGX","added":500,"filled":0,"pulled":0}]}],)"
              R"("off_venue":0,"print_volume":300,"venue_volume":300})");
    const auto depth = emitter.named(event::depth_update).back().json();
    EXPECT_EQ(depth.at("bids").at(0).at("exchanges").at(0).at(0).as_string(), "ARCA")
        << "rows in the order of the level's exchanges";

    // Nothing changed: nothing more is sent.
    const auto sent_so_far = liquidity_updates();
    wait_ticks(3);
    EXPECT_EQ(liquidity_updates(), sent_so_far);

    // Another window: sent at the next tick.
    state->liquidity_window = session;
    ASSERT_TRUE(run_until([&] { return liquidity_updates() == sent_so_far + 1; }));
    EXPECT_EQ(last_liquidity_update().at("window").as_string(), "session");
}

// A grouped ladder: the depth update shows the buckets, the liquidity
// columns sum the figures of every exact price in a bucket per maker, and the
// statistics still sample the exact levels.
TEST_F(LiquidityForwarding, GroupedLevelsSumTheFiguresOfTheirPrices) {
    state->liquidity_columns = true;
    state->price_grouping = PriceGrouping::nickel;
    connect();
    play(book_at(0, {bid(0, 10.03, 1000, "ARCA"), bid(1, 10.01, 200, "NSDQ"), bid(2, 10.00, 300, "ARCA"),
                     bid(3, 9.99, 50, "IEX"), ask(0, 10.06, 500, "EDGX")}));
    play(trade_at(1000, 10.03, 400, "ARCA"));
    play(book_at(1000, {bid(0, 10.03, 600, "ARCA", DepthAction::update)}));
    set_time(2000);
    const auto arca_filled = [&] {
        return last_liquidity_update().at("bids").at(0).at("rows").at(0).at("filled").to_number<int>();
    };
    ASSERT_TRUE(run_until([&] { return liquidity_updates() > 0 && arca_filled() == 400; }));
    EXPECT_EQ(emitter.named(event::liquidity_update).back().payload,
              R"({"window":"60s",)"
              R"("bids":[{"price":10,"traded":400,"rows":[{"mm":"ARCA","added":1300,"filled":400,"pulled":0},)"
              R"({"mm":"NSDQ","added":200,"filled":0,"pulled":0}]},)"
              R"({"price":9.95,"traded":0,"rows":[{"mm":"IEX","added":50,"filled":0,"pulled":0}]}],)"
              R"("asks":[{"price":10.1,"traded":0,"rows":[{"mm":"EDGX","added":500,"filled":0,"pulled":0}]}],)"
              R"("off_venue":0,"print_volume":400,"venue_volume":400})");
    const auto depth = emitter.named(event::depth_update).back().json();
    EXPECT_NE(emitter.named(event::depth_update).back().payload.find(
                  R"("bids":[{"price":10,"total_size":1100,"exchanges":[["ARCA",900],["NSDQ",200]]},)"
                  R"({"price":9.95,"total_size":50,"exchanges":[["IEX",50]]}])"),
              std::string::npos)
        << emitter.named(event::depth_update).back().payload;
    EXPECT_EQ(depth.at("best_bid").to_number<double>(), 10.03);

    // The statistics of the same book with exact levels.
    AppState exact(state->executor, InitialState{.depth = state->depth});
    exact.book = state->book;
    const DepthUpdatePayload ungrouped = build_depth_update(exact);
    const DepthUpdatePayload grouped = build_depth_update(*state, Sampling::reuse);
    EXPECT_EQ(grouped.bids.size(), 2u);
    EXPECT_EQ(ungrouped.bids.size(), 4u);
    EXPECT_EQ(grouped.cum5, ungrouped.cum5);
    EXPECT_EQ(grouped.cum20, ungrouped.cum20);
    EXPECT_EQ(grouped.pressure, ungrouped.pressure);
}

TEST_F(LiquidityForwarding, HiddenColumnsSendNothingAndShowingThemSendsAtTheNextTick) {
    connect();
    play(book_at(0, opening_book()));
    ASSERT_TRUE(run_until([&] { return emitter.count(event::depth_update) == 1; }));
    wait_ticks(2);
    EXPECT_EQ(liquidity_updates(), 0u);

    state->liquidity_columns = true;
    ASSERT_TRUE(run_until([&] { return liquidity_updates() == 1; }));
    EXPECT_EQ(emitter.count(event::depth_update), 1u) << "the book did not change: sent for the levels shown";
    EXPECT_EQ(last_liquidity_update().at("bids").as_array().size(), 2u);

    state->liquidity_columns = false;
    play(book_at(100, {bid(0, 10.00, 400, "ARCA", DepthAction::update)}));
    ASSERT_TRUE(run_until([&] { return emitter.count(event::depth_update) == 2; }));
    wait_ticks(2);
    EXPECT_EQ(liquidity_updates(), 1u);

    // Shown again, the figures are sent again though they did not change
    // (the drop to 400 still waits for a trade).
    const auto before = emitter.named(event::liquidity_update).back().payload;
    state->liquidity_columns = true;
    ASSERT_TRUE(run_until([&] { return liquidity_updates() == 2; }));
    EXPECT_EQ(emitter.named(event::liquidity_update).back().payload, before);
}

// Depth and trades interleaved in one pass of the core's loop, as one socket
// read hands them over, through the real channels and forwarders: each
// print is classified against the book as it stood when the print arrived,
// not as the depth forwarder last left it (stale) nor with the depth that
// came after it already applied (too new). The first trade of the pass,
// alone, wakes the trade forwarder before any depth is applied, which is
// the order the forwarders would otherwise run in.
TEST_F(LiquidityForwarding, PrintsMeetTheBookAsItStoodWhenTheyArrived) {
    struct Sent {
        std::optional<DepthOperation> depth;
        std::optional<TradeRecord> trade;
    };
    auto d = [](DepthOperation op) { return Sent{op, {}}; };
    auto t = [](double price, std::int64_t size) { return Sent{{}, TradeRecord{"12:00:00", price, size, "FINRA"}}; };
    const Sent pass[] = {
        t(10.50, 1),  // against an empty book: no side
        d(bid(0, 10.00, 100, "ARCA")), d(ask(0, 10.10, 100, "EDGX")),
        t(10.10, 2),  // at the ask; with the next quotes, at the bid
        d(bid(0, 10.10, 100, "ARCA", DepthAction::update)), d(ask(0, 10.20, 100, "EDGX", DepthAction::update)),
        t(10.10, 4),  // at the bid; with the quotes before, at the ask
        d(bid(0, 9.90, 100, "ARCA", DepthAction::update)), d(ask(0, 10.00, 100, "EDGX", DepthAction::update)),
        t(10.00, 8),  // at the ask; with the quotes before, at the bid
    };
    connect();
    FeedHealth& health = *state->feed_health;
    for (const auto& s : pass) {
        if (s.depth) {
            DepthOperation op = *s.depth;
            ASSERT_EQ(senders().depth.try_send(op), TrySend::sent);
        } else {
            TradeRecord trade = *s.trade;
            ASSERT_EQ(senders().trade.try_send(trade), TrySend::sent);
        }
    }
    ASSERT_TRUE(run_until([&] { return health.depth_applied == 6 && health.other_applied == 4; }));
    const LiquidityTracker& tracker = state->liquidity;
    EXPECT_EQ(tracker.unsided_volume(), 1);
    EXPECT_EQ(tracker.traded(Side::ask, 10.10, session), 2);
    EXPECT_EQ(tracker.traded(Side::bid, 10.10, session), 4);
    EXPECT_EQ(tracker.traded(Side::ask, 10.00, session), 8);
    EXPECT_EQ(tracker.traded(Side::bid, 10.00, session), 0);
}

}  // namespace
}  // namespace ladderscope
