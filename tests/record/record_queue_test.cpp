// The queue between the core's thread and the recording's writer: full and
// empty are seen at once from either side, values come out in order around
// the ring, and between two threads nothing is lost, doubled or reordered.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "record/record_queue.hpp"

namespace ladderscope {
namespace {

TEST(RecordQueue, FullAndEmptyAreSeenAtOnceAndOrderHoldsAroundTheRing) {
    RecordQueue<int> queue(3);
    int out = 0;
    EXPECT_FALSE(queue.try_pop(out));
    std::vector<int> popped;
    int next = 0;
    // Several laps of the ring, filling it to the brim each time.
    for (int lap = 0; lap < 4; ++lap) {
        for (int i = 0; i < 3; ++i) {
            int v = next++;
            ASSERT_TRUE(queue.try_push(v));
        }
        int refused = 99;
        EXPECT_FALSE(queue.try_push(refused));
        EXPECT_EQ(refused, 99) << "a refused value stays with the caller";
        EXPECT_EQ(queue.size(), 3u);
        ASSERT_TRUE(queue.try_pop(out));
        popped.push_back(out);
        int v = next++;
        ASSERT_TRUE(queue.try_push(v)) << "one slot was freed";
        while (queue.try_pop(out)) popped.push_back(out);
        EXPECT_EQ(queue.size(), 0u);
    }
    std::vector<int> want(static_cast<std::size_t>(next));
    for (int i = 0; i < next; ++i) want[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(popped, want);
}

TEST(RecordQueue, TwoThreadsPassEveryValueOnceInOrder) {
    constexpr std::uint64_t kValues = 2'000'000;
    RecordQueue<std::uint64_t> queue(64);
    std::thread producer([&] {
        for (std::uint64_t v = 0; v < kValues;) {
            std::uint64_t value = v;
            if (queue.try_push(value)) ++v;
        }
    });
    std::uint64_t expected = 0;
    bool in_order = true;
    while (expected < kValues) {
        std::uint64_t v = 0;
        if (!queue.try_pop(v)) continue;
        if (v != expected) in_order = false;
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    std::uint64_t extra = 0;
    EXPECT_FALSE(queue.try_pop(extra));
}

}  // namespace
}  // namespace ladderscope
