#pragma once
// What the process costs, read from the kernel: resident and proportional
// memory (/proc/self/smaps_rollup) and the CPU time of the calling thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ladderscope::soak {

struct MemoryFigures {
    std::uint64_t rss_kb = 0;
    std::uint64_t pss_kb = 0;
};

// The "Rss:" and "Pss:" lines of an smaps_rollup text; nothing when either
// is missing.
std::optional<MemoryFigures> parse_smaps_rollup(std::string_view text);

// This process's figures now; nothing when the kernel does not tell.
std::optional<MemoryFigures> read_memory();

// User and system CPU seconds of the calling thread so far.
double thread_cpu_seconds();

}  // namespace ladderscope::soak
