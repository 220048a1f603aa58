// Reachability of the game's servers for the status bar, and a one-off port
// test. Every function here runs on a task-pool worker and blocks it for the
// name resolution plus the connect's time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/app_handle.h"
#include "main/result.h"
#include "main/strict_json.h"
#include "platform/tcp.h"

namespace hml {

struct ServerStatus {
  std::string name;
  std::string address;
  std::uint16_t port = 0;
  bool online = false;
  std::uint64_t response_time = 0;  // ms: measured when online, the time limit when offline
  std::uint64_t last_check = 0;     // Unix seconds at the start of the probing call
  std::optional<std::uint32_t> players_online;
  std::optional<std::uint32_t> max_players;
};

struct GameServersStatus {
  ServerStatus login_server;
  ServerStatus game_server;
  std::uint64_t last_update = 0;
};

void to_json(json& j, const ServerStatus& s);
void to_json(json& j, const GameServersStatus& s);

inline constexpr std::uint16_t kDefaultLoginPort = 2106;
inline constexpr std::uint16_t kGameServerPort = 7777;
inline constexpr std::uint64_t kProbeLimitMs = 2000;
// A cached answer serves while fewer than this many seconds passed since the probe.
inline constexpr std::uint64_t kFreshnessSeconds = 31;

// The outside world of the probes: clocks, resolver and connect.
class ProbeEnvironment {
 public:
  virtual ~ProbeEnvironment() = default;
  virtual std::chrono::system_clock::time_point system_now() = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual Result<std::vector<platform::SocketAddress>> resolve(std::string_view host, std::uint16_t port) = 0;
  virtual Result<void> connect(const platform::SocketAddress& address, platform::TimeLimit limit) = 0;
};

// The real clocks, getaddrinfo and TCP.
class SystemProbeEnvironment : public ProbeEnvironment {
 public:
  std::chrono::system_clock::time_point system_now() override;
  std::chrono::steady_clock::time_point monotonic_now() override;
  Result<std::vector<platform::SocketAddress>> resolve(std::string_view host, std::uint16_t port) override;
  Result<void> connect(const platform::SocketAddress& address, platform::TimeLimit limit) override;
};

// The probes with their one-slot cache. The process has one (shared());
// tests make their own. Safe to call from several threads at once: the two
// values have a lock each, never held together and never during a probe.
class ServerStatusService {
 public:
  explicit ServerStatusService(std::shared_ptr<ProbeEnvironment> env);

  static ServerStatusService& shared();

  Result<GameServersStatus> get_servers_status(bool force_refresh, const std::optional<std::string>& server_ip,
                                               std::optional<std::uint16_t> login_port,
                                               std::optional<std::uint16_t> game_port);
  // (online, milliseconds); never fails.
  std::pair<bool, std::uint64_t> probe_server(std::string_view host, std::uint16_t port, std::uint64_t limit_ms);
  Result<bool> check_port_open(const std::string& address, std::uint16_t port, std::uint64_t timeout_ms);

 private:
  std::shared_ptr<ProbeEnvironment> env_;
  std::mutex cache_lock_;
  std::optional<GameServersStatus> server_status_cache;
  std::mutex check_lock_;
  std::uint64_t last_server_check = 0;
};

// The command bodies, over ServerStatusService::shared().
Result<GameServersStatus> get_servers_status(std::shared_ptr<AppHandle> app, bool force_refresh,
                                             std::optional<std::string> server_ip,
                                             std::optional<std::uint16_t> login_port,
                                             std::optional<std::uint16_t> game_port);
std::pair<bool, std::uint64_t> probe_server(std::string_view host, std::uint16_t port, std::uint64_t limit_ms);
Result<bool> check_port_open(std::string address, std::uint16_t port, std::uint64_t timeout_ms);

}  // namespace hml
