/*
 * Answers two commands with literals: a JSON object of machine details with a nested disk_space
 * object, and true; neither has a failure path.
 */
#include "modules/game/fixed_answers.h"

namespace hml {

Result<json> get_system_info() {
  json info = json::object();
  info["os"] = "Windows 10";
  info["cpu"] = "Intel Core i7";
  info["ram"] = "16 GB";
  info["gpu"] = "NVIDIA GeForce RTX 3070";
  json disk = json::object();
  disk["total"] = 100000;
  disk["free"] = 500000;
  info["disk_space"] = std::move(disk);
  return info;
}

Result<bool> update_launcher() { return true; }

}  // namespace hml
