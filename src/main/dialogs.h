// The shell's native dialogs as the back end sees them. The shell installs its
// picker at start; tests install a fake. Callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace hml {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows a folder dialog with no owner window and blocks the calling thread
  // (never the main thread) until the player chooses a folder or cancels.
  // Answers the chosen folder, or nothing on cancel.
  virtual std::optional<std::string> pick_folder(std::string title, std::string start_folder) = 0;
};

void set_folder_picker(std::shared_ptr<FolderPicker> picker);
// The installed picker, or null when none is.
std::shared_ptr<FolderPicker> folder_picker();

}  // namespace hml
