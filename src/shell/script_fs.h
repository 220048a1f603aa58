// The Fs module of the page script interface: one function per operation,
// each a row of the script interface's operation table. Every path argument is
// resolved and confined to the module's scopes before the platform layer
// touches it; failures of the system read "{what} {path}: {e}" with the
// platform's error text. Pure: runs on the task pool, no GTK.
#pragma once

#include <string>

#include "main/app_context.h"
#include "main/result.h"
#include "main/strict_json.h"
#include "shell/script_policy.h"

namespace hml::shell {

// One call's arguments with the scopes they are checked against.
struct FsRequest {
  const json& args;
  const FsRoots& roots;
  const ScriptModule& module;

  // The string at `key` as a path inside the scopes.
  Result<std::filesystem::path> path(const char* key) const;
};

using FsOperation = Result<json> (*)(const FsRequest&);

// {path} -> whether anything is there.
Result<json> fs_exists(const FsRequest& r);
// {path} -> the content as a string (bytes that are not UTF-8 are replaced on
// the way to the page).
Result<json> fs_read_text_file(const FsRequest& r);
// {path} -> the content as an array of byte values.
Result<json> fs_read_binary_file(const FsRequest& r);
// {path, contents}: replaces the file atomically.
Result<json> fs_write_text_file(const FsRequest& r);
// {path} -> [{name, path, isDir}].
Result<json> fs_read_dir(const FsRequest& r);
// {path, recursive}
Result<json> fs_create_dir(const FsRequest& r);
// {path}: a file or a link, never a folder.
Result<json> fs_remove_file(const FsRequest& r);
// {path, recursive}
Result<json> fs_remove_dir(const FsRequest& r);
// {oldPath, newPath}
Result<json> fs_rename_file(const FsRequest& r);
// {source, destination}
Result<json> fs_copy_file(const FsRequest& r);

}  // namespace hml::shell
