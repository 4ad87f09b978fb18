#pragma once
// Strict reading of the MessagePack values of a recording (records and index
// entries), private to the record layer's codec: one value is first checked
// for its shape without allocating (whole, not nested too deeply, no maps),
// then unpacked by msgpack-cxx, whose objects the Fields reader walks one
// array at a time, naming each field in its error texts.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <msgpack.hpp>

#include "base/expected.hpp"
#include "base/utf8.hpp"

namespace ladderscope {

// The deepest nesting a record has: keyframe > company > present > details.
inline constexpr std::size_t kMaxValueDepth = 4;

// The one value at `offset` in `bytes`, unpacked once the shape check has
// passed; `end` is set just past it. Strings point into `bytes`. Memory use is
// bounded by the bytes the value takes, whatever its counts claim. `what`
// ("a record") starts the error texts.
Expected<msgpack::object_handle> unpack_value(std::span<const std::uint8_t> bytes, std::size_t offset,
                                              std::size_t& end, const char* what);
// The same into `zone`, which holds the value's objects until it is cleared
// (one zone for value after value allocates nothing for most of them).
Expected<msgpack::object> unpack_value_into(msgpack::zone& zone, std::span<const std::uint8_t> bytes,
                                            std::size_t offset, std::size_t& end, const char* what);

// The first chunk of a value's zone. Most records are a few objects, and a
// block may hold a million of them: msgpack-cxx's default chunk (8 KiB) per
// record would be most of the cost of decoding one; a larger value takes
// more chunks as it needs them.
inline constexpr std::size_t kZoneChunkBytes = 512;

// "an integer", "a string", ... for error texts.
const char* describe(const msgpack::object& o) noexcept;

inline bool is_array(const msgpack::object& o) noexcept { return o.type == msgpack::type::ARRAY; }

// Reads the fields of one array in order, keeping the first error. Each read
// names its field, so that an error says which one was wrong.
class Fields {
public:
    Fields(const msgpack::object& array, std::string where, std::string& error)
        : array_(array.via.array), where_(std::move(where)), error_(error) {}

    bool ok() const { return error_.empty(); }

    // The array must hold exactly `n` fields.
    bool expect_count(std::uint32_t n) {
        if (array_.size == n) return true;
        return fail(where_ + " has " + std::to_string(array_.size) + " fields, expected " + std::to_string(n));
    }

    const msgpack::object* next(const char* name) {
        if (!ok()) return nullptr;
        if (index_ >= array_.size) {
            fail(where_ + ": missing " + name);
            return nullptr;
        }
        name_ = name;
        return &array_.ptr[index_++];
    }

    bool wrong_type(const msgpack::object& o, const char* expected) {
        return fail(where_ + ": " + name_ + " is " + describe(o) + ", expected " + expected);
    }
    bool out_of_range() { return fail(where_ + ": " + name_ + " is out of range"); }
    bool fail(std::string text) {
        if (ok()) error_ = std::move(text);
        return false;
    }

    template <class Int>
    bool integer(const char* name, Int& out, Int lo = std::numeric_limits<Int>::min(),
                 Int hi = std::numeric_limits<Int>::max()) {
        const auto* o = next(name);
        if (!o) return false;
        if (o->type == msgpack::type::POSITIVE_INTEGER) {
            if (o->via.u64 > static_cast<std::uint64_t>(hi)) return out_of_range();
            out = static_cast<Int>(o->via.u64);
            return true;
        }
        if (o->type == msgpack::type::NEGATIVE_INTEGER) {
            if constexpr (std::is_signed_v<Int>) {
                if (o->via.i64 < static_cast<std::int64_t>(lo)) return out_of_range();
                out = static_cast<Int>(o->via.i64);
                return true;
            } else {
                return out_of_range();
            }
        }
        return wrong_type(*o, "an integer");
    }

    template <class Enum>
    bool code(const char* name, Enum& out, Enum last) {
        std::uint8_t v = 0;
        if (!integer<std::uint8_t>(name, v, 0, static_cast<std::uint8_t>(last))) return false;
        out = static_cast<Enum>(v);
        return true;
    }

    bool real(const char* name, double& out) {
        const auto* o = next(name);
        return o && real_of(*o, out);
    }
    bool real_of(const msgpack::object& o, double& out) {
        if (o.type == msgpack::type::FLOAT64 || o.type == msgpack::type::FLOAT32) {
            out = o.via.f64;
            return true;
        }
        return wrong_type(o, "a float");
    }

    bool text(const char* name, std::string& out) {
        const auto* o = next(name);
        if (!o) return false;
        if (o->type != msgpack::type::STR) return wrong_type(*o, "a string");
        const std::string_view view(o->via.str.ptr, o->via.str.size);
        if (!is_valid_utf8(view)) return fail(where_ + ": " + name + " is not valid UTF-8");
        out.assign(view);
        return true;
    }

    // An array field; gives its element array (nullptr on an error).
    const msgpack::object* array(const char* name, std::uint32_t max_size = std::numeric_limits<std::uint32_t>::max()) {
        const auto* o = next(name);
        if (!o) return nullptr;
        if (o->type != msgpack::type::ARRAY) {
            wrong_type(*o, "an array");
            return nullptr;
        }
        if (o->via.array.size > max_size) {
            fail(where_ + ": " + name + " holds " + std::to_string(o->via.array.size) + " values, at most " +
                 std::to_string(max_size) + " allowed");
            return nullptr;
        }
        return o;
    }

    // A field that may be nil: gives the value (nullptr only on an error)
    // and whether it is something other than nil.
    const msgpack::object* nullable(const char* name, bool& present) {
        const auto* o = next(name);
        present = o && o->type != msgpack::type::NIL;
        return o;
    }

    const std::string& where() const { return where_; }

private:
    const msgpack::object_array& array_;
    std::string where_;
    std::string& error_;
    std::uint32_t index_ = 0;
    const char* name_ = "";
};

}  // namespace ladderscope
