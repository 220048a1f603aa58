// Strict JSON reading shared by every record reader: exact key matching,
// duplicate fields refused, records readable as arrays of their values,
// integers typed exactly and nothing but whitespace after the document.
// Error texts follow the forms the pages and logs show, for example
// "invalid type: string \"80\", expected u16 at line 3 column 20".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/result.h"

namespace hml {

using json = nlohmann::ordered_json;

namespace strict_json {

// Where a value ends in the text it was read from; line 0 when it was not read
// from text (command arguments), in which case errors carry no place.
struct Place {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
};

struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;       // Kind::Int (negative integers)
  std::uint64_t unsigned_ = 0;    // Kind::Uint
  double number = 0;              // Kind::Float
  std::string text;               // Kind::String
  std::vector<Node> items;        // Kind::Array values, Kind::Object member values
  std::vector<std::string> keys;  // Kind::Object member keys, parallel to items
  std::vector<Place> key_places;  // Kind::Object, where each key ends
  Place begin;                    // where the value starts
  Place end;                      // where the value ends

  bool is_null() const { return kind == Kind::Null; }
};

// Parses a whole document: only JSON whitespace may follow it; a byte-order
// mark is refused.
Result<Node> parse(std::string_view text);

// A node for a value that did not come from text (no places).
Node from_value(const json& value);

// " at line L column C" for a known place, else nothing.
std::string at(const Place& place);

// A text in double quotes with backslash escapes for quote, backslash, line
// feed, carriage return, tab, NUL and other control characters (\u{1b}).
std::string debug_quote(std::string_view s);

// "string \"80\"", "integer `-1`", "floating point `80.0`", "map", ...
std::string describe(const Node& node);

std::string invalid_type(const Node& node, std::string_view expected);
std::string invalid_value(const Node& node, std::string_view expected);

// Typed reading of one value. Specialised for the primitives here and by each
// record's own module.
template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static Result<std::string> read(const Node& n);
};
template <>
struct Reader<bool> {
  static Result<bool> read(const Node& n);
};
template <>
struct Reader<std::uint16_t> {
  static Result<std::uint16_t> read(const Node& n);
};
template <>
struct Reader<std::uint32_t> {
  static Result<std::uint32_t> read(const Node& n);
};
template <>
struct Reader<std::uint64_t> {
  static Result<std::uint64_t> read(const Node& n);
};
template <>
struct Reader<std::int32_t> {
  static Result<std::int32_t> read(const Node& n);
};
template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Node& n) {
    if (n.is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(n);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(r).value());
  }
};

template <class T>
Result<T> read(const Node& n) {
  return Reader<T>::read(n);
}

// Reads `text` as one document holding a T.
template <class T>
Result<T> parse_as(std::string_view text) {
  auto node = parse(text);
  if (!node) return std::move(node).take_error();
  return Reader<T>::read(*node);
}

// One field of a record: its key, whether it may be missing, and how its value
// is stored into the record under construction.
struct Field {
  std::string_view name;
  bool optional = false;
  std::function<Result<void>(const Node&)> read;
};

// Reads a record written as an object (known keys in any order, each at most
// once, other keys skipped) or as an array of exactly fields.size() values in
// field order. `record` names it in errors: "struct {record}".
Result<void> read_record(const Node& n, std::string_view record, std::span<const Field> fields);

// A field that stores into `target` with the reader of its type.
template <class T>
Field field(std::string_view name, T& target) {
  return Field{name, false, [&target](const Node& n) -> Result<void> {
                 auto r = Reader<T>::read(n);
                 if (!r) return std::move(r).take_error();
                 target = std::move(r).value();
                 return {};
               }};
}

template <class T>
Field optional_field(std::string_view name, std::optional<T>& target) {
  Field f = field(name, target);
  f.optional = true;
  return f;
}

// Reads a JSON array of T.
template <class T>
Result<std::vector<T>> read_list(const Node& n) {
  if (n.kind != Node::Kind::Array) return fail(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const Node& item : n.items) {
    auto r = Reader<T>::read(item);
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(r).value());
  }
  return out;
}

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Node& n) { return read_list<T>(n); }
};

// A JSON object read as a map; a key given twice keeps its last value.
template <class V>
struct Reader<std::map<std::string, V>> {
  static Result<std::map<std::string, V>> read(const Node& n) {
    if (n.kind != Node::Kind::Object) return fail(invalid_type(n, "a map"));
    std::map<std::string, V> out;
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      auto r = Reader<V>::read(n.items[i]);
      if (!r) return std::move(r).take_error();
      out[n.keys[i]] = std::move(r).value();
    }
    return out;
  }
};

}  // namespace strict_json
}  // namespace hml
