// How the web views draw: through GL where a GPU does the work, through shared
// memory where GL would run on the CPU (a software renderer costs several
// times the CPU of drawing into shared memory).
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace hml::shell {

// What the display's GL turned out to be.
struct GlFacts {
  bool started = false;          // EGL initialised and a GL context was made current
  bool device_known = false;     // the EGL device could be asked for
  bool software_device = false;  // the EGL device is the CPU (EGL_MESA_device_software)
  std::string render_node;       // the device's DRM render node, empty when it has none
  std::string renderer;          // GL_RENDERER, empty when GL did not start
  std::string failure;           // what failed, when GL did not start
};

struct DrawingChoice {
  bool without_gl = false;  // the views draw into shared memory (no hardware acceleration)
  std::string line;         // the INFO line that says the choice and why
};

// The choice for `facts`; `environment` ("NAME=value", one of the engine's own
// rendering variables) wins over any fact.
DrawingChoice choose_drawing(const std::optional<std::string>& environment, const GlFacts& facts);

// The first of the engine's rendering variables the environment sets, as "NAME=value".
std::optional<std::string> engine_rendering_variable();

// Asks the EGL of `display` (the one the engine draws for) what it draws with.
// Main thread, after GTK is initialised.
GlFacts probe_gl(GdkDisplay* display);

}  // namespace hml::shell
