// A record's fields, listed once as (key, member) pairs next to the record's
// type, and the three walks over that list: the strict reader (object form,
// keys in any order, or array form in list order, with strict_json's error
// texts), the JSON writer (an object with the keys in list order, an absent
// optional as null) and the text form ("Name { key: value, ... }").
//
//   struct Point { std::string name; std::optional<std::uint16_t> port; };
//   template <>
//   struct hml::record::Fields<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr std::tuple list{member("name", &Point::name), member("port", &Point::port)};
//   };
//
// A member of type std::optional may be missing when read. With the list in
// place, strict_json::read<Point>, json(point) and record::text_form(point)
// all work, also for Point inside vectors and other records. Pure functions,
// callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "main/strict_json.h"

namespace hml::record {

template <class R, class M>
struct Member {
  std::string_view key;
  M R::*pointer;
};

template <class R, class M>
constexpr Member<R, M> member(std::string_view key, M R::*pointer) {
  return Member<R, M>{key, pointer};
}

// Specialised next to each record: `name` (as errors and the text form show
// it) and `list`, a std::tuple of member(...) in field order.
template <class R>
struct Fields;

template <class R>
concept Described = requires {
  { Fields<R>::name } -> std::convertible_to<std::string_view>;
  Fields<R>::list;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
strict_json::Field bind(R& record, const Member<R, M>& m) {
  strict_json::Field f = strict_json::field(m.key, record.*(m.pointer));
  f.optional = is_optional<M>::value;
  return f;
}

template <class T>
json value_json(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? value_json(*value) : json(nullptr);
  } else {
    return json(value);
  }
}

inline std::string shown(const std::string& s) { return strict_json::debug_quote(s); }
inline std::string shown(bool b) { return b ? "true" : "false"; }
template <class T>
requires std::is_integral_v<T> std::string shown(T v) { return std::to_string(v); }
template <class T>
std::string shown(const std::optional<T>& v);
template <class T>
std::string shown(const std::vector<T>& v);
template <class V>
std::string shown(const std::map<std::string, V>& m);
template <Described R>
std::string shown(const R& r);

template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? "Some(" + shown(*v) + ")" : "None";
}
template <class T>
std::string shown(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + shown(v[i]);
  return out + "]";
}
template <class V>
std::string shown(const std::map<std::string, V>& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    out += (first ? "" : ", ") + shown(k) + ": " + shown(v);
    first = false;
  }
  return out + "}";
}
template <Described R>
std::string shown(const R& r) {
  // Appended, not `string + " {"`: GCC 12 warns falsely (-Warray-bounds) on that form when inlined.
  std::string out(Fields<R>::name);
  out += " {";
  bool first = true;
  std::apply(
      [&](const auto&... m) {
        ((out += std::string(first ? " " : ", ") + std::string(m.key) + ": " + shown(r.*(m.pointer)), first = false),
         ...);
      },
      Fields<R>::list);
  return out + (first ? "}" : " }");
}

}  // namespace detail

// Reads the record in its object or array form.
template <Described R>
Result<R> read(const strict_json::Node& n) {
  R record{};
  const auto fields = std::apply(
      [&record](const auto&... m) { return std::array<strict_json::Field, sizeof...(m)>{detail::bind(record, m)...}; },
      Fields<R>::list);
  if (auto r = strict_json::read_record(n, Fields<R>::name, fields); !r) return std::move(r).take_error();
  return record;
}

// The record as a JSON object, keys in list order.
template <Described R>
json write(const R& record) {
  json j = json::object();
  std::apply([&](const auto&... m) { ((j[std::string(m.key)] = detail::value_json(record.*(m.pointer))), ...); },
             Fields<R>::list);
  return j;
}

// "Name { key: value, ... }": texts quoted with escapes, optionals as
// Some(...) or None, lists in brackets.
template <Described R>
std::string text_form(const R& record) {
  return detail::shown(record);
}

// The same form for any value it can show, records or not: "[\"a\", \"b\"]"
// for a list of texts.
template <class T>
std::string debug_form(const T& value) {
  return detail::shown(value);
}

}  // namespace hml::record

namespace hml::strict_json {
template <record::Described R>
struct Reader<R> {
  static Result<R> read(const Node& n) { return record::read<R>(n); }
};
}  // namespace hml::strict_json

namespace nlohmann {
template <hml::record::Described R>
struct adl_serializer<R, void> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const R& record) {
    j = hml::record::write(record);
  }
};
}  // namespace nlohmann
