// The fixed table of the launcher's commands: name, mode, parameters in reading
// order, body. Keys are the camelCase forms of the parameter names.
#include <array>

#include "main/command.h"
#include "main/command_args.h"
#include "modules/game/fixed_answers.h"
#include "modules/ui/close_splash.h"

namespace hml {

namespace {

using enum CommandMode;

const auto& table() {
  static const std::array rows{
      command("get_system_info", Async, &get_system_info),
      command("update_launcher", Async, &update_launcher),
      command("close_splash", Async, &close_splash, WindowParam{}),
  };
  return rows;
}

}  // namespace

std::span<const CommandRow> command_table() { return table(); }

}  // namespace hml
