#include "record/msgpack_fields.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace ladderscope {
namespace {

// A first pass that allocates nothing: the value must be complete, nested no
// deeper than kMaxValueDepth and free of maps. Once it passes, msgpack-cxx
// builds at most one object per byte of it, whatever the counts in it claim.
struct ShapeCheck : msgpack::null_visitor {
    std::size_t depth = 0;
    const char* problem = nullptr;

    bool start_array(std::uint32_t) {
        if (++depth > kMaxValueDepth) {
            problem = "is nested too deeply";
            return false;
        }
        return true;
    }
    bool end_array() {
        --depth;
        return true;
    }
    bool start_map(std::uint32_t) {
        problem = "holds a map";
        return false;
    }
    void parse_error(std::size_t, std::size_t) { problem = "is not MessagePack"; }
    void insufficient_bytes(std::size_t, std::size_t) { problem = "is cut short"; }
};

bool reference_everything(msgpack::type::object_type, std::size_t, void*) { return true; }

}  // namespace

Expected<msgpack::object> unpack_value_into(msgpack::zone& zone, std::span<const std::uint8_t> bytes,
                                            std::size_t offset, std::size_t& end, const char* what) {
    if (offset >= bytes.size()) return make_error(std::string("the data ends where ") + what + " should be");
    const char* data = reinterpret_cast<const char*>(bytes.data());
    try {
        end = offset;
        ShapeCheck shape;
        if (!msgpack::parse(data, bytes.size(), end, shape)) {
            return make_error(std::string(what) + " " + (shape.problem ? shape.problem : "is not MessagePack"));
        }
        std::size_t at = offset;
        return msgpack::unpack(zone, data, end, at, reference_everything, nullptr);
    } catch (const std::exception& e) {
        return make_error(std::string(what) + " does not decode: " + e.what());
    }
}

Expected<msgpack::object_handle> unpack_value(std::span<const std::uint8_t> bytes, std::size_t offset,
                                              std::size_t& end, const char* what) {
    auto zone = std::make_unique<msgpack::zone>(kZoneChunkBytes);
    auto object = unpack_value_into(*zone, bytes, offset, end, what);
    if (!object) return make_error(object.error());
    return msgpack::object_handle(*object, std::move(zone));
}

const char* describe(const msgpack::object& o) noexcept {
    switch (o.type) {
        case msgpack::type::NIL: return "nil";
        case msgpack::type::BOOLEAN: return "a boolean";
        case msgpack::type::POSITIVE_INTEGER: return "an integer";
        case msgpack::type::NEGATIVE_INTEGER: return "a negative integer";
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64: return "a float";
        case msgpack::type::STR: return "a string";
        case msgpack::type::BIN: return "a byte string";
        case msgpack::type::ARRAY: return "an array";
        case msgpack::type::MAP: return "a map";
        case msgpack::type::EXT: return "an extension value";
    }
    return "an unknown value";
}

}  // namespace ladderscope
