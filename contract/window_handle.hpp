#pragma once
// The parts of a native window the core drives.
#include <string>

#include "base/expected.hpp"

namespace ladderscope {

class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual void set_title(std::string title) = 0;
    // Errors are the window system's own texts.
    virtual Expected<void> set_always_on_top(bool enabled) = 0;
    virtual Expected<void> close() = 0;
};

}  // namespace ladderscope
