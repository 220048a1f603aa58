#include "shell/dialogs_gtk.h"

#include <future>

#include "main/dialogs.h"
#include "main/main_thread.h"
#include "shell/shell_app.h"

namespace hml::shell {

namespace {

template <class Fn>
void delete_callback(gpointer data, GClosure*) {
  delete static_cast<Fn*>(data);
}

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
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto future = answer->get_future();
    std::error_code ec;
    std::filesystem::path start = std::filesystem::absolute(start_folder, ec);
    run_on_main([answer, title, start] {
      GtkWidget* dialog =
          gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
      if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
      using Fn = std::function<void(std::optional<std::filesystem::path>)>;
      auto* done = new Fn([answer](std::optional<std::filesystem::path> p) { answer->set_value(std::move(p)); });
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            std::optional<std::filesystem::path> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                chosen = std::filesystem::path(name);
                g_free(name);
              }
            }
            auto* fn = static_cast<Fn*>(data);
            if (*fn) (*fn)(std::move(chosen));
            *fn = nullptr;
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          done,
          [](gpointer data, GClosure*) {
            auto* fn = static_cast<Fn*>(data);
            if (*fn) (*fn)(std::nullopt);  // closed without an answer: a cancel
            delete fn;
          },
          GConnectFlags{});
      gtk_widget_show(dialog);
    });
    return future.get();
  }
};

}  // namespace

void install_gtk_folder_picker() {
  HML_ASSERT_MAIN_THREAD();
  install_folder_picker(std::make_shared<GtkFolderPicker>());
}

Result<void> open_with_desktop(const std::string& link) {
  HML_ASSERT_MAIN_THREAD();
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) return {};
  std::string text = "cannot open " + link + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return fail(text);
}

void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                         const std::string& kind, bool question, std::function<void(bool)> done) {
  HML_ASSERT_MAIN_THREAD();
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             message_type(kind), question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  using Fn = std::function<void(bool)>;
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* fn = static_cast<Fn*>(data);
                          if (*fn) (*fn)(response == GTK_RESPONSE_YES);
                          *fn = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        new Fn(std::move(done)), delete_callback<Fn>, GConnectFlags{});
  gtk_widget_show(dialog);
}

void show_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                      std::function<void(std::vector<std::string>, bool)> done) {
  HML_ASSERT_MAIN_THREAD();
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.default_path.empty()) {
    std::filesystem::path p(request.default_path);
    if (std::filesystem::is_directory(p))
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    else if (request.save)
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
  struct State {
    std::function<void(std::vector<std::string>, bool)> done;
    bool multiple;
  };
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* st = static_cast<State*>(data);
                          std::vector<std::string> chosen;
                          if (response == GTK_RESPONSE_ACCEPT) {
                            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                            for (GSList* n = names; n; n = n->next) {
                              chosen.emplace_back(static_cast<char*>(n->data));
                              g_free(n->data);
                            }
                            g_slist_free(names);
                          }
                          if (st->done) st->done(std::move(chosen), st->multiple);
                          st->done = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        new State{std::move(done), request.multiple}, delete_callback<State>, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace hml::shell
