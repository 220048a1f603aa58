// How the script interface's operations read their JSON arguments: a missing
// or mistyped argument reads as empty, never as an error. Pure.
#pragma once

#include <string>

#include "main/strict_json.h"

namespace hml::shell {

inline bool has_text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string();
}

inline std::string text_arg(const json& args, const char* key) {
  return has_text_arg(args, key) ? args.find(key)->get<std::string>() : std::string();
}

inline bool flag_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace hml::shell
