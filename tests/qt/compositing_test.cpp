#include <gtest/gtest.h>

#include "shell/qt/qt_compositing.h"

namespace {

// Renderer names as Mesa and the vendors' drivers give them: Mesa's hardware drivers name LLVM
// too (it compiles their shaders), which must not count as rendering on the processor.
TEST(Compositing, OnlyRenderersThatRasteriseOnTheProcessorCountAsSoftware) {
  struct Case {
    const char* renderer;
    bool on_processor;
  };
  for (const auto& [renderer, on_processor] : std::initializer_list<Case>{
           {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           {"softpipe", true},
           {"Software Rasterizer", true},
           {"Mesa X11 swrast", true},
           {"Google SwiftShader", true},
           {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-28-amd64)", false},
           {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
       }) {
    EXPECT_EQ(shell::qt::renders_on_processor(renderer), on_processor) << renderer;
  }
}

}  // namespace
