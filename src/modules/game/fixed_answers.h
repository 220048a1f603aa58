// Two commands with constant answers and no effect.
#pragma once

#include "main/result.h"
#include "main/strict_json.h"

namespace hml {

// A fixed placeholder description of a computer; nothing is read from the machine.
Result<json> get_system_info();

// Always true: the real update paths are the update check and the shell's updater.
Result<bool> update_launcher();

}  // namespace hml
