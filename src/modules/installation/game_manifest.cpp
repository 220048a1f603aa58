/*
 * Turns manifest text into checked file entries, builds the addresses and request profiles for
 * fetching them, and computes SHA-256 digests of local files. Parsing tries three readers in turn:
 * a plain scanner for the usual form, an event-driven reader for other well-formed text, and the
 * strict reader, which also supplies the error text. Whichever one succeeds, the paths must then
 * pass the confinement check. The digest code shares one pair of helpers, so a file hashed while
 * it is being written gives the same result and error texts as one hashed in one go.
 */
#include "modules/installation/game_manifest.h"

#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "main/utf8.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace hml::installation {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Tests for a NUL, a leading separator, a drive letter and then the components; the first hit
// gives the reason. Both separators count on every platform, so "data\..\x" is refused even where
// a backslash is an ordinary character in a name. An empty path passes.
std::string confinement_error(std::string_view path) {
  const char* why = nullptr;
  if (path.find('\0') != std::string_view::npos) {
    // The system would cut the name short at the NUL and act on another file.
    why = "it holds a NUL character";
  } else if (!path.empty() && is_separator(path.front())) {
    why = "it is absolute";
  } else if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    why = "it names a drive";
  } else {
    // Walks the parts between separators: "a/../b" gives "a", ".." and "b". After a trailing
    // separator start equals the size, which yields one harmless empty part.
    for (std::size_t start = 0; start <= path.size() && !why;) {
      std::size_t end = start;
      while (end < path.size() && !is_separator(path[end])) ++end;
      // Only a part of exactly two dots counts; "..a" is an ordinary name.
      if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') why = "it leaves the game folder";
      start = end + 1;
    }
  }
  if (!why) return {};
  return "refused manifest path " + strict_json::debug_quote(path) + ": " + why;
}

namespace {

// Reads a well-formed manifest straight into entries, without building a
// document tree: a manifest of 100,000 entries would otherwise cost several
// times its own size. It accepts exactly what the strict reader accepts and
// gives up on anything else, leaving the error text to the strict reader.
class ManifestSax : public nlohmann::json_sax<json> {
 public:
  std::vector<GameFile> files;

  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t v) override {
    // A negative number is no size, yet it is still fine inside an ignored value, so scalar()
    // decides.
    if (v < 0) return scalar(Kind::Other);
    unsigned_ = static_cast<std::uint64_t>(v);
    return scalar(Kind::Unsigned);
  }
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_ = v;
    return scalar(Kind::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    // Points at the parser's own string, which scalar() may move from during this call; the
    // pointer is of no use afterwards.
    text_ = &v;
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return false; }

  // depth_ counts the open containers: 0 outside, 1 in the manifest array, 2 in an entry, more
  // inside the value of an unknown key. An object starts an entry at depth 1; at depth 2 it is
  // accepted only as such an ignored value.
  bool start_object(std::size_t) override {
    if (depth_ == 1) {
      entry_ = GameFile{};
      seen_ = 0;
      object_entry_ = true;
    } else if (depth_ == 0 || (depth_ == 2 && (!object_entry_ || field_ >= 0))) {
      return false;  // the manifest is no array, or a field's value is an object
    }
    return open();
  }
  bool key(string_t& k) override {
    if (depth_ == 2) {
      // The field number is also its bit in seen_: path 1, size 2, hash 4. An unknown key gives
      // -1, and its value is then skipped whatever its type.
      field_ = k == "path" ? 0 : k == "size" ? 1 : k == "hash" ? 2 : -1;
      if (field_ >= 0 && (seen_ & (1u << field_))) return false;  // duplicate field
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // An entry may also be an array of path, size and hash in that order; field_ then counts
    // positions instead of following keys.
    if (depth_ == 1) {
      entry_ = GameFile{};
      seen_ = 0;
      object_entry_ = false;
      field_ = 0;
    } else if (depth_ == 2 && (!object_entry_ || field_ >= 0)) {
      return false;  // a field's value is an array
    }
    return open();
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { String, Unsigned, Other };

  bool open() {
    // The strict reader's nesting limit.
    return ++depth_ < 128;
  }
  bool close() {
    --depth_;
    // Back at depth 1 an entry has just ended, and 7 is 1 | 2 | 4, all three fields seen. Closing
    // the manifest itself leads to depth 0 and adds nothing.
    if (depth_ == 1) {
      if (seen_ != 7) return false;  // a missing field, or an array entry not of three values
      files.push_back(std::move(entry_));
    }
    return true;
  }
  bool scalar(Kind kind) {
    if (depth_ == 0) return false;
    if (depth_ == 1) return false;  // an entry that is no record
    if (depth_ > 2) return true;    // inside an ignored value
    // After the third value of an array entry field_ is 3, so a fourth is refused.
    if (!object_entry_) {
      if (field_ > 2) return false;
    } else if (field_ < 0) {
      return true;
    }
    bool ok = false;
    switch (field_) {
      case 0:
        ok = kind == Kind::String;
        if (ok) entry_.path = std::move(*text_);
        break;
      case 1:
        ok = kind == Kind::Unsigned;
        if (ok) entry_.size = unsigned_;
        break;
      case 2:
        ok = kind == Kind::String;
        if (ok) entry_.hash = std::move(*text_);
        break;
      default:
        break;
    }
    seen_ |= 1u << field_;
    if (!object_entry_) ++field_;
    return ok;
  }

  std::size_t depth_ = 0;
  GameFile entry_;
  unsigned seen_ = 0;
  int field_ = -1;
  bool object_entry_ = true;
  std::uint64_t unsigned_ = 0;
  string_t* text_ = nullptr;
};

// The form manifests are written in: objects of exactly the three fields, in
// any order, strings without escapes, sizes as plain digits. Anything else
// (escapes, other keys, array entries, malformed text) is left to the general
// readers; `nullopt` says so.
class CanonicalManifest {
 public:
  explicit CanonicalManifest(std::string_view text) : t_(text) {}

  // A failure anywhere gives up the whole read, so the helpers need not restore p_. An empty array
  // is a success with no entries, which differs from `nullopt`.
  std::optional<std::vector<GameFile>> read() {
    if (!is_valid_utf8(t_)) return std::nullopt;
    std::vector<GameFile> files;
    // Guesses the count from the length: 9,600,000 bytes reserve 100,000 entries. The cap of
    // 1,048,576 limits the memory taken up front; the list can still grow past it.
    files.reserve(std::min<std::size_t>(t_.size() / 96, 1u << 20));
    if (!take('[')) return std::nullopt;
    if (!take(']')) {
      do {
        GameFile f;
        if (!entry(f)) return std::nullopt;
        files.push_back(std::move(f));
      } while (take(','));
      if (!take(']')) return std::nullopt;
    }
    skip_space();
    if (p_ != t_.size()) return std::nullopt;
    return files;
  }

 private:
  void skip_space() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool take(char c) {
    skip_space();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool plain_string(std::string_view& out) {
    if (!take('"')) return false;
    // The first quote is taken as the end. If it was an escaped one, its backslash lies inside
    // `out` and the loop below refuses the string.
    const std::size_t end = t_.find('"', p_);
    if (end == std::string_view::npos) return false;
    out = t_.substr(p_, end - p_);
    for (char c : out) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    p_ = end + 1;
    return true;
  }
  bool number(std::uint64_t& out) {
    skip_space();
    const std::size_t start = p_;
    out = 0;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(t_[p_] - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. After
      // 1844674407370955161 a digit 5 still fits and gives the largest 64-bit value; a 6 is
      // refused.
      if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      out = out * 10 + digit;
      ++p_;
    }
    // No digits, or a leading zero: not plain.
    return p_ > start && !(t_[start] == '0' && p_ - start > 1);
  }
  // Duplicate and unknown keys end in the refusal, so `seen` is 7 only when each field was read
  // once. A size like 12.5 stops at the point, where neither "," nor "}" matches, and is refused
  // as well.
  bool entry(GameFile& f) {
    if (!take('{')) return false;
    unsigned seen = 0;
    do {
      std::string_view key;
      if (!plain_string(key) || !take(':')) return false;
      std::string_view value;
      if (key == "path" && !(seen & 1u) && plain_string(value)) {
        f.path = value;
        seen |= 1u;
      } else if (key == "size" && !(seen & 2u) && number(f.size)) {
        seen |= 2u;
      } else if (key == "hash" && !(seen & 4u) && plain_string(value)) {
        f.hash = value;
        seen |= 4u;
      } else {
        return false;
      }
    } while (take(','));
    return take('}') && seen == 7u;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

std::optional<std::vector<GameFile>> read_manifest_fast(std::string_view text) {
  if (auto canonical = CanonicalManifest(text).read()) return canonical;
  // The library would skip a byte order mark silently, so this has to be tested before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // refused by the strict reader
  ManifestSax sax;
  // Entries take about a hundred bytes of text each.
  sax.files.reserve(std::min<std::size_t>(text.size() / 96, 1u << 20));
  bool ok = false;
  try {
    // `true` makes text after the array an error, and `false` does the same for comments.
    ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return std::move(sax.files);
}

}  // namespace

// The fast readers report no reason: when they give nothing, the strict reader parses the text
// again and its entries or its error stand. A single refused path fails the whole manifest.
Result<std::vector<GameFile>> parse_game_manifest(std::string_view text) {
  auto fast = read_manifest_fast(text);
  auto files =
      fast ? Result<std::vector<GameFile>>(std::move(*fast)) : strict_json::parse_as<std::vector<GameFile>>(text);
  if (!files) return files;
  for (const GameFile& f : *files) {
    if (std::string e = confinement_error(f.path); !e.empty()) return fail(e);
  }
  return files;
}

// The path constants begin with "/", so the origin is expected without one at its end.
std::string manifest_url(std::string_view origin) { return std::string(origin) + std::string(kManifestPath); }

std::string with_forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) c = c == '\\' ? '/' : c;
  return out;
}

std::string game_file_url(std::string_view origin, std::string_view path) {
  return std::string(origin) + std::string(kDownloadFolder) + with_forward_slashes(path);
}

http::ClientProfile install_profile(const http::TrustSettings& trust) {
  return http::ClientProfile{std::chrono::seconds(60), std::string(kUserAgent), trust, http::launcher_headers()};
}

namespace {

// Shared by the update check and the probe, whose profiles differ only in their durations of 30
// and 10 seconds.
http::Headers json_request_headers() {
  return http::launcher_headers({{"User-Agent", std::string(kUserAgent)}, {"Accept", "application/json"}});
}

constexpr std::size_t kDigestBuffer = 8192;

// Opens the digest of one file; errors in the forms of hash_file_hex.
Result<std::unique_ptr<platform::Sha256Reader>> digest_reader(Result<platform::ReadOnlyFile> opened) {
  // A failed opening arrives as a value, so callers can pass on the result of open_regular without
  // testing it.
  if (!opened) return fail("Failed to open file: " + opened.error());
  return std::make_unique<platform::Sha256Reader>(std::move(opened).value(), kDigestBuffer);
}

// finish() reads whatever is left of the file, so this serves an untouched reader as well as one
// that has already read a part.
Result<std::string> finish_hex(platform::Sha256Reader& reader) {
  auto digest = reader.finish();
  if (!digest) return fail("Failed to read file: " + digest.error());
  return platform::to_hex(*digest);
}

}  // namespace

http::ClientProfile update_check_profile(const http::TrustSettings& trust) {
  return http::ClientProfile{std::chrono::seconds(30), std::string(kUserAgent), trust, json_request_headers()};
}

http::ClientProfile probe_profile(const http::TrustSettings& trust) {
  return http::ClientProfile{std::chrono::seconds(10), std::string(kUserAgent), trust, json_request_headers()};
}

Result<std::string> hash_file_hex(const std::filesystem::path& file) {
  auto reader = digest_reader(platform::ReadOnlyFile::open_regular(file));
  if (!reader) return std::move(reader).take_error();
  return finish_hex(**reader);
}

Result<std::string> hash_file_hex(const platform::GameFolder& folder, const std::string& relative) {
  auto reader = digest_reader(folder.open_regular(relative));
  if (!reader) return std::move(reader).take_error();
  return finish_hex(**reader);
}

// The file is opened on the new thread, so a failed opening shows only in the result of finish().
FollowingDigest::FollowingDigest(std::filesystem::path file)
    : thread_([this, file] { run(platform::ReadOnlyFile::open_regular(file)); }) {}

// `mutable` lets the lambda move its captured opening into run().
FollowingDigest::FollowingDigest(Result<platform::ReadOnlyFile> file)
    : thread_([this, opened = std::move(file)]() mutable { run(std::move(opened)); }) {}

// After finish() the thread is joined already and joinable() is false. Otherwise a read under way
// completes first, and the next wait in run() sees cancelled_.
FollowingDigest::~FollowingDigest() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The total replaces the earlier one: after two blocks of 4096 bytes the second call passes 8192.
void FollowingDigest::written(std::uint64_t total) {
  {
    std::lock_guard lock(mutex_);
    written_ = total;
  }
  wake_.notify_all();
}

// Works once: it joins the thread and moves the result out. result_ needs no lock, because join()
// puts the thread's writes before this read.
Result<std::string> FollowingDigest::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  thread_.join();
  return std::move(*result_);
}

// Each way out sets result_, except cancellation, which comes from the destructor, when nobody
// will ask for it.
void FollowingDigest::run(Result<platform::ReadOnlyFile> file) {
  auto reader = digest_reader(std::move(file));
  if (!reader) {
    result_ = std::move(reader).take_error();
    return;
  }
  std::uint64_t done = 0;
  bool behind_end = false;  // the file ended before what was written: wait for the end
  for (;;) {
    std::uint64_t target = 0;
    {
      std::unique_lock lock(mutex_);
      // Once behind_end is set, written bytes no longer wake the loop; it would otherwise spin on
      // reads that bring nothing, as written_ stays above done.
      wake_.wait(lock, [&] { return cancelled_ || finished_ || (!behind_end && written_ > done); });
      if (cancelled_) return;
      if (finished_) break;
      target = written_;
    }
    // The lock is free during the read, so written() does not wait for the disk. With 5000 bytes
    // done and 8192 written, this asks for 3192.
    auto got = (*reader)->read(target - done);
    if (!got) {
      result_ = fail("Failed to read file: " + got.error());
      return;
    }
    done += *got;
    behind_end = done < target;
  }
  // Bytes not yet read when finish() was called are read here, up to the end of the file.
  result_ = finish_hex(**reader);
}

}  // namespace hml::installation
