/*
 * Runs choose_gpu_use over a table of forced values and renderer names and checks the choice and a
 * part of its reason. A forced value counts when it is exactly "on" or "off"; otherwise the
 * renderer's name decides, and having no renderer means off.
 */
#include "app/window/gpu_choice.hpp"

#include <gtest/gtest.h>

namespace ladderscope::window {
namespace {

TEST(GpuChoice, TheVariableForcesEitherWayElseTheRendererDecides) {
    struct Case {
        std::optional<std::string_view> forced;
        std::optional<std::string_view> renderer;
        GpuUse use;
        std::string_view reason_part;
    };
    // The SVGA3D name contains "LLVM" and still gives on, so that word alone must not mark a
    // software renderer. "ON" in capitals is not recognised, so llvmpipe decides and gives off.
    const Case cases[] = {
        {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", GpuUse::off, "software OpenGL renderer \"llvmpipe"},
        {std::nullopt, "softpipe", GpuUse::off, "software"},
        {std::nullopt, "Software Rasterizer", GpuUse::off, "software"},
        {std::nullopt, "SVGA3D; build: RELEASE; LLVM;", GpuUse::on, "OpenGL renderer \"SVGA3D"},
        {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", GpuUse::on, "OpenGL renderer \"Mesa Intel"},
        {std::nullopt, "NVIDIA GeForce RTX 3060/PCIe/SSE2", GpuUse::on, "NVIDIA"},
        {std::nullopt, std::nullopt, GpuUse::off, "no OpenGL renderer found"},
        {"", "AMD Radeon RX 6600", GpuUse::on, "AMD Radeon"},
        {"on", "llvmpipe", GpuUse::on, "LADDERSCOPE_GPU=on"},
        {"on", std::nullopt, GpuUse::on, "LADDERSCOPE_GPU=on"},
        {"off", "NVIDIA GeForce RTX 3060", GpuUse::off, "LADDERSCOPE_GPU=off"},
        {"yes", "NVIDIA GeForce RTX 3060", GpuUse::on, "its value is ignored"},
        {"ON", "llvmpipe", GpuUse::off, "its value is ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.forced.value_or("(unset)")) + " / " + std::string(c.renderer.value_or("(none)")));
        const GpuChoice choice = choose_gpu_use(c.forced, c.renderer);
        EXPECT_EQ(choice.use, c.use);
        EXPECT_NE(choice.reason.find(c.reason_part), std::string::npos) << choice.reason;
        // An unset optional compares unequal to both words, so it counts as not forced, as do ""
        // and "yes".
        EXPECT_EQ(gpu_use_is_forced(c.forced), c.forced == "on" || c.forced == "off");
    }
}

}  // namespace
}  // namespace ladderscope::window
