// Native dialogs of the page script interface.
// Every function here runs on the main thread; the callbacks run there too.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "main/result.h"
#include "main/strict_json.h"

namespace hml::shell {

// Both dialogs belong to the program's visible window (attach_dialog).

// A message (OK) or question (Yes/No) dialog; `done` gets whether Yes was chosen.
void show_message_dialog(const std::string& title, const std::string& message, const std::string& kind, bool question,
                         std::function<void(bool)> done);

struct FileDialogRequest {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
};

// `done` gets the chosen paths (none on cancel) and whether several were allowed.
void show_file_dialog(const FileDialogRequest& request, std::function<void(std::vector<std::string>, bool)> done);

}  // namespace hml::shell
