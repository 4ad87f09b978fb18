#include "app/window/gpu_choice.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ladderscope::window {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool gpu_use_is_forced(std::optional<std::string_view> forced) {
    return forced && (*forced == "on" || *forced == "off");
}

bool is_software_renderer(std::string_view renderer) {
    constexpr std::array<std::string_view, 6> kSoftware{"llvmpipe", "softpipe",  "swrast",
                                                        "software", "lavapipe", "swiftshader"};
    const std::string name = lower(renderer);
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

GpuChoice choose_gpu_use(std::optional<std::string_view> forced, std::optional<std::string_view> renderer) {
    std::string ignored;
    if (forced && !forced->empty()) {
        if (*forced == "on") return {GpuUse::on, std::string(kGpuVariable) + "=on"};
        if (*forced == "off") return {GpuUse::off, std::string(kGpuVariable) + "=off"};
        ignored = " (" + std::string(kGpuVariable) + " is \"on\" or \"off\"; its value is ignored)";
    }
    if (!renderer) return {GpuUse::off, "no OpenGL renderer found" + ignored};
    if (is_software_renderer(*renderer)) return {GpuUse::off, "software OpenGL renderer " + quoted(*renderer) + ignored};
    return {GpuUse::on, "OpenGL renderer " + quoted(*renderer) + ignored};
}

}  // namespace ladderscope::window
