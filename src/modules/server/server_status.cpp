/*
 * Measures whether a server accepts TCP connections and keeps the last status answer for a short
 * time. A status request first looks at the cached answer, and otherwise makes one probe and
 * builds both server entries from it. Resolving and connecting go through the environment object
 * and time comes from the clock, so both can be replaced. The port test uses the same environment
 * but neither reads nor fills the cache. The free functions at the end forward to the one shared
 * service.
 */
#include "modules/server/server_status.h"

#include "build_config.h"
#include "main/log.h"

namespace hml {

Result<std::vector<platform::SocketAddress>> SystemProbeEnvironment::resolve(std::string_view host,
                                                                             std::uint16_t port) {
  return platform::resolve_host_port(host, port);
}

Result<void> SystemProbeEnvironment::connect(const platform::SocketAddress& address, platform::TimeLimit limit) {
  return platform::tcp_connect(address, limit);
}

namespace {

// For log lines only; the resolver gets host and port separately.
std::string host_port(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

// The two empty values are the player counts, which a bare connect cannot tell.
ServerStatus server_entry(std::string name, const std::string& ip, std::uint16_t port, bool online, std::uint64_t ms,
                          std::uint64_t now) {
  return ServerStatus{std::move(name), ip, port, online, ms, now, std::nullopt, std::nullopt};
}

}  // namespace

ServerStatusService::ServerStatusService(std::shared_ptr<ProbeEnvironment> env, Clock& clock)
    : env_(std::move(env)), clock_(clock) {}

// The language makes the first call initialise the static exactly once, even when several threads
// arrive together.
ServerStatusService& ServerStatusService::shared() {
  // Never destroyed: detached command tasks may still probe at exit.
  static auto* service = new ServerStatusService(std::make_shared<SystemProbeEnvironment>(), system_clock());
  return *service;
}

// Failure is an answer here, not an error: an unresolved name, an empty address list and a failed
// connect all give offline with the full limit as the time, so 2000 for a status check.
std::pair<bool, std::uint64_t> ServerStatusService::probe_server(std::string_view host, std::uint16_t port,
                                                                 std::uint64_t limit_ms) {
  const std::string target = host_port(host, port);
  launcher_log(LogLevel::DEBUG, "Checking server " + target);
  // The wall clock, so the measured time includes name resolution.
  const auto start = clock_.now();

  auto addresses = env_->resolve(host, port);
  if (!addresses) {
    launcher_log(LogLevel::ERROR, "Address resolution error for " + target + ": " + addresses.error());
    return {false, limit_ms};
  }
  if (addresses->empty()) return {false, limit_ms};

  // Only the first address counts; later ones are never tried.
  auto connected = env_->connect(addresses->front(), platform::TimeLimit::from_millis(limit_ms));
  if (!connected) {
    launcher_log(LogLevel::DEBUG, "Connection failed to " + target + ": " + connected.error());
    return {false, limit_ms};
  }
  // The limit covers the connect alone, so an online answer may exceed it: 1500 ms of resolving
  // and 800 ms of connecting give 2300 with a limit of 2000.
  const auto took = clock_.now() - start;
  std::uint64_t ms = 0;
  // The wall clock can be set back during the probe. A negative span would turn into a huge
  // unsigned number, so it counts as 0 ms.
  if (took > std::chrono::system_clock::duration::zero()) {
    ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  launcher_log(LogLevel::DEBUG, "Server " + target + " online (" + std::to_string(ms) + "ms)");
  return {true, ms};
}

// Answers from the cache when allowed and fresh, else probes once. An offline result is cached
// like an online one, so it is also repeated until it goes stale or a refresh is forced.
Result<GameServersStatus> ServerStatusService::get_servers_status(bool force_refresh,
                                                                  const std::optional<std::string>& server_ip,
                                                                  std::optional<std::uint16_t> login_port,
                                                                  std::optional<std::uint16_t> /*game_port*/) {
  // The game server shares the login server's answer; its port is fixed.
  const std::string ip = server_ip ? *server_ip : std::string(build::default_server_ip);
  const std::uint16_t port = login_port.value_or(kDefaultLoginPort);

  const auto since_epoch = clock_.now().time_since_epoch();
  // Checked before the cast below, which would turn a negative time into a huge unsigned one.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return fail("Time error: the system clock is set before 1970-01-01 00:00:00 UTC");
  }
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  if (!force_refresh) {
    std::uint64_t last = 0;
    {
      std::lock_guard lock(check_lock_);
      last = last_server_check;
    }
    // Unsigned wrap-around: a last check in the future counts as stale.
    if (now - last < kFreshnessSeconds) {
      std::lock_guard lock(cache_lock_);
      // The slot is empty until the first probe is stored, and then even a fresh-looking time
      // falls through to a probe.
      if (server_status_cache) return *server_status_cache;
    }
  }

  launcher_log(LogLevel::INFO, "Checking game servers status...");
  const auto [online, ms] = probe_server(ip, port, kProbeLimitMs);

  // `now` was read before the probe, so the freshness period includes the time the probe itself
  // took.
  GameServersStatus status{server_entry("Login Server", ip, port, online, ms, now),
                           server_entry("Game Server", ip, kGameServerPort, online, ms, now), now};
  {
    // The status is stored before its time. In the other order a second thread could see the new
    // time and take the old status for fresh.
    std::lock_guard lock(cache_lock_);
    server_status_cache = status;
  }
  {
    std::lock_guard lock(check_lock_);
    last_server_check = now;
  }
  const char* state = online ? "Online" : "Offline";
  launcher_log(LogLevel::SUCCESS, std::string("Server status updated: Login: ") + state + ", Game: " + state);
  return status;
}

// Unlike the status probe, this reports a name that cannot be resolved as an error. A connect that
// fails or times out is a normal answer of false.
Result<bool> ServerStatusService::check_port_open(const std::string& address, std::uint16_t port,
                                                  std::uint64_t timeout_ms) {
  const std::string target = host_port(address, port);
  launcher_log(LogLevel::DEBUG, "Checking port " + target);
  // The steady clock is enough, as the span is only logged and no calendar time is needed.
  const auto start = clock_.steady_now();

  auto addresses = env_->resolve(address, port);
  if (!addresses) return fail("Address resolution error: " + addresses.error());
  if (addresses->empty()) return fail("Unable to resolve address: " + address);

  auto connected = env_->connect(addresses->front(), platform::TimeLimit::from_millis(timeout_ms));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - start).count();
  if (!connected) {
    launcher_log(LogLevel::DEBUG, "Connection failed to " + target + ": " + connected.error());
    return false;
  }
  launcher_log(LogLevel::DEBUG, "Successful connection to " + target + " in " + std::to_string(ms) + "ms");
  return true;
}

// The handle is not needed: all state lives in the shared service, so every caller of this command
// uses the same cache slot.
Result<GameServersStatus> get_servers_status(std::shared_ptr<AppHandle> /*app*/, bool force_refresh,
                                             std::optional<std::string> server_ip,
                                             std::optional<std::uint16_t> login_port,
                                             std::optional<std::uint16_t> game_port) {
  return ServerStatusService::shared().get_servers_status(force_refresh, server_ip, login_port, game_port);
}

std::pair<bool, std::uint64_t> probe_server(std::string_view host, std::uint16_t port, std::uint64_t limit_ms) {
  return ServerStatusService::shared().probe_server(host, port, limit_ms);
}

Result<bool> check_port_open(std::string address, std::uint16_t port, std::uint64_t timeout_ms) {
  return ServerStatusService::shared().check_port_open(address, port, timeout_ms);
}

}  // namespace hml
