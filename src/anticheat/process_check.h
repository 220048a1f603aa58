// The process check: every process of the freshly refreshed table judged by
// name, the shared lists and three signs. Runs on the monitor thread with
// process_table held; `monitor` is the thread's own copy.
#pragma once

#include <vector>

#include "anticheat/monitor.h"
#include "main/app_handle.h"

namespace hml::anticheat {

void check_blacklisted_processes(const AntiCheat& monitor, const std::vector<platform::ProcessEntry>& table,
                                 AppHandle& app, const MonitorEnv& env);

// "100", "95.5": the shortest plain decimal that reads back as the same float.
std::string cpu_text(float cpu);

}  // namespace hml::anticheat
