// The choice of how the web views draw: GL on a GPU, shared memory where GL
// runs on the CPU or does not start, the engine's own variables over both.
#include "shell/drawing_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hml::shell {
namespace {

// Facts of a GL start that succeeded on a device that could be queried. Cases pass an empty node
// for a device without one and change single fields afterwards, so each differs from a plain GPU
// only in what it tests.
GlFacts gpu(std::string renderer, std::string node = "/dev/dri/renderD128") {
  GlFacts f;
  f.started = true;
  f.device_known = true;
  f.render_node = std::move(node);
  f.renderer = std::move(renderer);
  return f;
}

// One row: the engine variable as "NAME=value", or nullopt when none is set, the facts found about
// GL, and the expected choice with its full log line.
struct Case {
  const char* name;
  std::optional<std::string> environment;
  GlFacts facts;
  bool without_gl;
  const char* line;
};

TEST(DrawingMode, SoftwareGlDrawsIntoSharedMemoryAndAGpuKeepsGl) {
  GlFacts failed;
  failed.failure = "eglInitialize";
  GlFacts software_device = gpu("Mesa Thing", "");
  software_device.software_device = true;
  // A missing render node counts against GL only if the device could be queried. This row keeps GL
  // with an empty node, while "Some GPU", also without a node but with device_known set, goes to
  // shared memory.
  GlFacts no_device_query = gpu("AMD Radeon RX 6600", "");
  no_device_query.device_known = false;
  const Case cases[] = {
      {"radeon", std::nullopt, gpu("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"), false,
       "Drawing the web views through GL on AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"},
      {"llvmpipe", std::nullopt, gpu("llvmpipe (LLVM 15.0.6, 256 bits)", ""), true,
       "Drawing the web views through shared memory: GL runs on the software renderer llvmpipe (LLVM 15.0.6, 256 "
       "bits)"},
      {"llvmpipe on a render node", std::nullopt, gpu("llvmpipe (LLVM 15.0.6, 256 bits)"), true,
       "Drawing the web views through shared memory: GL runs on the software renderer llvmpipe (LLVM 15.0.6, 256 "
       "bits)"},
      {"softpipe", std::nullopt, gpu("softpipe"), true,
       "Drawing the web views through shared memory: GL runs on the software renderer softpipe"},
      {"SwiftShader", std::nullopt, gpu("Google SwiftShader"), true,
       "Drawing the web views through shared memory: GL runs on the software renderer Google SwiftShader"},
      {"software device", std::nullopt, software_device, true,
       "Drawing the web views through shared memory: the GL device is a software one (Mesa Thing)"},
      {"no render node", std::nullopt, gpu("Some GPU", ""), true,
       "Drawing the web views through shared memory: the GL device has no render node (Some GPU)"},
      {"device not asked", std::nullopt, no_device_query, false,
       "Drawing the web views through GL on AMD Radeon RX 6600"},
      {"GL fails", std::nullopt, failed, true,
       "Drawing the web views through shared memory: GL failed to start (eglInitialize)"},
      {"player forces GL", "WEBKIT_DISABLE_DMABUF_RENDERER=0", gpu("llvmpipe (LLVM 15.0.6, 256 bits)", ""), false,
       "Drawing the web views as the environment sets: WEBKIT_DISABLE_DMABUF_RENDERER=0"},
      {"player forces shared memory", "WEBKIT_DISABLE_DMABUF_RENDERER=1", gpu("AMD Radeon RX 6600"), false,
       "Drawing the web views as the environment sets: WEBKIT_DISABLE_DMABUF_RENDERER=1"},
  };
  // The environment outranks the facts: llvmpipe alone gives without_gl true, but with
  // WEBKIT_DISABLE_DMABUF_RENDERER=0 it gives false. The value 1 gives false as well, because the
  // variable already tells the engine what to do and the choice adds nothing to it.
  for (const Case& c : cases) {
    const DrawingChoice choice = choose_drawing(c.environment, c.facts);
    EXPECT_EQ(choice.without_gl, c.without_gl) << c.name;
    EXPECT_EQ(choice.line, c.line) << c.name;
  }
}

TEST(DrawingMode, AnyOfTheEnginesRenderingVariablesIsThePlayersChoice) {
  const char* names[] = {"WEBKIT_DISABLE_DMABUF_RENDERER",   "WEBKIT_FORCE_DMABUF_RENDERER",
                         "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_DISABLE_COMPOSITING_MODE",
                         "WEBKIT_FORCE_COMPOSITING_MODE",    "WEBKIT_SKIA_ENABLE_CPU_RENDERING"};
  // The shell running the tests may have some of these set, which would break the nullopt check.
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(engine_rendering_variable(), std::nullopt);
  for (const char* name : names) {
    // Even "0" counts as a choice: what matters is that the variable is set, and its value is
    // passed on unchanged.
    setenv(name, "0", 1);
    EXPECT_EQ(engine_rendering_variable(), std::string(name) + "=0");
    // Cleared before the next round so that only one name is set at a time and the answer can come
    // from no other.
    unsetenv(name);
  }
}

}  // namespace
}  // namespace hml::shell
