// Argument readers and result adapters shared by every row of the command table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "main/command.h"
#include "main/result.h"
#include "main/strict_json.h"

namespace hml {

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// Reads the keyed parameter `key` of `command` from the argument object.
template <class T>
Result<T> read_command_argument(std::string_view command, std::string_view key, const json& args) {
  const json* value = nullptr;
  if (args.is_object()) {
    if (auto it = args.find(std::string(key)); it != args.end()) value = &*it;
  }
  if (!value) {
    return fail(
        argument_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto r = strict_json::read<T>(strict_json::from_value(*value));
  if (!r) return fail(argument_error(command, key, r.error()));
  return r;
}

template <class T>
Result<std::optional<T>> read_command_argument_optional(std::string_view command, std::string_view key,
                                                        const json& args) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto r = read_command_argument<T>(command, key, args);
  if (!r) return std::move(r).take_error();
  return std::optional<T>(std::move(r).value());
}

// Parameter kinds of a row, in reading order.
struct AppParam {};     // the application handle, injected
struct WindowParam {};  // the calling window, injected
template <class T>
struct Key {
  std::string_view key;
};
template <class T>
struct OptionalKey {
  std::string_view key;
};

namespace command_detail {

inline std::shared_ptr<AppHandle> read_param(const CommandInvocation& inv, std::string_view, AppParam,
                                             std::optional<std::string>&) {
  return inv.window ? inv.window->app() : nullptr;
}
inline std::shared_ptr<WindowHandle> read_param(const CommandInvocation& inv, std::string_view, WindowParam,
                                                std::optional<std::string>&) {
  return inv.window;
}
template <class T>
T read_param(const CommandInvocation& inv, std::string_view name, Key<T> p, std::optional<std::string>& err) {
  if (err) return T{};  // the first error stops the reading
  auto r = read_command_argument<T>(name, p.key, inv.args);
  if (!r) {
    err = r.error();
    return T{};
  }
  return std::move(r).value();
}
template <class T>
std::optional<T> read_param(const CommandInvocation& inv, std::string_view name, OptionalKey<T> p,
                            std::optional<std::string>& err) {
  if (err) return std::nullopt;
  auto r = read_command_argument_optional<T>(name, p.key, inv.args);
  if (!r) {
    err = r.error();
    return std::nullopt;
  }
  return std::move(r).value();
}

}  // namespace command_detail

// Turns a body's outcome into the page's answer.
template <class T>
CommandAnswer command_result_adapter(Result<T> outcome) {
  if (!outcome) return CommandAnswer::reject(outcome.error());
  if constexpr (std::is_void_v<T>) {
    return CommandAnswer::resolve(nullptr);
  } else {
    try {
      return CommandAnswer::resolve(json(std::move(outcome).value()));
    } catch (const std::exception& e) {
      return CommandAnswer::reject(e.what());
    }
  }
}

// A row whose body is `body(params...)`, its parameters read in the given order.
template <class Body, class... Params>
CommandRow command(std::string_view name, CommandMode mode, Body body, Params... params) {
  return CommandRow{name, mode, [name, body, params...](const CommandInvocation& inv) -> CommandAnswer {
                      std::optional<std::string> err;
                      // Braced initialisation reads the parameters strictly left to right.
                      auto values = std::tuple{command_detail::read_param(inv, name, params, err)...};
                      if (err) return CommandAnswer::reject(*err);
                      return command_result_adapter(std::apply(body, std::move(values)));
                    }};
}

}  // namespace hml
