#pragma once
// Reads one reply line from a byte stream (a QUIC control stream, or a test
// buffer), one byte at a time so nothing after the line feed is consumed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"

namespace ladderscope {

// An abstract source of bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next byte; nothing at the end of the stream; an error text when the
    // read fails.
    virtual boost::asio::awaitable<Expected<std::optional<std::uint8_t>>> read_byte() = 0;
};

inline constexpr std::size_t kMaxLineBytes = 4096;

// The text before the next line feed (a carriage return stays in it). Fails
// with "Response too large" past 4096 bytes, with "read_line failed: {}" when
// the stream fails or ends first, and when the line is not valid UTF-8.
boost::asio::awaitable<Expected<std::string>> read_line(ByteSource& source);

// A complete line as a reply line: refused with "read_line failed: line is
// not valid UTF-8" unless it is valid UTF-8. For lines read by other means
// (the QUIC layer's buffered read) that must meet the same rule.
Expected<std::string> checked_reply_line(std::string line);

}  // namespace ladderscope
