// The anti-cheat commands besides initialize_anticheat. Bodies run as command
// tasks on the task pool; they take the slot and the outside world they use.
#pragma once

#include <memory>
#include <string>

#include "anticheat/monitor.h"
#include "http/http_client.h"
#include "main/app_handle.h"

namespace hml::anticheat {

Result<std::string> initialize_anticheat_minimal(std::shared_ptr<AppHandle> app, const http::Site& site,
                                                 MonitorSlot& slot, const MonitorEnv& env);
Result<std::string> test_anticheat_init(std::shared_ptr<AppHandle> app, const http::Site& site, MonitorSlot& slot,
                                        const MonitorEnv& env);
AntiCheatStatus get_anticheat_status(Clock& clock);
Result<std::string> debug_anticheat_status(MonitorSlot& slot);
Result<std::string> force_anticheat_scan(MonitorSlot& slot);
std::string list_running_processes(const platform::ProcessSourceFactory& new_process_source);

}  // namespace hml::anticheat
