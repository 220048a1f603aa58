// The anti-cheat initialisation: lists, configuration, monitor object, slot,
// monitor thread. Runs as a command task; several may run at once.
#pragma once

#include <memory>
#include <string>

#include "anticheat/monitor.h"
#include "http/http_client.h"
#include "main/app_handle.h"

namespace hml::anticheat {

// The three list steps and the monitor object built from their lists (its
// configuration and shared lists); nothing global changes. A fatal list error
// text otherwise.
Result<AntiCheat> build_monitor(const std::string& game_path, const http::Site& site, const MonitorEnv& env);

// Null on success; a fatal list error text otherwise, with the slot untouched.
Result<void> initialize_anticheat(std::shared_ptr<AppHandle> app, const std::string& game_path, const http::Site& site,
                                  MonitorSlot& slot, const MonitorEnv& env);

}  // namespace hml::anticheat
