#include "relay/read_line.hpp"

#include "base/utf8.hpp"

namespace ladderscope {

boost::asio::awaitable<Expected<std::string>> read_line(ByteSource& source) {
    std::string line;
    for (;;) {
        auto next = co_await source.read_byte();
        if (!next) co_return make_error("read_line failed: " + next.error());
        if (!next->has_value()) co_return make_error("read_line failed: stream ended before end of line");
        const std::uint8_t byte = **next;
        if (byte == '\n') co_return checked_reply_line(std::move(line));
        line.push_back(static_cast<char>(byte));
        // Fails on the 4097th byte itself: a peer that never sends a line
        // feed cannot make us buffer more.
        if (line.size() > kMaxLineBytes) co_return make_error("Response too large");
    }
}

Expected<std::string> checked_reply_line(std::string line) {
    if (!is_valid_utf8(line)) return make_error("read_line failed: line is not valid UTF-8");
    return line;
}

}  // namespace ladderscope
