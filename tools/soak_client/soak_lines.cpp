/*
 * Turns soak figures and link events into JSON text, one object per call. Both line builders open
 * the object, write their own keys, and let a shared helper add the link state and counters, so
 * these read the same in either kind of line. Each call builds its own string and keeps nothing
 * afterwards. No newline is appended here.
 */
#include "tools/soak_client/soak_lines.hpp"

#include <chrono>

#include "base/json_writer.hpp"

namespace ladderscope::soak {
namespace {

constexpr std::size_t kWholeBook = 100'000;

// Writes keys only, so the caller must already have an object open and must close it.
void write_counts(JsonWriter& json, const HealthCounts& c) {
    json.key("link").value(feed_link_name(c.link));
    json.key("received").value(c.received);
    json.key("depth_received").value(c.depth_received);
    // Sum of both kinds: 40 depth and 2 other give "applied" 42, "depth_applied" 40.
    json.key("applied").value(c.depth_applied + c.other_applied);
    json.key("depth_applied").value(c.depth_applied);
    json.key("gaps").value(c.gaps);
    json.key("missed").value(c.missed);
    json.key("undecodable").value(c.undecodable);
    json.key("reconnects").value(c.reconnects);
    json.key("datagrams_dropped").value(c.datagrams_dropped);
}

void write_side(JsonWriter& json, const OrderBook& book, Side side) {
    json.begin_array();
    for (const auto& level : book.aggregate_side(side, kWholeBook)) {
        json.begin_array().value(level.price).value(level.total_size).begin_array();
        // Each venue is a pair inside the level's third element, so a level reads
        // [10.5,3,[["A",1],["B",2]]].
        for (const auto& [venue, size] : level.exchanges) json.begin_array().value(venue).value(size).end_array();
        json.end_array().end_array();
    }
    json.end_array();
}

}  // namespace

std::string figures_line(std::string_view type, const Figures& f, const OrderBook* book) {
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    json.key("type").value(type);
    json.key("t").value(f.seconds);
    json.key("rss_kb");
    // Without a memory reading both keys stay, with null, so it can't be mistaken for zero.
    if (f.memory) json.value(f.memory->rss_kb);
    else json.null();
    json.key("pss_kb");
    if (f.memory) json.value(f.memory->pss_kb);
    else json.null();
    json.key("core_cpu_s").value(f.core_cpu_seconds);
    write_counts(json, f.counts);
    json.key("depth_updates").value(f.depth_updates);
    if (book) {
        json.key("book").begin_object();
        json.key("bids");
        write_side(json, *book, Side::bid);
        json.key("asks");
        write_side(json, *book, Side::ask);
        json.end_object();
    }
    json.end_object();
    return out;
}

std::string event_line(double seconds, const LinkEvent& event) {
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    // Any kind other than the two tested is labelled "flowing", including one added later.
    const char* type = event.kind == LinkEventKind::link_changed ? "link"
                       : event.kind == LinkEventKind::connection ? "connection"
                                                                  : "flowing";
    json.key("type").value(type);
    json.key("t").value(seconds);
    // Converted to fractional seconds, so 1500 ms is written as 1.5.
    json.key("silence_s").value(std::chrono::duration<double>(event.silence).count());
    write_counts(json, event.counts);
    json.end_object();
    return out;
}

}  // namespace ladderscope::soak
