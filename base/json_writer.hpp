#pragma once
// A small streaming JSON writer for the UI records: members in the order they
// are written, numbers in their shortest exact form, non-finite floats as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool b);
    JsonWriter& value(double d);
    JsonWriter& value(std::int64_t i);
    JsonWriter& value(std::uint64_t u);
    JsonWriter& value(std::int32_t i) { return value(static_cast<std::int64_t>(i)); }
    JsonWriter& value(std::uint32_t u) { return value(static_cast<std::uint64_t>(u)); }
    JsonWriter& null();

    template <class T>
    JsonWriter& value(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }

private:
    void separator();
    std::string& out_;
    bool need_comma_ = false;
};

// Appends `text` as the content of a JSON string (without the quotes).
void append_json_escaped(std::string& out, std::string_view text);

// `text` as a complete JSON string literal.
std::string json_quote(std::string_view text);

}  // namespace ladderscope
