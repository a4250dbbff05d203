// Which OpenGL renderers draw on the processor, by the names their drivers give.

#include "desktop/gui/page_host/scene_backend.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvin::shellapp {
namespace {

TEST(SceneBackend, OnlyProcessorRasterisersCountAsDrawingOnTheProcessor) {
    struct Case {
        std::string renderer;
        bool onProcessor;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        // Graphics cards, one of whose names mentions its shader compiler.
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"virgl", false},
        // No OpenGL at all: the toolkit draws in software anyway.
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SceneBackend::rendersOnProcessor(c.renderer), c.onProcessor) << c.renderer;
    }
}

}  // namespace
}  // namespace tolvin::shellapp
