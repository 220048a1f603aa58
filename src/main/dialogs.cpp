/*
 * Keeps one process-wide picker behind a mutex. Readers receive their own shared_ptr copy, so
 * installing another picker does not destroy one that is still in use.
 */
#include "main/dialogs.h"

#include <mutex>

namespace hml {
namespace {

std::mutex& picker_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<FolderPicker>& picker_slot() {
  static std::shared_ptr<FolderPicker> slot;
  return slot;
}

}  // namespace

void install_folder_picker(std::shared_ptr<FolderPicker> picker) {
  std::lock_guard lock(picker_mutex());
  picker_slot() = std::move(picker);
}

std::shared_ptr<FolderPicker> folder_picker() {
  std::lock_guard lock(picker_mutex());
  return picker_slot();
}

}  // namespace hml
