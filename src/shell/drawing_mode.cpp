/*
 * Decides whether the web views draw through GL or into shared memory. probe_gl opens the EGL
 * display behind a GdkDisplay, asks its device what it is, then creates a short-lived GLES context
 * to read the renderer name, and gathers both in one GlFacts. choose_drawing turns those facts, or
 * the variable engine_rendering_variable found, into a flag and a log line without calling EGL
 * itself. A failed probe raises no error: it stays in GlFacts as text and leads to the shared
 * memory choice.
 */
#include "shell/drawing_mode.h"

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace hml::shell {

namespace {

// The engine's own variables that pick how it draws; the player's setting wins.
constexpr std::array kEngineVariables = {
    "WEBKIT_DISABLE_DMABUF_RENDERER",  "WEBKIT_FORCE_DMABUF_RENDERER",  "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
    "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};

// GL renderers that run on the CPU.
constexpr std::array<std::string_view, 3> kSoftwareRenderers = {"llvmpipe", "softpipe", "swiftshader"};

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Matches whole space-separated words, since one name can begin another: "EGL_foo" in "EGL_foo_bar
// EGL_foo" is passed over at 0, where '_' follows, and accepted at 12. A null list, as
// eglQueryString returns on failure, has no extensions.
bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view all(list);
  for (std::size_t at = all.find(name); at != std::string_view::npos; at = all.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || all[at - 1] == ' ') && (end == all.size() || all[end] == ' ')) return true;
  }
  return false;
}

// The platform token must fit the native handle, so the GDK backend is tested at run time; any
// other backend gets EGL's default display.
EGLDisplay platform_display(GdkDisplay* display) {
  if (GDK_IS_X11_DISPLAY(display)) {
    return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
  }
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// The device behind `egl`: whether it is the CPU and its render node.
void read_device(EGLDisplay egl, GlFacts& facts) {
  // This is a client extension, hence the query without a display. Returning here leaves
  // device_known false, so choose_drawing won't count the missing render node against the device.
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_query")) return;
  auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  if (!query_display || !query_string || !query_display(egl, EGL_DEVICE_EXT, &device) || !device) return;
  auto* d = reinterpret_cast<EGLDeviceEXT>(device);
  // From here on an empty render_node means that the device has none, not that nobody asked.
  facts.device_known = true;
  facts.software_device = has_extension(query_string(d, EGL_EXTENSIONS), "EGL_MESA_device_software");
  if (has_extension(query_string(d, EGL_EXTENSIONS), "EGL_EXT_device_drm_render_node")) {
    if (const char* node = query_string(d, EGL_DRM_RENDER_NODE_FILE_EXT)) facts.render_node = node;
  }
}

// Makes a GLES context current on a 1 x 1 pbuffer and reads its renderer.
void read_renderer(EGLDisplay egl, GlFacts& facts) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    facts.failure = "eglBindAPI";
    return;
  }
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches, with a count of 0, so both results are
  // tested.
  if (!eglChooseConfig(egl, config_attributes, &config, 1, &count) || count < 1) {
    facts.failure = "no GLES 2 configuration";
    return;
  }
  const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(egl, config, surface_attributes);
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_attributes);
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  constexpr unsigned kGlRenderer = 0x1F01;
  // Either creation may have failed alone; the clean-up below therefore tests each handle
  // separately.
  if (surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT && get_string &&
      eglMakeCurrent(egl, surface, surface, context)) {
    // The string belongs to GL, so it is copied into `facts` while the context still exists.
    if (const unsigned char* name = get_string(kGlRenderer)) facts.renderer = reinterpret_cast<const char*>(name);
    facts.started = true;
    // A context that is still current would only be marked for deletion by eglDestroyContext, so
    // it is released first.
    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  } else {
    facts.failure = "no GL context";
  }
  if (context != EGL_NO_CONTEXT) eglDestroyContext(egl, context);
  if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
  eglReleaseThread();
}

}  // namespace

// The first matching test supplies the reason. With started set and renderer "llvmpipe (256
// bits)", the lowered name contains "llvmpipe", so the result is {true, "... GL runs on the
// software renderer llvmpipe (256 bits)"}.
DrawingChoice choose_drawing(const std::optional<std::string>& environment, const GlFacts& facts) {
  if (environment) return {false, "Drawing the web views as the environment sets: " + *environment};
  const std::string renderer = lower(facts.renderer);
  const bool software_renderer = std::ranges::any_of(
      kSoftwareRenderers, [&](std::string_view name) { return renderer.find(name) != std::string::npos; });
  std::string why;
  if (!facts.started) {
    why.append("GL failed to start (").append(facts.failure).append(")");
  } else if (software_renderer) {
    why.append("GL runs on the software renderer ").append(facts.renderer);
  } else if (facts.software_device) {
    why.append("the GL device is a software one (").append(facts.renderer).append(")");
  } else if (facts.device_known && facts.render_node.empty()) {
    why.append("the GL device has no render node (").append(facts.renderer).append(")");
  } else {
    return {false, "Drawing the web views through GL on " + facts.renderer};
  }
  std::string line = "Drawing the web views through shared memory: ";
  line.append(why);
  return {true, std::move(line)};
}

std::optional<std::string> engine_rendering_variable() {
  for (const char* name : kEngineVariables) {
    // A variable set to an empty value still counts as set, and the array's order decides between
    // several.
    if (const char* value = std::getenv(name)) return std::string(name) + "=" + value;
  }
  return std::nullopt;
}

GlFacts probe_gl(GdkDisplay* display) {
  GlFacts facts;
  EGLDisplay egl = platform_display(display);
  if (egl == EGL_NO_DISPLAY) {
    facts.failure = "no EGL display";
    return facts;
  }
  if (!eglInitialize(egl, nullptr, nullptr)) {
    facts.failure = "eglInitialize";
    return facts;
  }
  read_device(egl, facts);
  read_renderer(egl, facts);
  eglTerminate(egl);
  return facts;
}

}  // namespace hml::shell
