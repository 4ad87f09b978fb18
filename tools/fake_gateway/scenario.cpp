#include "tools/fake_gateway/scenario.hpp"

#include <charconv>
#include <sstream>

#include <fmt/format.h>

#include "tools/fake_gateway/server_messages.hpp"

namespace ladderscope::fake_gateway {
namespace {

template <class T>
bool parse_number(const std::string& text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_target(const std::string& word, ScriptTarget& out) {
    if (word == "connection") out = ScriptTarget::connection;
    else if (word == "depth") out = ScriptTarget::depth;
    else if (word == "trades") out = ScriptTarget::trades;
    else if (word == "market_data") out = ScriptTarget::market_data;
    else return false;
    return true;
}

// The rest of the line after the words read so far, without its first blank.
std::string rest_of(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
}

Expected<TimedReply> parse_line(const std::string& line) {
    std::istringstream in(line);
    std::string at_text, target_text, kind, number_text;
    in >> at_text >> target_text >> kind >> number_text;
    TimedReply reply;
    long long at = 0;
    if (!parse_number(at_text, at) || at < 0) return make_error("the time is not a whole number of milliseconds");
    reply.at = std::chrono::milliseconds(at);
    if (!parse_target(target_text, reply.target)) {
        return make_error("the target is not connection, depth, trades or market_data");
    }
    int number = 0;
    if (!parse_number(number_text, number)) return make_error("the code or tick type is not a whole number");
    const std::string rest = rest_of(in);
    if (kind == "notice") {
        reply.frame = [number, rest](std::int32_t req, int version) { return error_message(req, number, rest, version); };
        return reply;
    }
    if (kind == "string") {
        reply.frame = [number, rest](std::int32_t req, int) { return tick_string(req, number, rest); };
        return reply;
    }
    double value = 0.0;
    if (kind == "size") {
        // Sizes go out as the text given, so that a scenario can send one
        // that is out of range or not a number at all.
        reply.frame = [number, rest](std::int32_t req, int) { return tick_size(req, number, rest); };
        return reply;
    }
    if (!parse_number(rest, value)) return make_error("the value is not a number");
    if (kind == "generic") {
        reply.frame = [number, value](std::int32_t req, int) { return tick_generic(req, number, value); };
        return reply;
    }
    if (kind == "price") {
        reply.frame = [number, value](std::int32_t req, int) { return tick_price(req, number, value); };
        return reply;
    }
    return make_error("the message is not notice, generic, price, size or string");
}

}  // namespace

Expected<std::vector<TimedReply>> parse_scenario(std::string_view text) {
    std::vector<TimedReply> out;
    std::istringstream in{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        auto reply = parse_line(line.substr(first));
        if (!reply) return make_error(fmt::format("line {}: {}", number, reply.error()));
        out.push_back(std::move(*reply));
    }
    return out;
}

}  // namespace ladderscope::fake_gateway
