// Native dialogs that command bodies need. The shell installs the real picker
// when it starts; until then (and in tests without a display) none is installed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hml {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;

  // Blocks the calling thread until the player chooses a folder (its path) or
  // cancels (nothing). Called on a task-pool thread, never on the main thread;
  // the dialog has no owner window, so the launcher's windows stay usable.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                           const std::filesystem::path& start_folder) = 0;
};

// Replaces the process-wide picker; callable from any thread.
void install_folder_picker(std::shared_ptr<FolderPicker> picker);

// The installed picker, or null when none is.
std::shared_ptr<FolderPicker> folder_picker();

}  // namespace hml
