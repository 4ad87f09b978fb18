// The demo's synthetic market: trades that fill the rows resting at the best
// price, cancels that pull rows, an uncrossed book, and the same market for
// the same seed.
#include "tools/relay_sim/synthetic_market.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

namespace sim = relay_sim;

// One resting row of the book as the test rebuilds it from messages, to compare with what the
// market sends next.
struct Row {
    std::string venue;
    double price = 0.0;
    std::int64_t size = 0;
};
using Rows = std::map<std::pair<std::string, std::int32_t>, Row>;  // by side text and position

// Operation 2 or a size of zero removes the row. Anything else replaces the whole row, so an
// insert and an update are handled alike. Other positions are not shifted.
void apply(Rows& rows, const l2::Depth& d) {
    const auto key = std::make_pair(d.side, d.position);
    if (d.operation == 2 || d.size == 0) {
        rows.erase(key);
    } else {
        rows[key] = Row{d.exchange, d.price, d.size};
    }
}

// Scans the whole side because the map is ordered by position, not by price. The highest bid or
// the lowest ask wins, and an empty side gives nullopt.
std::optional<double> best(const Rows& rows, const std::string& side) {
    std::optional<double> out;
    for (const auto& [key, row] : rows) {
        if (key.first != side) continue;
        if (!out || (side == "bid" ? row.price > *out : row.price < *out)) out = row.price;
    }
    return out;
}

TEST(SyntheticMarket, TradesFillRestingRowsAndCancelsPullThem) {
    sim::MarketOptions options;
    sim::SyntheticMarket market("ABC", options, 7);
    Rows rows;
    const l2::Snapshot snapshot = market.snapshot();
    for (const auto* side : {&snapshot.bids, &snapshot.asks}) {
        // The snapshot is the starting point: the later messages change single rows, so without it
        // a fill would find no row to compare with.
        for (const auto& e : *side) rows[{e.side, e.position}] = Row{e.exchange, e.price, e.size};
    }

    int fills = 0;
    int off_exchange = 0;
    int pulls = 0;
    std::vector<L2Message> out;
    for (int step = 0; step < 20000; ++step) {
        // Emptied before each step so that the indexes below run over this step's messages only.
        out.clear();
        market.step(out);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (const auto* trade = std::get_if<l2::Trade>(&out[i])) {
                // These trades are printed away from the book, so no row change is expected to
                // follow and the book copy stays as it is.
                if (trade->exchange == "FINRA") {
                    ++off_exchange;
                    continue;
                }
                // The next message is the filled row, on the trade's venue at
                // the trade's price, the best of its side, smaller by the trade.
                ASSERT_LT(i + 1, out.size());
                const auto* fill = std::get_if<l2::Depth>(&out[i + 1]);
                ASSERT_TRUE(fill) << step;
                const auto before = rows.find({fill->side, fill->position});
                ASSERT_NE(before, rows.end()) << step;
                EXPECT_EQ(before->second.venue, trade->exchange);
                EXPECT_EQ(before->second.price, trade->price);
                // The checks run against the book before the fill is applied; afterwards the best
                // price may have moved. A row of 500 hit by a trade of 200 must come back with
                // operation 1 and size 300, while a trade of 500 must remove it with operation 2.
                EXPECT_EQ(best(rows, fill->side), trade->price);
                ASSERT_GE(before->second.size, trade->size);
                if (before->second.size == trade->size) {
                    EXPECT_EQ(fill->operation, 2);
                } else {
                    EXPECT_EQ(fill->operation, 1);
                    EXPECT_EQ(fill->size, before->second.size - trade->size);
                    EXPECT_EQ(fill->price, trade->price);
                }
                apply(rows, *fill);
                // Steps over the fill, which would otherwise be seen again as a depth message and
                // counted as a pull.
                ++i;
                ++fills;
                continue;
            }
            if (const auto* d = std::get_if<l2::Depth>(&out[i])) {
                const auto before = rows.find({d->side, d->position});
                const bool gone = d->operation == 2;
                // A smaller size counts as a pull only at an unchanged price, since a new price at
                // the same position means the row was replaced.
                const bool smaller = before != rows.end() && d->price == before->second.price &&
                                     d->size < before->second.size;
                if (before != rows.end() && (gone || smaller)) ++pulls;
                apply(rows, *d);
            }
        }
        // The book is checked once per step, not after each message. The comparison is strict, so
        // a locked book with equal prices fails too, and a side that is empty is skipped.
        const auto bid = best(rows, "bid");
        const auto ask = best(rows, "ask");
        if (bid && ask) {
            ASSERT_LT(*bid, *ask) << step;
        }
    }
    // Without these floors the test could pass on a market that never trades or cancels, because
    // the checks above would not run.
    EXPECT_GT(fills, 200);
    EXPECT_GT(off_exchange, 20);
    EXPECT_GT(pulls, 200);
}

TEST(SyntheticMarket, TheSameSeedGivesTheSameMarket) {
    const auto run = [](std::uint64_t seed) {
        sim::SyntheticMarket market("ABC", sim::MarketOptions{}, seed);
        std::vector<L2Message> out;
        for (int step = 0; step < 3000; ++step) market.step(out);
        for (auto& message : out) {
            // Trade times come from the real clock and differ between runs, so they are cleared
            // before the messages are compared.
            if (auto* trade = std::get_if<l2::Trade>(&message)) trade->time.clear();  // the wall clock's text
        }
        return out;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}

}  // namespace
}  // namespace ladderscope
