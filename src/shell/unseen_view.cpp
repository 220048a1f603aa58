#include "shell/unseen_view.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace hml::shell {

namespace {

// One per window, owned by the window (object data).
struct UnseenWatch {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  GdkWindow* root = nullptr;  // the X root whose children are watched; nullptr off X11
  bool obscured = false;      // the X server's own visibility state said so
  bool had_focus = false;     // the view held the keyboard focus when it was hidden
  guint pending = 0;          // a check is posted
};

constexpr char kWatchKey[] = "hml-unseen-watch";
// Frame windows of a window manager nest the client window this deep.
constexpr int kFrameDepth = 2;

// Takes from `left` the window's bounding shape: a shaped window (a round
// clock, a window with holes) covers only what its shape holds. `ax`, `ay`:
// the outer corner of its border on the root.
void subtract_shape(Display* display, Window w, int ax, int ay, const XWindowAttributes& a, cairo_region_t* left) {
  int event_base = 0, error_base = 0, count = 0, ordering = 0;
  XRectangle* rects = XShapeQueryExtension(display, &event_base, &error_base)
                          ? XShapeGetRectangles(display, w, ShapeBounding, &count, &ordering)
                          : nullptr;
  if (!rects) {
    const cairo_rectangle_int_t r{ax, ay, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
    cairo_region_subtract_rectangle(left, &r);
    return;
  }
  // The shape's coordinates start inside the border.
  for (int i = 0; i < count; ++i) {
    const cairo_rectangle_int_t r{ax + a.border_width + rects[i].x, ay + a.border_width + rects[i].y, rects[i].width,
                                  rects[i].height};
    cairo_region_subtract_rectangle(left, &r);
  }
  XFree(rects);
}

// Takes from `left` what the viewable, opaque parts of `w` (at `x`, `y` of the
// root) cover. A window of depth 32 has an alpha channel and may show what
// lies below, so only its opaque children count (a frame around a client).
void subtract_opaque(Display* display, Window w, int x, int y, int levels, cairo_region_t* left) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable || a.c_class == InputOnly) return;
  const int ax = x + a.x;
  const int ay = y + a.y;
  if (a.depth != 32) {
    subtract_shape(display, w, ax, ay, a, left);
    return;
  }
  if (levels == 0) return;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(display, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    subtract_opaque(display, children[i], ax + a.border_width, ay + a.border_width, levels - 1, left);
  }
  if (children) XFree(children);
}

// Whether the windows stacked above `gdk` cover all of it.
bool covered_by_others(GdkWindow* gdk) {
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const Window own = GDK_WINDOW_XID(gdk);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  // The root's child that holds the window: a window manager's frame or the window.
  Window top = own;
  for (int i = 0; i < 8; ++i) {
    if (!XQueryTree(display, top, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  XWindowAttributes a;
  int x = 0, y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(display, own, &a) || !XTranslateCoordinates(display, own, root, 0, 0, &x, &y, &child)) {
    return false;
  }
  const cairo_rectangle_int_t own_rect{x, y, a.width, a.height};
  cairo_region_t* left = cairo_region_create_rectangle(&own_rect);
  if (XQueryTree(display, root, &root, &parent, &children, &n)) {
    // Bottom to top: only the windows after ours are above it.
    bool above = false;
    for (unsigned i = 0; i < n; ++i) {
      if (above) subtract_opaque(display, children[i], 0, 0, kFrameDepth, left);
      if (children[i] == top) above = true;
    }
    if (children) XFree(children);
  }
  const bool covered = cairo_region_is_empty(left);
  cairo_region_destroy(left);
  return covered;
}

bool covered(UnseenWatch& watch, GdkWindow* gdk) {
  if (watch.obscured) return true;
  if (!watch.root) return false;
  GdkDisplay* display = gdk_window_get_display(gdk);
  // Windows may go while they are read.
  gdk_x11_display_error_trap_push(display);
  const bool result = covered_by_others(gdk);
  gdk_x11_display_error_trap_pop_ignored(display);
  return result;
}

void update(UnseenWatch& watch) {
  GdkWindow* gdk = gtk_widget_get_window(watch.window);
  if (!gdk || !gtk_widget_get_mapped(watch.window)) return;
  const bool minimised = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool seen = !minimised && !covered(watch, gdk);
  if (gtk_widget_get_child_visible(watch.view) == seen) return;
  auto* window = GTK_WINDOW(watch.window);
  if (!seen) {
    // Hiding the view takes the window's focus from it; it is given back below.
    GtkWidget* focus = gtk_window_get_focus(window);
    watch.had_focus = focus && (focus == watch.view || gtk_widget_is_ancestor(focus, watch.view));
    gtk_widget_set_child_visible(watch.view, FALSE);
    return;
  }
  gtk_widget_set_child_visible(watch.view, TRUE);
  // Unless the player has put the focus elsewhere meanwhile, keys go to the page again.
  if (watch.had_focus && !gtk_window_get_focus(window)) gtk_widget_grab_focus(watch.view);
  watch.had_focus = false;
}

gboolean run_update(gpointer data) {
  auto* watch = static_cast<UnseenWatch*>(data);
  watch->pending = 0;
  update(*watch);
  return G_SOURCE_REMOVE;
}

// Window changes come in bursts (a restack moves several): one check after them.
void post_update(UnseenWatch& watch) {
  if (!watch.pending) watch.pending = g_idle_add(run_update, &watch);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  switch (static_cast<XEvent*>(xevent)->type) {
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
    case CirculateNotify:
    case ReparentNotify:
    case DestroyNotify:
      post_update(*static_cast<UnseenWatch*>(data));
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* watch = static_cast<UnseenWatch*>(data);
  watch->obscured = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  post_update(*watch);
  return FALSE;
}

gboolean on_window_change(GtkWidget*, GdkEvent*, gpointer data) {
  post_update(*static_cast<UnseenWatch*>(data));
  return FALSE;
}

void drop_watch(gpointer data) {
  auto* watch = static_cast<UnseenWatch*>(data);
  if (watch->pending) g_source_remove(watch->pending);
  if (watch->root) gdk_window_remove_filter(watch->root, on_root_event, watch);
  delete watch;
}

}  // namespace

void hide_view_while_unseen(GtkWindow* window, WebKitWebView* view) {
  auto* watch = new UnseenWatch{GTK_WIDGET(window), GTK_WIDGET(view)};
  g_object_set_data_full(G_OBJECT(window), kWatchKey, watch, drop_watch);
  GtkWidget* w = GTK_WIDGET(window);
  // The X server's visibility state holds for windows it does not composite;
  // an ARGB window on a server with compositing is always "unobscured", so
  // the stacking of the root's children is read as well.
  gtk_widget_add_events(w, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(w, "visibility-notify-event", G_CALLBACK(on_visibility), watch);
  g_signal_connect(w, "window-state-event", G_CALLBACK(on_window_change), watch);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_window_change), watch);
  g_signal_connect(w, "map-event", G_CALLBACK(on_window_change), watch);
  GdkDisplay* display = gtk_widget_get_display(w);
  if (GDK_IS_X11_DISPLAY(display)) {
    watch->root = gdk_screen_get_root_window(gtk_widget_get_screen(w));
    gdk_window_set_events(watch->root,
                          static_cast<GdkEventMask>(gdk_window_get_events(watch->root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(watch->root, on_root_event, watch);
  }
}

}  // namespace hml::shell
