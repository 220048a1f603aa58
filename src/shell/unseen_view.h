// A window's web view stops drawing while nobody can see the window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace hml::shell {

// While the window is minimised, marked hidden by the window manager (a
// compositing one marks windows minimised or on another workspace so) or fully
// covered by other windows, `view` is unmapped as in a hidden window: the
// engine stops drawing and the page's visibilityState turns "hidden"; it is
// mapped again once the window can be seen, with the keyboard focus it had. A
// shaped window above covers only what its shape holds. The view keeps its
// size. Call before the window is realized. Main thread.
void hide_view_while_unseen(GtkWindow* window, WebKitWebView* view);

}  // namespace hml::shell
