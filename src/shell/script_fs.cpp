/*
 * Carries out the file operations pages ask for, each as a function from an FsRequest to JSON or
 * an error. They share one path: FsRequest::path turns an argument into a path inside the scopes,
 * the platform layer does the work, and the helpers shape the outcome. A path error is passed on
 * as it stands, while a system error gets the operation and the path put in front. No state is
 * kept between calls.
 */
#include "shell/script_fs.h"

#include "platform/files.h"
#include "shell/script_args.h"

namespace hml::shell {

namespace fs = std::filesystem;

// A missing or mistyped argument reaches resolve_fs_path as an empty string, which then decides
// the outcome.
Result<fs::path> FsRequest::path(const char* key) const { return resolve_fs_path(text_arg(args, key), roots, module); }

namespace {

// With "cannot open", /a/b and "denied" the text is "cannot open /a/b: denied".
Error failed(std::string_view what, const fs::path& p, const std::string& e) {
  return fail(std::string(what) + " " + p.string() + ": " + e);
}

Result<std::string> read_whole(const fs::path& p) {
  auto file = platform::ReadOnlyFile::open_regular(p);
  if (!file) return failed("cannot open", p, file.error());
  auto bytes = file->read_to_end();
  if (!bytes) return failed("cannot read", p, bytes.error());
  return bytes;
}

// The answer of an operation that answers nothing.
Result<json> done(const Result<void>& r, std::string_view what, const fs::path& p) {
  if (!r) return failed(what, p, r.error());
  return json(nullptr);
}

}  // namespace

Result<json> fs_exists(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  return json(platform::path_exists(*p));
}

Result<json> fs_read_text_file(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  auto bytes = read_whole(*p);
  if (!bytes) return std::move(bytes).take_error();
  return json(std::move(bytes).value());
}

Result<json> fs_read_binary_file(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  auto bytes = read_whole(*p);
  if (!bytes) return std::move(bytes).take_error();
  json values = json::array();
  // Reading as unsigned char keeps the values in 0 to 255; a signed char would turn byte 0xFF into
  // -1.
  for (unsigned char ch : *bytes) values.push_back(ch);
  return values;
}

Result<json> fs_write_text_file(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  // Missing contents read as empty, so the file is then replaced by an empty one.
  return done(platform::replace_file_atomically(*p, text_arg(r.args, "contents")), "cannot write", *p);
}

Result<json> fs_read_dir(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  auto listed = platform::list_folder(*p);
  if (!listed) return failed("cannot read folder", *p, listed.error());
  json entries = json::array();
  for (const platform::FolderEntry& e : *listed) {
    // The path is the resolved folder joined with the name: "b" in /a gives /a/b.
    entries.push_back({{"name", e.name}, {"path", (*p / e.name).string()}, {"isDir", e.is_folder}});
  }
  return entries;
}

Result<json> fs_create_dir(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  auto made = flag_arg(r.args, "recursive") ? platform::create_folders(*p) : platform::create_folder(*p);
  return done(made, "cannot create folder", *p);
}

Result<json> fs_remove_file(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  // fs_remove_dir uses remove_entry for folders as well, so without this test a folder could be
  // removed here.
  if (platform::is_folder(*p)) return fail(p->string() + " is a folder");
  return done(platform::remove_entry(*p), "cannot remove", *p);
}

Result<json> fs_remove_dir(const FsRequest& r) {
  auto p = r.path("path");
  if (!p) return std::move(p).take_error();
  auto removed = flag_arg(r.args, "recursive") ? platform::remove_tree(*p) : platform::remove_entry(*p);
  return done(removed, "cannot remove", *p);
}

Result<json> fs_rename_file(const FsRequest& r) {
  auto from = r.path("oldPath");
  if (!from) return std::move(from).take_error();
  // Both paths are resolved before anything is renamed; a later system error names the old path
  // only.
  auto to = r.path("newPath");
  if (!to) return std::move(to).take_error();
  return done(platform::rename_entry(*from, *to), "cannot rename", *from);
}

Result<json> fs_copy_file(const FsRequest& r) {
  auto from = r.path("source");
  if (!from) return std::move(from).take_error();
  auto to = r.path("destination");
  if (!to) return std::move(to).take_error();
  return done(platform::copy_regular_file(*from, *to), "cannot copy", *from);
}

}  // namespace hml::shell
