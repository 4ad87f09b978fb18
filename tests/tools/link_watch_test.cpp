// The soak client's reading of the health counters from poll to poll: link
// changes, the counts as they stood before each new connection, and the end
// of a silence.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "tools/soak_client/link_watch.hpp"

namespace ladderscope::soak {
namespace {

using namespace std::chrono_literals;
using Clock = LinkWatch::Clock;

HealthCounts counts(FeedLink link, std::uint64_t received, std::uint64_t reconnects = 0, std::uint64_t missed = 0) {
    HealthCounts c;
    c.link = link;
    c.received = received;
    c.reconnects = reconnects;
    c.missed = missed;
    return c;
}

std::vector<LinkEventKind> kinds(const std::vector<LinkEvent>& events) {
    std::vector<LinkEventKind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

TEST(LinkWatch, ANewConnectionCarriesTheCountsOfTheOneBefore) {
    const auto t0 = Clock::now();
    LinkWatch watch(t0);
    EXPECT_EQ(kinds(watch.poll(counts(FeedLink::connecting, 0), t0)), std::vector{LinkEventKind::link_changed});
    auto up = watch.poll(counts(FeedLink::up, 0), t0 + 10ms);
    ASSERT_EQ(kinds(up), (std::vector{LinkEventKind::link_changed, LinkEventKind::connection}));
    EXPECT_EQ(up[1].counts.received, 0u);

    watch.poll(counts(FeedLink::up, 500, 0, 3), t0 + 20ms);
    watch.poll(counts(FeedLink::reconnecting, 520, 1, 4), t0 + 30ms);
    // The new connection's first message came in the same poll as the link:
    // the split is at the poll before, when the old connection was done.
    auto again = watch.poll(counts(FeedLink::up, 521, 1, 4), t0 + 3s);
    ASSERT_EQ(kinds(again), (std::vector{LinkEventKind::link_changed, LinkEventKind::connection,
                                         LinkEventKind::flowing}));
    EXPECT_EQ(again[1].counts.received, 520u);
    EXPECT_EQ(again[1].counts.missed, 4u);
    EXPECT_EQ(again[1].counts.link, FeedLink::reconnecting);
}

TEST(LinkWatch, MessagesAfterASilenceAreFlowingAgain) {
    const auto t0 = Clock::now();
    LinkWatch watch(t0);
    watch.poll(counts(FeedLink::up, 0), t0);
    EXPECT_EQ(kinds(watch.poll(counts(FeedLink::up, 10), t0 + 100ms)), std::vector<LinkEventKind>{});
    EXPECT_EQ(kinds(watch.poll(counts(FeedLink::up, 20), t0 + 900ms)), std::vector<LinkEventKind>{});
    EXPECT_TRUE(watch.poll(counts(FeedLink::up, 20), t0 + 5s).empty());  // still quiet
    const auto back = watch.poll(counts(FeedLink::up, 21), t0 + 40s);
    ASSERT_EQ(kinds(back), std::vector{LinkEventKind::flowing});
    EXPECT_EQ(back[0].silence, 40s - 900ms);
}

TEST(LinkWatch, ALossAndReconnectBetweenTwoPollsIsStillANewConnection) {
    const auto t0 = Clock::now();
    LinkWatch watch(t0);
    watch.poll(counts(FeedLink::up, 100), t0);
    const auto events = watch.poll(counts(FeedLink::up, 100, 1), t0 + 10ms);
    ASSERT_EQ(kinds(events), std::vector{LinkEventKind::connection});
    EXPECT_EQ(events[0].counts.received, 100u);
}

}  // namespace
}  // namespace ladderscope::soak
