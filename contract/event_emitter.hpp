#pragma once
// Where the core's events go: the window's bridge, or a recorder in tests.
#include <string>
#include <string_view>

namespace ladderscope {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // Delivers one event with its JSON payload. Never blocks the caller and
    // never fails for it: a delivery problem is the emitter's own business.
    virtual void emit(std::string_view event, std::string payload_json) noexcept = 0;
};

}  // namespace ladderscope
