// The tracker on its own, fed by a real book: the windows, the netting of a
// batch, the order in which waiting removals and trades are matched and
// resolved, off-venue trades, the restart after a reconnect, bad input and
// what stays held over a long day. The scripted sequences through the real
// forwarders are in tests/session/liquidity_forwarding_test.cpp.
#include "book/liquidity_tracker.hpp"

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
using Clock = LiquidityTracker::Clock;
constexpr auto session = LiquidityWindow::session;

const Clock::time_point t0 = Clock::time_point{} + 1h;  // on a whole second
Clock::time_point at(std::int64_t ms) { return t0 + std::chrono::milliseconds(ms); }

DepthOperation row(std::int32_t position, Side side, double price, std::int64_t size, std::string maker,
                   DepthAction action = DepthAction::insert) {
    return DepthOperation{std::move(maker), price, size, position, side, action};
}
DepthOperation removal(std::int32_t position, Side side) {
    return DepthOperation{"", 0.0, 0, position, side, DepthAction::remove};
}

// A book and its tracker, fed as the forwarders feed them: a batch of depth
// records then a settle, and trades against the book's quotes.
struct Market {
    void depth(std::int64_t ms, std::initializer_list<DepthOperation> ops) {
        for (const auto& op : ops) tracker.note_change(book.apply_operation(op));
        tracker.settle(at(ms));
    }
    void trade(std::int64_t ms, double price, std::int64_t size, std::string_view exchange) {
        tracker.note_trade(price, size, exchange, book.best_bid(), book.best_ask(), at(ms));
    }
    MakerLiquidity maker(Side side, double price, std::string_view mm, LiquidityWindow window = session) const {
        return tracker.maker_liquidity(side, price, mm, window);
    }

    OrderBook book;
    LiquidityTracker tracker;
};

MakerLiquidity figures(std::int64_t added, std::int64_t filled, std::int64_t pulled) {
    return MakerLiquidity{added, filled, pulled};
}

TEST(LiquidityTracker, WindowsLetFiguresGoAsTheyAge) {
    Market m;
    m.depth(500, {row(0, Side::bid, 10.00, 1000, "ARCA")});
    m.depth(600, {row(0, Side::ask, 10.04, 100, "NSDQ")});
    m.trade(700, 10.04, 100, "NSDQ");
    struct Case {
        std::int64_t ms;
        std::int64_t ten;
        std::int64_t sixty;
    };
    // Whole seconds: the 10 s window is the current second and the nine
    // before it, so the figures of second 0 go at 10.000 s.
    const Case cases[] = {{900, 1000, 1000}, {9999, 1000, 1000}, {10000, 0, 1000}, {59999, 0, 1000}, {60000, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        m.tracker.advance(at(c.ms));
        EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA", LiquidityWindow::ten_seconds).added, c.ten);
        EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA", LiquidityWindow::sixty_seconds).added, c.sixty);
        EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA").added, 1000);
        EXPECT_EQ(m.tracker.traded(Side::ask, 10.04, LiquidityWindow::ten_seconds), c.ten / 10);
        EXPECT_EQ(m.tracker.traded(Side::ask, 10.04, LiquidityWindow::sixty_seconds), c.sixty / 10);
        EXPECT_EQ(m.tracker.traded(Side::ask, 10.04, session), 100);
    }
}

TEST(LiquidityTracker, RowsThatOnlyChangePositionCountForNothing) {
    Market m;
    m.depth(0, {row(0, Side::bid, 10.00, 500, "ARCA"), row(1, Side::bid, 10.00, 300, "NSDQ"),
                row(2, Side::bid, 9.99, 200, "EDGX")});
    // The same rows shuffled down one position, then the same again as a
    // snapshot would send them.
    m.depth(100, {row(0, Side::bid, 9.99, 200, "EDGX"), row(1, Side::bid, 10.00, 500, "ARCA"),
                  row(2, Side::bid, 10.00, 300, "NSDQ")});
    m.depth(200, {row(0, Side::bid, 9.99, 200, "EDGX"), row(1, Side::bid, 10.00, 500, "ARCA"),
                  row(2, Side::bid, 10.00, 300, "NSDQ")});
    m.tracker.advance(at(5000));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), figures(500, 0, 0));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "NSDQ"), figures(300, 0, 0));
    EXPECT_EQ(m.maker(Side::bid, 9.99, "EDGX"), figures(200, 0, 0));
    EXPECT_EQ(m.tracker.waiting_count(), 0u);
}

TEST(LiquidityTracker, AnAddTakesBackARemovalStillWaiting) {
    struct Case {
        const char* name;
        std::int64_t size;  // inserted again at another position
        std::int64_t ms;
        MakerLiquidity expected;
    };
    const Case cases[] = {
        {"the same size: nothing happened", 1000, 200, figures(1000, 0, 0)},
        {"more: only the rest is added", 1200, 200, figures(1200, 0, 0)},
        {"less: the rest is pulled", 600, 200, figures(1000, 0, 400)},
        {"after the removal was pulled: new size", 1000, 400, figures(2000, 0, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Market m;
        m.depth(0, {row(0, Side::bid, 10.00, 1000, "ARCA")});
        m.depth(100, {removal(0, Side::bid)});
        m.depth(c.ms, {row(3, Side::bid, 10.00, c.size, "ARCA")});
        m.tracker.advance(at(2000));
        EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), c.expected);
    }
}

// Waiting sizes are matched oldest first: what is left unmatched belongs to
// the newest removal and is pulled only when that one runs out.
TEST(LiquidityTracker, MatchesTakeTheOldestRemovalFirst) {
    Market m;
    m.depth(0, {row(0, Side::bid, 10.00, 1000, "ARCA"), row(0, Side::ask, 10.02, 100, "NSDQ")});
    m.depth(1000, {row(0, Side::bid, 10.00, 800, "ARCA", DepthAction::update)});  // 200 until 1250
    m.depth(1100, {row(0, Side::bid, 10.00, 500, "ARCA", DepthAction::update)});  // 300 until 1350
    m.trade(1150, 10.00, 250, "ARCA");
    m.tracker.advance(at(1300));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), figures(1000, 250, 0)) << "the first removal was all matched";
    m.tracker.advance(at(1400));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), figures(1000, 250, 250));

    // A removal that ran out before the trade came is pulled whole.
    m.depth(2000, {row(0, Side::bid, 10.00, 300, "ARCA", DepthAction::update)});
    m.depth(2200, {row(0, Side::bid, 10.00, 100, "ARCA", DepthAction::update)});
    m.trade(2300, 10.00, 200, "ARCA");
    m.tracker.advance(at(3000));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), figures(1000, 450, 450));
}

TEST(LiquidityTracker, ATradeWaitsForItsRemoval) {
    struct Case {
        const char* name;
        std::int64_t removal_ms;
        MakerLiquidity expected;
        std::int64_t off_venue;
    };
    const Case cases[] = {
        {"removal 200 ms later", 200, figures(1000, 300, 200), 0},
        {"removal just within the tolerance", 250, figures(1000, 300, 200), 0},
        {"removal after the tolerance", 300, figures(1000, 0, 500), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Market m;
        m.depth(-1000, {row(0, Side::bid, 10.00, 1000, "ARCA"), row(0, Side::ask, 10.02, 100, "NSDQ")});
        m.trade(0, 10.00, 300, "ARCA");
        m.depth(c.removal_ms, {row(0, Side::bid, 10.00, 500, "ARCA", DepthAction::update)});
        m.tracker.advance(at(2000));
        EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), c.expected);
        EXPECT_EQ(m.tracker.traded(Side::bid, 10.00, session), 300);
        EXPECT_EQ(m.tracker.off_venue(session), c.off_venue);
        EXPECT_EQ(m.tracker.waiting_count(), 0u);
    }
}

TEST(LiquidityTracker, OffVenueTradesFillNothing) {
    struct Case {
        const char* name;
        double price;
        const char* exchange;
        std::int64_t off_venue;
    };
    const Case cases[] = {
        {"an exchange that never showed a row", 10.00, "FINRA", 300},
        {"an exchange with rows at other prices only", 10.00, "NSDQ", 300},
        {"the exchange's row at this price", 10.00, "ARCA", 0},
        // The book is crossed and the tick test calls the trade a sale into
        // the bid; the exchange's row is on the ask at that price.
        {"the exchange's row on the other side", 10.04, "EDGX", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Market m;
        m.depth(0, {row(0, Side::bid, 10.00, 1000, "ARCA"), row(1, Side::bid, 10.05, 100, "IEX"),
                    row(0, Side::ask, 10.02, 100, "NSDQ"), row(1, Side::ask, 10.04, 400, "EDGX")});
        m.trade(50, 10.05, 100, "IEX");
        m.trade(100, c.price, 300, c.exchange);
        m.tracker.advance(at(2000));
        EXPECT_EQ(m.tracker.off_venue(session), c.off_venue);
        EXPECT_EQ(m.tracker.off_venue(LiquidityWindow::ten_seconds), c.off_venue);
    }

    // A removal at the trade's price on the other side is filled too.
    Market m;
    m.depth(0, {row(1, Side::bid, 10.05, 100, "IEX"), row(1, Side::ask, 10.04, 400, "EDGX")});
    m.trade(50, 10.05, 100, "IEX");
    m.trade(100, 10.04, 300, "EDGX");
    EXPECT_EQ(m.tracker.traded(Side::bid, 10.04, session), 300);
    m.depth(150, {row(1, Side::ask, 10.04, 100, "EDGX", DepthAction::update)});
    m.tracker.advance(at(2000));
    EXPECT_EQ(m.maker(Side::ask, 10.04, "EDGX"), figures(400, 300, 0));
}

TEST(LiquidityTracker, ARestartEmptiesTheWindowsAndWhatWaits) {
    Market m;
    m.depth(0, {row(0, Side::bid, 10.00, 1000, "ARCA"), row(0, Side::ask, 10.02, 100, "NSDQ")});
    m.trade(900, 10.02, 100, "IEX");
    m.depth(1000, {row(0, Side::bid, 10.00, 500, "ARCA", DepthAction::update)});
    const auto before = m.tracker.revision();
    m.tracker.restart_windows();
    EXPECT_NE(m.tracker.revision(), before);
    EXPECT_EQ(m.tracker.waiting_count(), 0u);
    m.trade(1100, 10.00, 500, "ARCA");  // the removal no longer waits for it
    m.tracker.advance(at(3000));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA", LiquidityWindow::sixty_seconds), figures(0, 0, 0));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), figures(1000, 0, 0)) << "session totals stay";
    EXPECT_EQ(m.tracker.off_venue(LiquidityWindow::sixty_seconds), 0);
    EXPECT_EQ(m.tracker.off_venue(session), 100);
    EXPECT_EQ(m.tracker.traded(Side::bid, 10.00, LiquidityWindow::sixty_seconds), 500);

    // The sizes the book holds stay known: a later removal counts as usual.
    m.depth(4000, {removal(0, Side::bid)});
    m.tracker.advance(at(5000));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA", LiquidityWindow::sixty_seconds), figures(0, 0, 500));
}

TEST(LiquidityTracker, TradesWithoutABookHaveNoSide) {
    Market m;
    m.trade(0, 10.00, 300, "ARCA");
    EXPECT_EQ(m.tracker.unsided_volume(), 300);
    EXPECT_EQ(m.tracker.traded(Side::bid, 10.00, session), 0);
    EXPECT_EQ(m.tracker.traded(Side::ask, 10.00, session), 0);
    EXPECT_EQ(m.tracker.off_venue(session), 300);
}

TEST(LiquidityTracker, BadInputLeavesSaneFigures) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    Market m;
    // The book refuses such rows (book/sound_figures.hpp), so its changes are
    // made by hand: the tracker stays sane even when handed them.
    auto change = [&](Side side, std::optional<RowView> before, std::optional<RowView> after) {
        m.tracker.note_change(RowChange{side, before, after});
    };
    const RowView huge{"ARCA", 10.00, most};
    const RowView negative{"ARCA", 10.00, -50};
    change(Side::bid, std::nullopt, huge);
    change(Side::bid, std::nullopt, huge);
    change(Side::bid, std::nullopt, negative);
    change(Side::bid, std::nullopt, RowView{"ARCA", std::nan(""), 100});
    change(Side::bid, std::nullopt, RowView{"", 1e300, 100});
    change(Side::ask, std::nullopt, RowView{"NSDQ", -1e300, 100});
    m.tracker.settle(at(0));
    auto trade = [&](std::int64_t ms, double price, std::int64_t size) {
        m.tracker.note_trade(price, size, "ARCA", 1e300, -1e300, at(ms));
    };
    trade(10, std::nan(""), 100);
    trade(20, 10.00, 0);
    trade(30, 10.00, -5);
    trade(40, 10.00, most);
    trade(50, 10.00, most);
    change(Side::bid, huge, std::nullopt);
    change(Side::bid, huge, std::nullopt);
    change(Side::bid, negative, std::nullopt);
    m.tracker.settle(at(-10'000));  // time going back
    m.tracker.advance(at(100'000));
    const MakerLiquidity arca = m.maker(Side::bid, 10.00, "ARCA");
    EXPECT_EQ(arca.added, most);
    EXPECT_GE(arca.filled, 0);
    EXPECT_GE(arca.pulled, 0);
    // The book's quotes are absurd (1e300 x -1e300): the tick test decides.
    EXPECT_EQ(m.tracker.traded(Side::ask, 10.00, session), most);
    EXPECT_EQ(m.tracker.traded(Side::ask, 10.00, LiquidityWindow::sixty_seconds), 0);
    EXPECT_EQ(m.tracker.waiting_count(), 0u);
}

TEST(LiquidityTracker, AnEarlierTimeCountsAsTheLatestSeen) {
    Market m;
    m.depth(0, {row(0, Side::bid, 10.00, 1000, "ARCA"), row(0, Side::ask, 10.02, 100, "NSDQ")});
    m.tracker.advance(at(5000));
    m.depth(1000, {row(0, Side::bid, 10.00, 500, "ARCA", DepthAction::update)});  // taken as 5000
    m.trade(5200, 10.00, 300, "ARCA");
    m.tracker.advance(at(6000));
    EXPECT_EQ(m.maker(Side::bid, 10.00, "ARCA"), figures(1000, 300, 200));
}

// Over a long day what is held depends on the prices and makers seen, not on
// the hours: the queues empty out, and keys left with no figures go.
TEST(LiquidityTracker, WhatIsHeldStaysBoundedOverALongDay) {
    Market m;
    const char* const makers[] = {"ARCA", "NSDQ", "EDGX"};
    std::size_t peak = 0;
    for (std::int64_t second = 0; second < 6 * 3600; ++second) {
        const std::int64_t ms = second * 1000;
        const double price = 10.00 + 0.01 * static_cast<double>(second % 20);
        const auto* maker = makers[second % 3];
        m.depth(ms, {row(0, Side::bid, price, 100 + second % 7, maker)});
        m.trade(ms + 100, price, 50, maker);
        m.depth(ms + 200, {removal(0, Side::bid)});
        peak = std::max(peak, m.tracker.cell_count());
    }
    // 20 prices x 3 makers, the 20 levels' traded volume and off-venue.
    EXPECT_LE(peak, 20u * 3 + 20 + 1);
    m.tracker.advance(at(6 * 3600 * 1000 + 1000));
    EXPECT_EQ(m.tracker.waiting_count(), 0u);

    // A row that comes and goes within one batch leaves nothing behind.
    Market quiet;
    const auto held = quiet.tracker.cell_count();
    quiet.depth(0, {row(0, Side::bid, 10.00, 100, "ARCA"), removal(0, Side::bid)});
    EXPECT_EQ(quiet.tracker.cell_count(), held);
    EXPECT_EQ(quiet.tracker.revision(), 0u);
}

}  // namespace
}  // namespace ladderscope
