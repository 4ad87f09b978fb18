#pragma once
// Whether the web view draws with the GPU. With software OpenGL (virtual
// machines, remote desktops, no driver) compositing costs several times the
// CPU of drawing without it; with a real GPU, WebKit's own policy is the
// cheaper path. The trader can force either way.
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope::window {

// The environment variable that forces the choice: "on" or "off".
inline constexpr std::string_view kGpuVariable = "LADDERSCOPE_GPU";

enum class GpuUse {
    off,  // never composite with hardware acceleration
    on,   // WebKit's default policy
};

struct GpuChoice {
    GpuUse use = GpuUse::off;
    std::string reason;  // for the one log line that tells the choice
};

// Whether the variable's value decides alone ("on" or "off"), so that no
// renderer need be asked for.
bool gpu_use_is_forced(std::optional<std::string_view> forced);

// Whether an OpenGL renderer name is a software rasteriser (llvmpipe,
// softpipe, swrast, ...).
bool is_software_renderer(std::string_view renderer);

// The choice from the variable's value (absent when unset) and from the
// renderer the probe found (absent when none could be made). An unset or
// empty variable leaves it to the renderer; no renderer means software.
// A value other than "on" or "off" is ignored, and the reason says so.
GpuChoice choose_gpu_use(std::optional<std::string_view> forced, std::optional<std::string_view> renderer);

}  // namespace ladderscope::window
