/*
 * Checks text crossing the bridge between page and core. A message passes through size, JSON,
 * object and name checks in turn, and the first failure returns a fixed error text. Command and
 * event names share one rule and differ only in the separator allowed.
 */
#include "app/window/bridge_message.hpp"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace ladderscope::window {
namespace {

constexpr std::size_t max_name_length = 64;

// Explicit ASCII ranges keep the answer independent of the locale and refuse every byte of a
// multi-byte UTF-8 character.
bool is_name_char(char c, char separator) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == separator;
}

bool is_name(std::string_view name, char separator) {
    return !name.empty() && name.size() <= max_name_length &&
           std::all_of(name.begin(), name.end(), [separator](char c) { return is_name_char(c, separator); });
}

}  // namespace

Expected<BridgeCommand> parse_bridge_message(std::string_view text) {
    // Comes before parsing so that an oversized text costs no parse; exactly 65536 bytes still
    // passes.
    if (text.size() > max_bridge_message_bytes) return make_error("bridge message too large");
    boost::system::error_code ec;
    boost::json::value message = boost::json::parse(text, ec);
    if (ec) return make_error("bridge message is not valid JSON");
    const auto* object = message.if_object();
    if (!object) return make_error("bridge message is not an object");

    const auto* cmd = object->if_contains("cmd");
    if (!cmd || !cmd->is_string()) return make_error("bridge message has no command name");
    std::string_view name(cmd->get_string());
    if (!is_name(name, '_')) return make_error("bridge message has an invalid command name");

    // `name` views into `message`, so it is copied before that goes away.
    BridgeCommand out{std::string(name), "null"};
    if (const auto* args = object->if_contains("args")) out.args_json = boost::json::serialize(*args);
    return out;
}

bool is_valid_event_name(std::string_view name) { return is_name(name, '-'); }

}  // namespace ladderscope::window
