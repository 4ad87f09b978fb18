#pragma once
// Asks the system's OpenGL which renderer draws for this display.
#include <optional>
#include <string>

namespace ladderscope::window::gtk {

// The GL_RENDERER text of an OpenGL ES context made on EGL's default display
// (a one-pixel off-screen surface, released at once), or nothing when EGL or
// the context is unavailable.
std::optional<std::string> probe_gl_renderer();

}  // namespace ladderscope::window::gtk
