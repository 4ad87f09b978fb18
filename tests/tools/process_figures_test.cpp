// The soak client's memory and CPU figures: the lines of smaps_rollup it
// takes, and this very process's figures.
#include <gtest/gtest.h>

#include "tools/soak_client/process_figures.hpp"

namespace ladderscope::soak {
namespace {

TEST(ProcessFigures, TakesRssAndPssFromSmapsRollup) {
    constexpr const char* text =
        "55d0c8a1e000-7ffd6a5f7000 ---p 00000000 00:00 0                          [rollup]\n"
        "Rss:               14800 kB\n"
        "Pss:                9184 kB\n"
        "Pss_Dirty:          5120 kB\n"
        "Pss_Anon:           4000 kB\n"
        "Shared_Clean:       6000 kB\n";
    const auto figures = parse_smaps_rollup(text);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->rss_kb, 14800u);
    EXPECT_EQ(figures->pss_kb, 9184u);
}

TEST(ProcessFigures, NothingWhenALineIsMissingOrBroken) {
    EXPECT_FALSE(parse_smaps_rollup(""));
    EXPECT_FALSE(parse_smaps_rollup("Rss: 12 kB\n"));
    EXPECT_FALSE(parse_smaps_rollup("Rss: 12 kB\nPss: lots kB\n"));
    EXPECT_FALSE(parse_smaps_rollup("Pss_Anon: 3 kB\nRss: 12 kB\n"));  // no Pss line of its own
}

TEST(ProcessFigures, ThisProcessHasMemoryAndCpuTime) {
    const auto figures = read_memory();
    ASSERT_TRUE(figures);
    EXPECT_GT(figures->rss_kb, 0u);
    EXPECT_GT(figures->pss_kb, 0u);
    EXPECT_LE(figures->pss_kb, figures->rss_kb);
    volatile double sink = 0;
    for (int i = 0; i < 2'000'000; ++i) sink = sink + i * 0.5;
    EXPECT_GE(thread_cpu_seconds(), 0.0);
}

}  // namespace
}  // namespace ladderscope::soak
