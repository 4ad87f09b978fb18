/*
 * Builds the relay's outgoing JSON messages as strings and tests its replies by substring, without
 * parsing them. The line variants wrap the same message text and add the ending line feed, so both
 * forms stay in step.
 */
#include "relay/control_messages.hpp"

#include "base/json_writer.hpp"

namespace ladderscope {
namespace {

// {"action":"<action>","<key>":"<escaped value>"} — built by hand so that the
// members keep their order and no whitespace slips in.
std::string action_with(std::string_view action, std::string_view key, std::string_view value) {
    std::string out;
    // The fixed punctuation takes 19 bytes, leaving 13 of the 32 for escapes and a line feed
    // before the string must grow.
    out.reserve(32 + action.size() + key.size() + value.size());
    out += R"({"action":")";
    out += action;
    out += R"(",")";
    out += key;
    out += R"(":")";
    // Only the value is escaped; action and key must be plain text that needs none.
    append_json_escaped(out, value);
    out += R"("})";
    return out;
}

std::string line(std::string message) {
    message += '\n';
    return message;
}

}  // namespace

std::string ws_subscribe_message(std::string_view symbol) { return action_with("subscribe", "symbol", symbol); }

std::string ws_subscribe_luld_message(std::string_view symbol) {
    return action_with("subscribe_luld", "symbol", symbol);
}

std::string ws_pong_message() { return R"({"action":"pong"})"; }

std::string auth_line(std::string_view api_key) { return line(action_with("auth", "api_key", api_key)); }

std::string subscribe_line(std::string_view symbol) { return line(ws_subscribe_message(symbol)); }

std::string subscribe_luld_line(std::string_view symbol) { return line(ws_subscribe_luld_message(symbol)); }

std::string service_line(std::string_view service) {
    std::string out = R"({"service":")";
    append_json_escaped(out, service);
    out += R"("})";
    return line(std::move(out));
}

bool is_ok_reply(std::string_view line) { return line.find(R"("ok")") != std::string_view::npos; }

// The opening quote matters: "disconnected" does not match, since its "connected" follows an s,
// not a quote.
bool is_connected_reply(std::string_view line) { return line.find(R"("connected")") != std::string_view::npos; }

}  // namespace ladderscope
