/*
 * Reads the process's memory from procfs and the calling thread's CPU time from getrusage. The
 * memory path runs from the whole file text through one label search per figure to a pair that
 * exists only if both were found. No state is kept between calls.
 */
#include "tools/soak_client/process_figures.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

namespace ladderscope::soak {
namespace {

// The number of kB after `label` at the start of a line, e.g. "Rss:    1234 kB".
std::optional<std::uint64_t> field_kb(std::string_view text, std::string_view label) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack a newline: find then gives npos, and min cuts it to the text's
        // end.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // The colon in the label keeps "Pss:" from matching a line such as "Pss_Anon:".
        if (line.substr(0, label.size()) == label) {
            std::string_view rest = line.substr(label.size());
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            std::uint64_t value = 0;
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MemoryFigures> parse_smaps_rollup(std::string_view text) {
    const auto rss = field_kb(text, "Rss:");
    const auto pss = field_kb(text, "Pss:");
    if (!rss || !pss) return std::nullopt;
    return MemoryFigures{*rss, *pss};
}

std::optional<MemoryFigures> read_memory() {
    std::ifstream in("/proc/self/smaps_rollup");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse_smaps_rollup(text.str());
}

double thread_cpu_seconds() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0.0;
    // Microseconds may sum past a second: 1.7 s user plus 0.6 s system gives 1 + 1.3 = 2.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace ladderscope::soak
