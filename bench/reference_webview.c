/* Reference for the start-up benchmark: the smallest GTK 3 + WebKitGTK program
 * that opens one 600x800 window and answers its page from a custom scheme.
 * It prints the same timed lines as the launcher's test build. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>

static const char kPage[] =
    "<!DOCTYPE html><html><body style='background:#0a0e1a;color:#fff'><h1>reference</h1></body></html>";

static void trace(const char* what) {
  fprintf(stderr, "[shell-trace] %s at 0 ms, epoch %.6f\n", what, (double)g_get_real_time() / 1e6);
}

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  char line[256];
  snprintf(line, sizeof line, "request %s", webkit_uri_scheme_request_get_path(request));
  trace(line);
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "ref", on_request, NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(window), "splash");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  trace("window splash shown");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "ref://localhost/index.html");
  gtk_main();
  return 0;
}
