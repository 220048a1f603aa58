/*
 * Parses JSON text into a tree of Nodes that carry line and column, then reads typed values from
 * that tree with errors that name the place. parse() drives nlohmann's SAX parser with TreeBuilder
 * as its handler, while CountingIterator tells the builder how far the lexer has read. Open
 * containers wait on a stack until they close, and the root leaves through finish(). from_value()
 * builds the same kind of tree from an existing json value but sets no places, so the typed
 * readers and read_record() serve both sources.
 */
#include "main/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace hml::strict_json {
namespace {

using Kind = Node::Kind;

// serde-style nesting limit: deeper documents are refused rather than risking
// the stack of the recursive readers.
constexpr std::size_t kMaxDepth = 128;

// An input iterator over the text that records how far the lexer has read, so
// the SAX handler knows where each token ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // furthest points to the builder's own pointer, so all copies of the iterator report to one
  // place. The end iterator gets null and records nothing.
  CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    // Moves forward only, so stepping an older copy cannot pull the recorded offset back.
    if (furthest_ && p_ > *furthest_) *furthest_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Compares positions alone, because the begin and end iterators differ in furthest_.
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char** furthest_ = nullptr;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Holds the state of a single parse. text_ and furthest_ point into the caller's buffer, which
// must outlive the builder. A callback that returns false stops the parser.
class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text), furthest_(text.data()) {}

  const char** furthest() { return &furthest_; }

  bool null() override { return value(Node{}, false); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = v;
    return value(std::move(n), false);
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    // Sorted by sign, as in from_value(): -0 arrives here as 0 and becomes Uint, so the unsigned
    // readers accept it.
    if (v < 0) {
      n.kind = Kind::Int;
      n.integer = v;
    } else {
      n.kind = Kind::Uint;
      n.unsigned_ = static_cast<std::uint64_t>(v);
    }
    return value(std::move(n), true);
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Kind::Uint;
    n.unsigned_ = v;
    return value(std::move(n), true);
  }
  // Integers too large for 64 bits also arrive here: 18446744073709551616 becomes a Float, and the
  // integer readers then refuse it as a wrong type.
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Kind::Float;
    n.number = v;
    return value(std::move(n), true);
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Kind::String;
    n.text = std::move(v);
    return value(std::move(n), false);
  }
  // JSON text has no binary values; the SAX interface demands the override.
  bool binary(binary_t&) override { return value(Node{}, false); }

  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool key(string_t& k) override {
    // The parser reports a key before its value, so keys and key_places get their entry here and
    // items gets its own when the value is attached. The same index then names one member in all
    // three.
    Node& obj = stack_.back();
    obj.keys.push_back(std::move(k));
    obj.key_places.push_back(place_after(offset()));
    last_event_ = offset();
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    if (error_) return false;
    // The root is complete, so the fault lies in what follows it. For `{} x` root_end_ is 2, the
    // space is skipped to offset 3, and the error names column 4, the x itself.
    if (root_done_) {
      std::size_t at_off = skip_space(root_end_);
      error_ = "trailing characters" + at(place_after(std::min(at_off + 1, text_.size())));
      return false;
    }
    std::string what = ex.what();
    // Drop nlohmann's "[json.exception...] parse error at line L, column C: " prefix;
    // the place is appended in our own form.
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    std::size_t off = std::min(position, text_.size());
    // Blank text, or input that ends where a token was due, gets this fixed message instead of the
    // parser's own.
    if (skip_space(0) == text_.size() || (last_token.empty() && off >= text_.size())) {
      what = "EOF while parsing a value";
    }
    error_ = what + at(place_after(off));
    return false;
  }

  // A recorded error outranks the parser's return value. The tree is moved out, so this may be
  // called once per builder.
  Result<Node> finish(bool ok) {
    if (error_) return fail(*error_);
    if (!ok || !root_) return fail("EOF while parsing a value" + at(place_after(text_.size())));
    return std::move(*root_);
  }

  void set_error(std::string e) { error_ = std::move(e); }

 private:
  std::size_t offset() const { return static_cast<std::size_t>(furthest_ - text_.data()); }

  std::size_t skip_space(std::size_t off) const {
    while (off < text_.size() && is_json_space(text_[off])) ++off;
    return off;
  }

  // Line and column of the byte just before `off` (1-based line, column counted
  // as bytes since the line's start). Offsets arrive in increasing order.
  Place place_after(std::size_t off) {
    while (cursor_ < off && cursor_ < text_.size()) {
      if (text_[cursor_] == '\n') {
        ++line_;
        line_start_ = cursor_ + 1;
      }
      ++cursor_;
    }
    return Place{static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(off - line_start_)};
  }

  // Finds where the coming value starts. The parser does not report spaces, commas or colons, so
  // they are skipped from the end of the last event. In `{"a": 1}` the key ends at offset 4 and
  // the value begins at 6.
  std::size_t value_begin() const {
    std::size_t off = last_event_;
    while (off < text_.size() && (is_json_space(text_[off]) || text_[off] == ',' || text_[off] == ':')) ++off;
    return off;
  }

  bool value(Node n, bool number) {
    // In `[12]` the lexer has already taken the bracket, so offset() is 4 and end drops to 3. A
    // lone `12` ends in a digit and keeps 2.
    std::size_t end = offset();
    // The lexer reads one byte past a number unless the text ends there.
    if (number && end > 0 && end <= text_.size() && !is_number_char(text_[end - 1])) --end;
    // place_after() names the byte before its offset, so adding 1 makes it name the value's first
    // byte.
    n.begin = place_after(value_begin() + 1);
    n.end = place_after(end);
    last_event_ = end;
    return attach(std::move(n));
  }

  bool open(Kind kind) {
    // Tested before the push: 128 containers may be open at once, and opening the 129th stops the
    // parse.
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded" + at(place_after(offset()));
      return false;
    }
    Node n;
    n.kind = kind;
    n.begin = place_after(value_begin() + 1);
    last_event_ = offset();
    stack_.push_back(std::move(n));
    return true;
  }

  bool close() {
    // The parser reports an end only after its matching start, so the stack is not empty here.
    Node n = std::move(stack_.back());
    stack_.pop_back();
    n.end = place_after(offset());
    last_event_ = offset();
    return attach(std::move(n));
  }

  bool attach(Node n) {
    // With no container open, the node is the root. Otherwise it belongs to the innermost open
    // container, the last on the stack.
    if (stack_.empty()) {
      root_ = std::move(n);
      root_done_ = true;
      root_end_ = last_event_;
      return true;
    }
    stack_.back().items.push_back(std::move(n));
    return true;
  }

  std::string_view text_;
  // One past the last byte the lexer has taken; moved by the iterator through furthest().
  const char* furthest_;
  std::vector<Node> stack_;
  std::optional<Node> root_;
  std::optional<std::string> error_;
  bool root_done_ = false;
  std::size_t root_end_ = 0;
  // Offset where the last reported token ended, from which value_begin() searches.
  std::size_t last_event_ = 0;
  std::size_t cursor_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// Shortest round-trip digits written without an exponent, with ".0" when the
// value is whole: 80.0, 0.5, 18446744073709552000.0.
std::string format_float(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  std::array<char, 64> buf{};
  // The shortest form of a double takes far fewer than 64 characters, so the conversion cannot run
  // out of room.
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf.data(), static_cast<std::size_t>(p - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  // Scientific form has one digit before the point, so the decimal point sits 1 + exponent digits
  // in. 80 is 8e+01: point 2 exceeds the one digit, so a zero is padded. 0.5 is 5e-01: point 0
  // puts the digit after "0.". 12.5 is 1.25e+01: point 2 splits 125 into 12 and 5.
  long point = 1L + exponent;
  auto len = static_cast<long>(digits.size());
  if (point >= len) {
    out += digits + std::string(static_cast<std::size_t>(point - len), '0') + ".0";
  } else if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string debug_quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Read as unsigned, since a signed char would put bytes from 0x80 up below 0x20 and escape them.
  // As it is, they are copied unchanged and UTF-8 text survives.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          // The high digit is left out when zero: byte 0x1b gives 1b between the braces, byte 0x07
          // just 7.
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// The kind decides the error: an integer that T cannot hold is an invalid value, anything else an
// invalid type. For u16, 65535 passes, 65536 is an invalid value, and 1.0 is an invalid type
// because it is a Float.
template <class T>
Result<T> read_unsigned(const Node& n, std::string_view expected) {
  switch (n.kind) {
    case Kind::Uint:
      if (n.unsigned_ > std::numeric_limits<T>::max()) return fail(invalid_value(n, expected));
      return static_cast<T>(n.unsigned_);
    case Kind::Int:
      if (n.integer < 0) return fail(invalid_value(n, expected));
      return static_cast<T>(n.integer);
    default:
      return fail(invalid_type(n, expected));
  }
}

}  // namespace

Result<Node> parse(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    // nlohmann skips a byte-order mark; our files must not carry one.
    return fail("expected value at line 1 column 1");
  }
  TreeBuilder builder(text);
  CountingIterator first(text.data(), builder.furthest());
  CountingIterator last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    // The first flag makes the parser insist on the end of input after the root, which is how
    // trailing characters are noticed. The second keeps comments an error.
    ok = json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    builder.set_error(e.what());
  }
  return builder.finish(ok);
}

Node from_value(const json& v) {
  Node n;
  switch (v.type()) {
    // These three leave the node as constructed, the same result as the builder's null().
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary:
      break;
    case json::value_t::boolean:
      n.kind = Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case json::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      if (i < 0) {
        n.kind = Kind::Int;
        n.integer = i;
      } else {
        n.kind = Kind::Uint;
        n.unsigned_ = static_cast<std::uint64_t>(i);
      }
      break;
    }
    case json::value_t::number_unsigned:
      n.kind = Kind::Uint;
      n.unsigned_ = v.get<std::uint64_t>();
      break;
    case json::value_t::number_float:
      n.kind = Kind::Float;
      n.number = v.get<double>();
      break;
    case json::value_t::string:
      n.kind = Kind::String;
      n.text = v.get<std::string>();
      break;
    case json::value_t::array:
      n.kind = Kind::Array;
      for (const auto& item : v) n.items.push_back(from_value(item));
      break;
    case json::value_t::object:
      n.kind = Kind::Object;
      for (const auto& [k, item] : v.items()) {
        n.keys.push_back(k);
        // Keeps key_places as long as keys, because read_record() uses one index for both.
        n.key_places.emplace_back();
        n.items.push_back(from_value(item));
      }
      break;
  }
  return n;
}

std::string at(const Place& place) {
  // An unknown place adds nothing, so callers can append the result to a message without a test of
  // their own.
  if (!place.known()) return {};
  return " at line " + std::to_string(place.line) + " column " + std::to_string(place.column);
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case Kind::Int:
      return "integer `" + std::to_string(n.integer) + "`";
    case Kind::Uint:
      return "integer `" + std::to_string(n.unsigned_) + "`";
    case Kind::Float:
      return "floating point `" + format_float(n.number) + "`";
    case Kind::String:
      return "string " + debug_quote(n.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// For a value of the wrong kind; invalid_value() is for the right kind outside its range. Both
// name the place where the value ends.
std::string invalid_type(const Node& n, std::string_view expected) {
  return "invalid type: " + describe(n) + ", expected " + std::string(expected) + at(n.end);
}

std::string invalid_value(const Node& n, std::string_view expected) {
  return "invalid value: " + describe(n) + ", expected " + std::string(expected) + at(n.end);
}

Result<std::string> Reader<std::string>::read(const Node& n) {
  if (n.kind != Kind::String) return fail(invalid_type(n, "a string"));
  return n.text;
}

Result<bool> Reader<bool>::read(const Node& n) {
  if (n.kind != Kind::Bool) return fail(invalid_type(n, "a boolean"));
  return n.boolean;
}

Result<std::uint16_t> Reader<std::uint16_t>::read(const Node& n) { return read_unsigned<std::uint16_t>(n, "u16"); }
Result<std::uint32_t> Reader<std::uint32_t>::read(const Node& n) { return read_unsigned<std::uint32_t>(n, "u32"); }
Result<std::uint64_t> Reader<std::uint64_t>::read(const Node& n) { return read_unsigned<std::uint64_t>(n, "u64"); }

Result<std::int32_t> Reader<std::int32_t>::read(const Node& n) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  switch (n.kind) {
    case Kind::Uint:
      // Compared as unsigned, so a large value cannot turn negative first. 2147483648 arrives as
      // Uint and fails here; -2147483648 arrives as Int and passes below.
      if (n.unsigned_ > static_cast<std::uint64_t>(hi)) return fail(invalid_value(n, "i32"));
      return static_cast<std::int32_t>(n.unsigned_);
    case Kind::Int:
      if (n.integer < lo) return fail(invalid_value(n, "i32"));
      return static_cast<std::int32_t>(n.integer);
    default:
      return fail(invalid_type(n, "i32"));
  }
}

// Reads an object by key or an array by position. Each field writes straight into the caller's
// record, so after an error the record may be partly filled and must be dropped, as the callers
// do.
Result<void> read_record(const Node& n, std::string_view record, std::span<const Field> fields) {
  const std::string expected = "struct " + std::string(record);
  if (n.kind == Kind::Array) {
    // Values are read in order first, so a faulty value is reported before a wrong length.
    const std::size_t present = std::min(n.items.size(), fields.size());
    for (std::size_t i = 0; i < present; ++i) {
      if (auto r = fields[i].read(n.items[i]); !r) return r;
    }
    if (n.items.size() < fields.size()) {
      return fail("invalid length " + std::to_string(n.items.size()) + ", expected " + expected + " with " +
                  std::to_string(fields.size()) + " element" + (fields.size() == 1 ? "" : "s") + at(n.end));
    }
    // With two fields, [1, 2, 3] is reported at the start of the third item.
    if (n.items.size() > fields.size()) return fail("trailing characters" + at(n.items[fields.size()].begin));
    return {};
  }
  if (n.kind != Kind::Object) return fail(invalid_type(n, expected));

  std::vector<bool> seen(fields.size(), false);
  // Document order, so the first faulty value is the one reported.
  for (std::size_t m = 0; m < n.items.size(); ++m) {
    const std::string& key = n.keys[m];
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A key that matches no field falls out of this loop, and its value is ignored whatever it
      // holds.
      if (fields[i].name != key) continue;
      // Repeated keys come from parse(), which keeps each one it meets; a json object holds a key
      // only once. The place is that of the second key.
      if (seen[i]) return fail("duplicate field `" + key + "`" + at(n.key_places[m]));
      seen[i] = true;
      if (auto r = fields[i].read(n.items[m]); !r) return r;
      break;
    }
  }
  // Runs after all values are read, so a faulty value is reported before a missing field. Of
  // several missing fields, the first in list order is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && !fields[i].optional) return fail("missing field `" + std::string(fields[i].name) + "`" + at(n.end));
  }
  return {};
}

}  // namespace hml::strict_json
