/*
 * Shows GTK folder, file and message dialogs and keeps them with a visible window of the program.
 * Each dialog passes through attach_dialog(), which lists it and places it; reattach_dialogs()
 * places the listed ones again when the owner may have changed. Answers travel through a
 * heap-allocated callback that belongs to the dialog's "response" handler. The folder picker turns
 * that callback into a blocking wait on another thread, while the rest of the dialog work,
 * including the shared list, stays on the main thread.
 */
#include "shell/dialogs_gtk.h"

#include <algorithm>
#include <future>

#include "main/dialogs.h"
#include "main/main_thread.h"
#include "shell/shell_app.h"
#include "shell/shell_window.h"

namespace hml::shell {

namespace {

// GLib calls this when it releases the signal handler, so the callback object is freed whether or
// not the dialog was answered.
template <class Fn>
void delete_callback(gpointer data, GClosure*) {
  delete static_cast<Fn*>(data);
}

// Main thread only.
std::weak_ptr<ShellApp> dialog_app;
// Pointers without ownership; the "destroy" handler set in attach_dialog() takes each out before
// it dangles.
std::vector<GtkWindow*> open_dialogs;

// The first shown window in creation order: main once it is shown, else the splash.
GtkWindow* visible_program_window() {
  // Held weakly, so dialogs do not keep the app alive; once it is gone they have no owner.
  auto app = dialog_app.lock();
  if (!app) return nullptr;
  for (const auto& w : app->live_windows()) {
    GtkWindow* window = w->gtk_window();
    if (window && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

// Centres a shown dialog on its owner; a dialog not shown yet is centred by GTK when it maps.
void centre_on(GtkWindow* dialog, GtkWindow* owner) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(dialog))) return;
  int x = 0, y = 0, width = 0, height = 0, dialog_width = 0, dialog_height = 0;
  gtk_window_get_position(owner, &x, &y);
  gtk_window_get_size(owner, &width, &height);
  gtk_window_get_size(dialog, &dialog_width, &dialog_height);
  // An owner at x = 100 with width 800 and a dialog of width 300 give 100 + 250 = 350. A dialog
  // larger than its owner sticks out evenly on both sides.
  gtk_window_move(dialog, x + (width - dialog_width) / 2, y + (height - dialog_height) / 2);
}

// Ties a dialog to the currently visible program window and raises it. It can be called
// repeatedly; with no visible window it leaves the dialog as it is.
void place(GtkWindow* dialog) {
  GtkWindow* owner = visible_program_window();
  if (!owner) return;
  // Only a change of owner moves the dialog, so a later call does not undo where the player has
  // dragged it.
  if (gtk_window_get_transient_for(dialog) != owner) {
    gtk_window_set_transient_for(dialog, owner);
    centre_on(dialog, owner);
  }
  // Without a window manager nothing keeps a transient window above its
  // owner: a window mapped later (main at the hand-over) would cover it.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(dialog)); gdk && gtk_widget_get_mapped(GTK_WIDGET(dialog)))
    gdk_window_raise(gdk);
}

// A kind other than "error" and "warning" is shown as information.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "error") return GTK_MESSAGE_ERROR;
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  return GTK_MESSAGE_INFO;
}

// Runs the folder dialog on the main loop and blocks the calling task-pool
// thread until the player answers; the main loop stays live meanwhile.
class GtkFolderPicker : public FolderPicker {
 public:
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::filesystem::path& start_folder) override {
    // On the main thread the wait below would stop the loop that answers it.
    if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    // Shared because the promise must live on after the posted lambda has returned, until the
    // dialog is answered.
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto future = answer->get_future();
    std::error_code ec;
    // With an error code, absolute() returns an empty path on failure; the check below then leaves
    // the start folder to GTK.
    std::filesystem::path start = std::filesystem::absolute(start_folder, ec);
    run_on_main([answer, title, start] {
      GtkWidget* dialog =
          gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
      // Not modal: the launcher's windows stay usable while it is open.
      attach_dialog(GTK_WINDOW(dialog));
      if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
      using Fn = std::function<void(std::optional<std::filesystem::path>)>;
      // Freed by the release function passed at the end of this connect call, not by the response
      // handler.
      auto* done = new Fn([answer](std::optional<std::filesystem::path> p) { answer->set_value(std::move(p)); });
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            std::optional<std::filesystem::path> chosen;
            // Cancel, Escape and closing the window arrive as other responses and leave `chosen`
            // empty, which the caller sees as no folder.
            if (response == GTK_RESPONSE_ACCEPT) {
              // GTK returns null when the choice has no local file name; otherwise the string is
              // ours to free.
              if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                chosen = std::filesystem::path(name);
                g_free(name);
              }
            }
            auto* fn = static_cast<Fn*>(data);
            // The callback is emptied right after use. The release function would otherwise answer
            // again, and setting a promise twice throws.
            if (*fn) (*fn)(std::move(chosen));
            *fn = nullptr;
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          done,
          [](gpointer data, GClosure*) {
            // Still set here means the dialog went away without a response. Without this answer
            // the thread in pick_folder() would wait for ever.
            auto* fn = static_cast<Fn*>(data);
            if (*fn) (*fn)(std::nullopt);  // closed without an answer: a cancel
            delete fn;
          },
          GConnectFlags{});
      gtk_widget_show(dialog);
    });
    // Blocks until one of the two handlers above has set the promise.
    return future.get();
  }
};

}  // namespace

// Until this has run, `dialog_app` is empty and dialogs open without an owner.
void install_gtk_dialogs(std::weak_ptr<ShellApp> app) {
  HML_ASSERT_MAIN_THREAD();
  dialog_app = std::move(app);
  install_folder_picker(std::make_shared<GtkFolderPicker>());
}

// Call it before the dialog is shown: the "map-event" handler has to be connected by then, and GTK
// needs the owner to centre the window when it maps.
void attach_dialog(GtkWindow* dialog) {
  HML_ASSERT_MAIN_THREAD();
  gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
  open_dialogs.push_back(dialog);
  g_signal_connect(dialog, "destroy",
                   G_CALLBACK(+[](GtkWidget* w, gpointer) { std::erase(open_dialogs, GTK_WINDOW(w)); }), nullptr);
  // Raised once it is on screen, over whatever was mapped meanwhile.
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     place(GTK_WINDOW(w));
                     // FALSE lets the other handlers of the event run too.
                     return FALSE;
                   }),
                   nullptr);
  // Sets the owner now; the raising has to wait for the map event, since the dialog has no mapped
  // window yet.
  place(dialog);
}

void reattach_dialogs() {
  HML_ASSERT_MAIN_THREAD();
  // Works on a copy, so a handler that runs during the placing can change `open_dialogs` without
  // breaking the loop.
  for (GtkWindow* dialog : std::vector<GtkWindow*>(open_dialogs)) place(dialog);
}

Result<void> open_with_desktop(const std::string& link) {
  HML_ASSERT_MAIN_THREAD();
  GError* error = nullptr;
  // On failure GLib allocates the error, which is freed below once its message has been copied
  // into the text.
  if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) return {};
  std::string text = "cannot open " + link + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return fail(text);
}

// Returns at once; `done` runs later on the main loop. It gets true only for Yes, so OK, No and
// closing the window all give false. If the dialog is destroyed without a response, `done` is
// freed without being called.
void show_message_dialog(const std::string& title, const std::string& message, const std::string& kind, bool question,
                         std::function<void(bool)> done) {
  HML_ASSERT_MAIN_THREAD();
  // Not destroyed with its owner: the splash window goes at the hand-over,
  // and the dialog moves over to main then.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(kind),
                                             question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  attach_dialog(GTK_WINDOW(dialog));
  using Fn = std::function<void(bool)>;
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* fn = static_cast<Fn*>(data);
                          // Called before the dialog is destroyed, and emptied afterwards so that
                          // a second response cannot report twice.
                          if (*fn) (*fn)(response == GTK_RESPONSE_YES);
                          *fn = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        new Fn(std::move(done)), delete_callback<Fn>, GConnectFlags{});
  gtk_widget_show(dialog);
}

void show_file_dialog(const FileDialogRequest& request, std::function<void(std::vector<std::string>, bool)> done) {
  HML_ASSERT_MAIN_THREAD();
  // `save` wins over `directory` when both are set.
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  attach_dialog(GTK_WINDOW(dialog));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK has no multiple selection for saving, so the wish is dropped there.
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  // Takes effect only in save mode, where GTK then asks before an existing file is chosen.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.default_path.empty()) {
    std::filesystem::path p(request.default_path);
    // An existing directory becomes the start folder. Otherwise a save takes the last part as the
    // proposed name, "out.txt" from "/data/out.txt", and the other modes ignore the path.
    if (std::filesystem::is_directory(p))
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    else if (request.save)
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
  // Carries `multiple` along because `request` is only a reference and may be gone when the answer
  // comes.
  struct State {
    std::function<void(std::vector<std::string>, bool)> done;
    bool multiple;
  };
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* st = static_cast<State*>(data);
                          std::vector<std::string> chosen;
                          if (response == GTK_RESPONSE_ACCEPT) {
                            // Both the list and the strings in it belong to the caller: each name
                            // is freed after copying, then the list itself.
                            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                            for (GSList* n = names; n; n = n->next) {
                              chosen.emplace_back(static_cast<char*>(n->data));
                              g_free(n->data);
                            }
                            g_slist_free(names);
                          }
                          // A cancelled dialog reports an empty list. `multiple` is passed back as
                          // requested, even for a save.
                          if (st->done) st->done(std::move(chosen), st->multiple);
                          st->done = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        new State{std::move(done), request.multiple}, delete_callback<State>, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace hml::shell
