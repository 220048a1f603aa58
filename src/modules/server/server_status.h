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
#include "main/clock.h"
#include "main/record.h"
#include "main/result.h"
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

  bool operator==(const ServerStatus&) const = default;
};

struct GameServersStatus {
  ServerStatus login_server;
  ServerStatus game_server;
  std::uint64_t last_update = 0;

  bool operator==(const GameServersStatus&) const = default;
};

}  // namespace hml

template <>
struct hml::record::Fields<hml::ServerStatus> {
  static constexpr std::string_view name = "ServerStatus";
  static constexpr std::tuple list{member("name", &ServerStatus::name),
                                   member("address", &ServerStatus::address),
                                   member("port", &ServerStatus::port),
                                   member("online", &ServerStatus::online),
                                   member("response_time", &ServerStatus::response_time),
                                   member("last_check", &ServerStatus::last_check),
                                   member("players_online", &ServerStatus::players_online),
                                   member("max_players", &ServerStatus::max_players)};
};

template <>
struct hml::record::Fields<hml::GameServersStatus> {
  static constexpr std::string_view name = "GameServersStatus";
  static constexpr std::tuple list{member("login_server", &GameServersStatus::login_server),
                                   member("game_server", &GameServersStatus::game_server),
                                   member("last_update", &GameServersStatus::last_update)};
};

namespace hml {

inline constexpr std::uint16_t kDefaultLoginPort = 2106;
inline constexpr std::uint16_t kGameServerPort = 7777;
inline constexpr std::uint64_t kProbeLimitMs = 2000;
// A cached answer serves while fewer than this many seconds passed since the probe.
inline constexpr std::uint64_t kFreshnessSeconds = 31;

// The network side of the probes: resolver and connect.
class ProbeEnvironment {
 public:
  virtual ~ProbeEnvironment() = default;
  virtual Result<std::vector<platform::SocketAddress>> resolve(std::string_view host, std::uint16_t port) = 0;
  virtual Result<void> connect(const platform::SocketAddress& address, platform::TimeLimit limit) = 0;
};

// getaddrinfo and TCP.
class SystemProbeEnvironment : public ProbeEnvironment {
 public:
  Result<std::vector<platform::SocketAddress>> resolve(std::string_view host, std::uint16_t port) override;
  Result<void> connect(const platform::SocketAddress& address, platform::TimeLimit limit) override;
};

// The probes with their one-slot cache. The process has one (shared());
// tests make their own. Safe to call from several threads at once: the two
// values have a lock each, never held together and never during a probe.
class ServerStatusService {
 public:
  // `clock` outlives the service.
  ServerStatusService(std::shared_ptr<ProbeEnvironment> env, Clock& clock);

  static ServerStatusService& shared();

  Result<GameServersStatus> get_servers_status(bool force_refresh, const std::optional<std::string>& server_ip,
                                               std::optional<std::uint16_t> login_port,
                                               std::optional<std::uint16_t> game_port);
  // (online, milliseconds); never fails.
  std::pair<bool, std::uint64_t> probe_server(std::string_view host, std::uint16_t port, std::uint64_t limit_ms);
  Result<bool> check_port_open(const std::string& address, std::uint16_t port, std::uint64_t timeout_ms);

 private:
  std::shared_ptr<ProbeEnvironment> env_;
  Clock& clock_;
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
