#include "tools/impair_relay/path_counts.hpp"

#include "base/json_writer.hpp"

namespace ladderscope::impair {
namespace {

void write_direction(JsonWriter& json, const DirectionCounts& d) {
    json.begin_object();
    json.key("packets").value(d.packets);
    json.key("bytes").value(d.bytes);
    json.key("dropped").value(d.dropped);
    json.key("held_back").value(d.held_back);
    json.key("forwarded").value(d.forwarded);
    json.key("send_errors").value(d.send_errors);
    json.key("overflow").value(d.overflow);
    json.end_object();
}

}  // namespace

std::string counts_json(const PathCounts& counts, std::string_view mode, std::string_view state,
                        std::string_view impairment) {
    std::string out;
    JsonWriter json(out);
    json.begin_object();
    json.key("mode").value(mode);
    json.key("state").value(state);
    json.key("impairment").value(impairment);
    json.key("sessions").value(counts.sessions);
    json.key("connect_failures").value(counts.connect_failures);
    json.key("to_server");
    write_direction(json, counts.to_server);
    json.key("to_client");
    write_direction(json, counts.to_client);
    json.end_object();
    return out;
}

}  // namespace ladderscope::impair
