/*
 * Turns typed values into NUL-ended text fields and back, and cuts the incoming byte stream into
 * whole payloads. Outgoing fields gather in a `FieldWriter` and `frame` puts the length in front;
 * incoming bytes pass through `FrameBuffer`, whose payloads a `FieldReader` consumes from left to
 * right. The typed reads all go through `text`, which moves the cursor and the field count, so
 * they must be called in wire order, and a field that fails conversion is already consumed.
 * Failures come back as `Expected` errors; the one state the readers share is the atomic count of
 * logged repairs.
 */
#include "gateway/tws_fields.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <boost/endian/conversion.hpp>
#include <fmt/format.h>

#include "base/logging.hpp"
#include "base/utf8.hpp"

namespace ladderscope::tws {

// `text` must hold no NUL: the reader would take it as the end of the field and every later field
// would shift by one. An empty `text` still writes its NUL, which reads back as the empty field.
FieldWriter& FieldWriter::add(std::string_view text) {
    payload_.append(text);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add(std::int64_t number) { return add(std::string_view(fmt::format("{}", number))); }

FieldWriter& FieldWriter::add_double(double number) { return add(std::string_view(fmt::format("{}", number))); }

std::string FieldWriter::finish() const { return frame(payload_); }

// The length counts the payload alone, without its own four bytes: a payload of 3 bytes gives 00
// 00 00 03 and then those 3 bytes, 7 in all.
std::string frame(std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out(4, '\0');
    boost::endian::store_big_u32(reinterpret_cast<unsigned char*>(out.data()), n);
    out.append(payload);
    return out;
}

namespace {

// Makes raw field bytes printable for errors and logs: a line feed becomes `\x0a`, so a field
// can't break the log line. Only the first 32 bytes are shown, which bounds the result at 4 * 32 +
// 3 = 131 characters.
std::string shown(std::string_view field) {
    constexpr std::size_t kShown = 32;
    std::string out;
    for (char c : field.substr(0, kShown)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u >= 0x20 && u < 0x7f) ? std::string(1, c) : fmt::format("\\x{:02x}", u);
    }
    if (field.size() > kShown) out += "...";
    return out;
}

}  // namespace

// The view returned points into the payload, which must outlive it. A last field without its NUL
// counts as missing and leaves the cursor where it was; `index_` has not advanced then, hence the
// + 1 in the error. After a successful read `index_` is already the 1-based number of the field,
// as the typed reads use it.
Expected<std::string_view> FieldReader::text(std::string_view name) {
    const auto end = rest_.find('\0');
    if (end == std::string_view::npos) {
        return make_error(fmt::format("field {} ({}) is missing", index_ + 1, name));
    }
    const auto field = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    ++index_;
    return field;
}

namespace {

// A garbled field usually repeats with every row that carries it (a market
// maker's code comes with each depth update), so only the first ones are
// logged.
constexpr int kLoggedRepairs = 20;
std::atomic<int> repairs_logged{0};

void log_repair(int index, std::string_view name, std::string_view field) {
    // This first look stops the counter from growing with every garbled field once the limit is
    // reached. The `fetch_add` then decides: callers that pass here together get different
    // numbers, so exactly one gets the 20th and says that logging stops.
    if (repairs_logged.load(std::memory_order_relaxed) >= kLoggedRepairs) return;
    const int n = repairs_logged.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n > kLoggedRepairs) return;
    log::target(log::ibkr_client)
        .warn("IBKR field {} ({}) is not valid UTF-8: '{}'; shown with U+FFFD in place of the bad bytes{}", index,
              name, shown(field), n == kLoggedRepairs ? " (further ones are not logged)" : "");
}

}  // namespace

Expected<std::string> FieldReader::string(std::string_view name) {
    auto field = text(name);
    if (!field) return make_error(field.error());
    if (is_valid_utf8(*field)) return std::string(*field);
    log_repair(index_, name, *field);
    return to_valid_utf8(*field);
}

Expected<std::int64_t> FieldReader::integer(std::string_view name) {
    auto field = text(name);
    if (!field) return make_error(field.error());
    if (field->empty()) return std::int64_t{0};
    std::int64_t value = 0;
    const char* first = field->data();
    const char* last = first + field->size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // `from_chars` stops at the first character it can't use, so the test against `last` is what
    // rejects "12x". A value beyond 64 bits fails through `ec`.
    if (ec != std::errc{} || ptr != last) {
        return make_error(fmt::format("field {} ({}) is not an integer: '{}'", index_, name, shown(*field)));
    }
    return value;
}

Expected<std::int32_t> FieldReader::int32(std::string_view name) {
    auto value = integer(name);
    if (!value) return make_error(value.error());
    // Checked before the cast, so 2147483648 is an error instead of turning into a negative id.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return make_error(fmt::format("field {} ({}) is out of range: {}", index_, name, *value));
    }
    return static_cast<std::int32_t>(*value);
}

namespace {

Expected<double> parse_number(std::string_view field, int index, std::string_view name, double empty_value) {
    if (field.empty()) return empty_value;
    // The gateway writes large sizes with thousands separators in some
    // versions; nothing else may stand in a number.
    std::string digits;
    digits.reserve(field.size());
    for (char c : field) {
        if (c != ',') digits.push_back(c);
    }
    double value = 0.0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // A field of commas alone is not the empty field: it is stripped to nothing here and fails,
    // instead of reading as `empty_value`. "1,234.5" is parsed as "1234.5"; where the commas stand
    // is not checked.
    if (digits.empty() || ec != std::errc{} || ptr != last) {
        return make_error(fmt::format("field {} ({}) is not a number: '{}'", index, name, shown(field)));
    }
    return value;
}

}  // namespace

Expected<double> FieldReader::number(std::string_view name) {
    auto field = text(name);
    if (!field) return make_error(field.error());
    return parse_number(*field, index_, name, 0.0);
}

// NaN keeps "no size" apart from a real size of 0. It compares unequal even to itself, so test it
// with `std::isnan`.
Expected<double> FieldReader::decimal(std::string_view name) {
    auto field = text(name);
    if (!field) return make_error(field.error());
    return parse_number(*field, index_, name, std::numeric_limits<double>::quiet_NaN());
}

Expected<bool> FieldReader::flag(std::string_view name) {
    auto value = integer(name);
    if (!value) return make_error(value.error());
    // Any non-zero integer is true, and the empty field is false because `integer` reads it as 0.
    return *value != 0;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the sequence a byte starts, 0 for a byte that starts none
// (a continuation byte, C0, C1, F5..FF). Whether the sequence is well formed
// is the UTF-8 check's to say.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The bytes of an ill-formed sequence that one U+FFFD stands for: the lead
// byte and as many of the following bytes as still begin a well-formed
// sequence (the "maximal subpart" of Unicode's recommendation). A prefix
// begins one when continuation bytes complete it into one.
std::size_t ill_formed_length(const unsigned char* s, std::size_t available, std::size_t length) {
    std::size_t taken = 1;
    // Stops at `length - 1` because the caller has already found the full sequence bad or cut
    // short. The 0x80 filler suffices since only the second byte has a range narrower than 80..BF.
    // For E2 82 41 the probe E2 82 80 is valid, so two bytes are taken and 41 is kept as text; for
    // E0 80 the probe E0 80 80 is overlong, so only E0 is taken.
    for (std::size_t k = 2; k <= std::min(available, length - 1); ++k) {
        std::array<unsigned char, 4> probe{0x80, 0x80, 0x80, 0x80};
        std::copy_n(s, k, probe.begin());
        if (!is_valid_utf8(probe.data(), length)) break;
        taken = k;
    }
    return taken;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    // A replacement adds at most 2 bytes, 3 written for 1 read, so the spare 6 cover three stray
    // bytes before the string may have to grow.
    out.reserve(n + 2 * kReplacement.size());
    std::size_t i = 0;
    while (i < n) {
        const std::size_t length = sequence_length(s[i]);
        // The length test must come before the validity check, which would otherwise read past the
        // end on a character cut short.
        if (length != 0 && n - i >= length && is_valid_utf8(s + i, length)) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        out.append(kReplacement);
        // Advances by at least one byte, so the loop ends on any input.
        i += length == 0 ? 1 : ill_formed_length(s + i, n - i, length);
    }
    return out;
}

namespace {

// The UTF-16 code unit of the escape "\uXXXX" at `at`, if one stands there.
std::optional<char32_t> escape_at(std::string_view text, std::size_t at) {
    // `at` may equal the size, as it does after an escape that ends the text: the compare then
    // sees an empty piece and the result is nothing. Beyond the size `compare` throws.
    if (text.compare(at, 2, "\\u") != 0 || text.size() - at < 6) return std::nullopt;
    char32_t unit = 0;
    for (char c : text.substr(at + 2, 4)) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Expects a code point up to U+10FFFF that is no surrogate; the caller replaces lone surrogates
// first. U+00E9 takes the second branch: C0 | 3 and 80 | 29 give C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string decode_unicode_escapes(std::string_view text) {
    if (text.find("\\u") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A backslash is ASCII, never part of a longer UTF-8 sequence, so
        // copying everything else byte by byte keeps the text valid.
        const auto unit = text[i] == '\\' ? escape_at(text, i) : std::nullopt;
        if (!unit) {
            out.push_back(text[i++]);
            continue;
        }
        i += 6;
        char32_t cp = *unit;
        if (is_high_surrogate(cp)) {
            const auto low = escape_at(text, i);
            if (low && is_low_surrogate(*low)) {
                // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                i += 6;
            } else {
                cp = 0xFFFD;
            }
        } else if (is_low_surrogate(cp)) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

// One append may complete several messages, so call this until it returns nothing. A zero length
// yields an empty payload, which is not the same as nothing.
Expected<std::optional<std::string>> FrameBuffer::next() {
    if (buffered() < 4) return std::optional<std::string>{};
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const std::size_t length = boost::endian::load_big_u32(p);
    // Tested before waiting for the body, so a garbled length fails at once. `start_` stays put,
    // so later calls return the same error.
    if (length > kMaxMessageBytes) {
        return make_error(fmt::format("gateway message of {} bytes exceeds the limit of {} bytes", length,
                                      kMaxMessageBytes));
    }
    if (buffered() < 4 + length) return std::optional<std::string>{};
    std::string payload = buffer_.substr(start_ + 4, length);
    start_ += 4 + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 64 * 1024 && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return std::optional<std::string>{std::move(payload)};
}

}  // namespace ladderscope::tws
