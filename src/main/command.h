// The command channel between the pages and the back end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "main/app_handle.h"
#include "main/strict_json.h"

namespace hml {

// One answer to one page call: resolved or rejected with a JSON value.
struct CommandAnswer {
  bool resolved = false;
  json value;

  static CommandAnswer resolve(json v) { return {true, std::move(v)}; }
  static CommandAnswer reject(std::string text) { return {false, json(std::move(text))}; }
};

// One page call as the shell delivers it.
struct CommandInvocation {
  std::shared_ptr<WindowHandle> window;  // the calling window; answers go to it only
  std::string command;
  json args;
  std::uint64_t success_callback = 0;  // chosen by the page's bridge, passed back untouched
  std::uint64_t error_callback = 0;
  // The calling window's answer function; called exactly once per call.
  std::function<void(const CommandAnswer&, std::uint64_t success_callback, std::uint64_t error_callback)> answer;

  void respond(const CommandAnswer& a) const {
    if (answer) answer(a, success_callback, error_callback);
  }
};

enum class CommandMode { Sync, Async };

struct CommandRow {
  std::string_view name;
  CommandMode mode;
  // Reads the arguments, runs the body and adapts its outcome.
  std::function<CommandAnswer(const CommandInvocation&)> run;
};

// The fixed command table.
std::span<const CommandRow> command_table();

// Called on the main thread once per page call. Synchronous rows are answered
// before it returns; every other row is spawned on the shared task pool.
void dispatch_command(CommandInvocation invocation);

// The same over an explicit table (tests).
void dispatch_command(std::span<const CommandRow> table, CommandInvocation invocation);

}  // namespace hml
