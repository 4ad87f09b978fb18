#pragma once
// The soak client's output: one JSON object per line. "report" lines (every
// report interval, on standard output), "sample" lines (every second, in the
// trace), the link's events (in the trace) and the "final" line, which also
// holds the book.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "book/order_book.hpp"
#include "tools/soak_client/link_watch.hpp"
#include "tools/soak_client/process_figures.hpp"

namespace ladderscope::soak {

struct Figures {
    double seconds = 0.0;  // since the client started
    HealthCounts counts;
    std::optional<MemoryFigures> memory;
    double core_cpu_seconds = 0.0;
    std::uint64_t depth_updates = 0;  // "depth-update" events emitted to the (absent) page
};

// {"type":TYPE,"t":..,"link":..,"rss_kb":..,"pss_kb":..,"core_cpu_s":..,
//  "received":..,"depth_received":..,"applied":..,"depth_applied":..,"gaps":..,
//  "missed":..,"undecodable":..,"reconnects":..,"datagrams_dropped":..,
//  "depth_updates":..} and, with a book, "book":{"bids":[[price,size,[[venue,size],..]],..],"asks":[..]}
std::string figures_line(std::string_view type, const Figures& figures, const OrderBook* book = nullptr);

// {"type":"link"|"connection"|"flowing","t":..,"link":..,"silence_s":.., the counters}
std::string event_line(double seconds, const LinkEvent& event);

}  // namespace ladderscope::soak
