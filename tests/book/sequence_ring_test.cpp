#include "book/sequence_ring.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

// Elements keep their numbers and their order while the ring wraps around
// and grows underneath them.
TEST(SequenceRing, NumbersHoldThroughWrapAndGrowth) {
    SequenceRing<std::uint64_t> ring;
    std::uint64_t next_out = 0;
    for (std::uint64_t n = 0; n < 5000; ++n) {
        ASSERT_EQ(ring.push(n * 3), n);
        // Pop one for every three pushed: the ring wraps and grows.
        if (n % 3 == 2) {
            ASSERT_EQ(ring.front(), next_out * 3);
            ring.pop_front();
            ++next_out;
        }
    }
    EXPECT_EQ(ring.front_number(), next_out);
    EXPECT_EQ(ring.end_number(), 5000u);
    EXPECT_EQ(ring.size(), 5000u - next_out);
    for (std::uint64_t n = next_out; n < 5000; ++n) ASSERT_EQ(ring.at(n), n * 3);
    EXPECT_FALSE(ring.holds(next_out - 1));
    EXPECT_TRUE(ring.holds(4999));

    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.push(7), 5000u) << "numbering goes on after a clear";
}

}  // namespace
}  // namespace ladderscope
