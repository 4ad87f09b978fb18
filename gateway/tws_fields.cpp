#include "gateway/tws_fields.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace ladderscope::tws {

FieldWriter& FieldWriter::add(std::string_view text) {
    payload_.append(text);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add(std::int64_t number) { return add(std::string_view(fmt::format("{}", number))); }

FieldWriter& FieldWriter::add_double(double number) { return add(std::string_view(fmt::format("{}", number))); }

std::string FieldWriter::finish() const { return frame(payload_); }

std::string frame(std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back(static_cast<char>((n >> 24) & 0xff));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    out.append(payload);
    return out;
}

namespace {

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

Expected<std::int64_t> FieldReader::integer(std::string_view name) {
    auto field = text(name);
    if (!field) return make_error(field.error());
    if (field->empty()) return std::int64_t{0};
    std::int64_t value = 0;
    const char* first = field->data();
    const char* last = first + field->size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || ptr != last) {
        return make_error(fmt::format("field {} ({}) is not an integer: '{}'", index_, name, shown(*field)));
    }
    return value;
}

Expected<std::int32_t> FieldReader::int32(std::string_view name) {
    auto value = integer(name);
    if (!value) return make_error(value.error());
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

Expected<double> FieldReader::decimal(std::string_view name) {
    auto field = text(name);
    if (!field) return make_error(field.error());
    return parse_number(*field, index_, name, std::numeric_limits<double>::quiet_NaN());
}

Expected<bool> FieldReader::flag(std::string_view name) {
    auto value = integer(name);
    if (!value) return make_error(value.error());
    return *value != 0;
}

Expected<std::optional<std::string>> FrameBuffer::next() {
    if (buffered() < 4) return std::optional<std::string>{};
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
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
