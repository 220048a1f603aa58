// The monitor thread: a start delay, then one cycle after another for as long
// as the process lives.
#pragma once

#include <memory>

#include "anticheat/monitor.h"
#include "main/app_handle.h"

namespace hml::anticheat {

// Starts a detached thread over a copy of `monitor` (its config copied, its
// shared parts shared) and returns at once; is_running turns true later, from
// the thread. Called by the initialisation after the object is in the slot.
void start_monitoring(const AntiCheat& monitor, std::shared_ptr<AppHandle> app, MonitorEnv env);

// One cycle's work up to its stamp, with process_table held by the caller:
// refresh, the three guarded checks, the critical files, last_check.
void run_cycle_checks(const AntiCheat& monitor, platform::ProcessSource& table, AppHandle& app, const MonitorEnv& env);

}  // namespace hml::anticheat
