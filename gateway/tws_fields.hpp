#pragma once
// The TWS API wire format: every message is a 4-byte big-endian length
// followed by that many bytes of fields, each field text ended by a NUL byte.
// Numbers travel as decimal text, booleans as "0"/"1", an unset value as the
// empty field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace ladderscope::tws {

// No message this client asks for comes near this; a bigger length means a
// garbled stream, and the connection is given up instead of buffering it.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

// Builds one message: fields appended in order, framed by `finish`.
class FieldWriter {
public:
    FieldWriter& add(std::string_view text);
    FieldWriter& add(const char* text) { return add(std::string_view(text)); }
    FieldWriter& add(const std::string& text) { return add(std::string_view(text)); }
    FieldWriter& add(std::int64_t number);
    FieldWriter& add(int number) { return add(static_cast<std::int64_t>(number)); }
    FieldWriter& add(bool flag) { return add(std::string_view(flag ? "1" : "0")); }
    // Shortest text that reads back as the same double.
    FieldWriter& add_double(double number);

    // The payload with its length prefix.
    std::string finish() const;
    const std::string& payload() const { return payload_; }

private:
    std::string payload_;
};

// Puts the 4-byte big-endian length in front of `payload`.
std::string frame(std::string_view payload);

// Reads the fields of one message payload in order. Every read names the
// field in its error, so that a malformed message says what was wrong.
class FieldReader {
public:
    explicit FieldReader(std::string_view payload) : rest_(payload) {}

    // The raw bytes of a field (numbers, and fields that are only skipped).
    Expected<std::string_view> text(std::string_view name);
    // A text field as the client keeps it: valid UTF-8, see `to_valid_utf8`
    // (the first fields repaired are logged).
    Expected<std::string> string(std::string_view name);
    // Decimal integer; the empty field reads as 0 (the protocol's unset).
    Expected<std::int64_t> integer(std::string_view name);
    Expected<std::int32_t> int32(std::string_view name);
    // Decimal floating-point number; the empty field reads as 0.
    Expected<double> number(std::string_view name);
    // A size: like `number`, and the empty field (no size) reads as NaN.
    Expected<double> decimal(std::string_view name);
    Expected<bool> flag(std::string_view name);

    bool at_end() const { return rest_.empty(); }
    int fields_read() const { return index_; }

private:
    std::string_view rest_;
    int index_ = 0;
};

// Text from the gateway as the page may show it: well-formed UTF-8 in which
// each ill-formed sequence (a stray byte, a character cut short, an overlong
// form or a surrogate) is replaced by U+FFFD, as a browser decodes it. The
// rest of the text, and the message it came in, are kept.
std::string to_valid_utf8(std::string_view bytes);

// Turns the "\uXXXX" escapes of a text (UTF-16 code units, a pair of them for
// a character beyond U+FFFF) into UTF-8. An escape with fewer than four hex
// digits stays as it is; a surrogate without its partner becomes U+FFFD.
// Valid UTF-8 in, valid UTF-8 out.
std::string decode_unicode_escapes(std::string_view text);

// Collects bytes from the socket and hands out whole message payloads.
class FrameBuffer {
public:
    void append(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole payload, nothing when more bytes are needed, or an error
    // when the stream announces a message over kMaxMessageBytes.
    Expected<std::optional<std::string>> next();
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

}  // namespace ladderscope::tws
