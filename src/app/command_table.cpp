// The fixed table of the launcher's commands: name, mode, parameters in reading
// order, body. Keys are the camelCase forms of the parameter names.
#include <array>

#include "anticheat/commands.h"
#include "anticheat/initialisation.h"
#include "http/http_client.h"
#include "main/clock.h"
#include "main/command.h"
#include "main/command_args.h"
#include "modules/file_operations/file_commands.h"
#include "modules/game/fixed_answers.h"
#include "modules/game/game_launcher.h"
#include "modules/installation/install.h"
#include "modules/installation/manifest_check.h"
#include "modules/launcher_updater/launcher_update.h"
#include "modules/news/news.h"
#include "modules/server/server_status.h"
#include "modules/settings/game_folder.h"
#include "modules/settings/launcher_settings.h"
#include "modules/ui/close_splash.h"

namespace hml {

namespace {

using enum CommandMode;

// Each row joins a command name to a body and to markers that say where the body's arguments come
// from. The markers stand in the order of the body's parameters, so a parameter added, removed or
// moved in a body needs the same change in its row. Bodies whose arguments all come from markers
// are given as function pointers; lambdas mostly supply what the markers do not, such as a site,
// the anti-cheat instance or the monitor environment. Sync is used by read_text_file and
// launch_game, and the other rows are Async.
const auto& table() {
  // The array's element type and length are deduced from the rows, so a new row needs no count to
  // be updated, but every command(...) must yield the same type. As a function-local static it is
  // built on the first call, once even when several threads call together, and lives until the
  // program ends.
  static const std::array rows{
      command("fetch_news", Async, [] { return fetch_news(http::content_site()); }),
      command("load_settings", Async, &load_settings, AppParam{}),
      command("save_settings", Async, &save_settings, AppParam{}, Key<LauncherSettings>{"settings"}),
      command("verify_game_path", Async, &verify_game_path, Key<std::string>{"path"}),
      command("select_game_folder", Async, &select_game_folder, AppParam{}),
      command("get_default_game_path", Async, &default_game_path),
      command(
          "get_file_info", Async, [](std::string path) { return file_operations::get_file_info(std::move(path)); },
          Key<std::string>{"path"}),
      command("check_file_exists", Async, &file_operations::check_file_exists, Key<std::string>{"path"}),
      command("read_text_file", Sync, &file_operations::read_text_file, Key<std::string>{"path"}),
      command("download_file", Async, &file_operations::download_file, Key<std::string>{"url"},
              Key<std::string>{"destination"}),
      command(
          "install_game", Async,
          [](std::shared_ptr<AppHandle> app, const std::string& install_path) {
            // The site is made inside the body, so it is built when the command runs and not when
            // the table is. The markers supply the app handle and "installPath"; the site is not
            // something the page can choose.
            return installation::install_game(std::move(app), install_path, http::content_site());
          },
          AppParam{}, Key<std::string>{"installPath"}),
      command(
          "check_manifest_for_updates", Async,
          [](const std::string& game_path) {
            // Uses the same content site as install_game, so the check and the installation
            // address the same host.
            return installation::check_manifest_for_updates(game_path, http::content_site());
          },
          Key<std::string>{"gamePath"}),
      command("test_manifest_access", Async, [] { return installation::test_manifest_access(http::content_site()); }),
      command("launch_game_with_settings", Async, &launch_game_with_settings, AppParam{},
              Key<LauncherSettings>{"settings"}),
      command("launch_game", Sync, &launch_game, Key<std::string>{"gamePath"}, Key<std::vector<std::string>>{"args"}),
      command("get_servers_status", Async, &get_servers_status, AppParam{}, Key<bool>{"forceRefresh"},
              OptionalKey<std::string>{"serverIp"}, OptionalKey<std::uint16_t>{"loginPort"},
              OptionalKey<std::uint16_t>{"gamePort"}),
      command("check_port_open", Async, &check_port_open, Key<std::string>{"address"}, Key<std::uint16_t>{"port"},
              Key<std::uint64_t>{"timeoutMs"}),
      command("get_system_info", Async, &get_system_info),
      command("update_launcher", Async, &update_launcher),
      command(
          "initialize_anticheat", Async,
          [](const std::string& game_path, std::shared_ptr<AppHandle> app) {
            // The order changes here: the body takes the path first and the handle second,
            // matching the markers below it, while the function called wants the handle first.
            // Swapping the markers alone would no longer fit the lambda's parameters.
            return anticheat::initialize_anticheat(std::move(app), game_path, http::service_site(),
                                                   anticheat::ANTICHEAT_INSTANCE, anticheat::system_monitor_env());
          },
          Key<std::string>{"gamePath"}, AppParam{}),
      command(
          "initialize_anticheat_minimal", Async,
          [](std::shared_ptr<AppHandle> app) {
            // Takes no game path, so the row has only the app marker; the service site, shared
            // instance and environment are the same as in the full initialisation.
            return anticheat::initialize_anticheat_minimal(
                std::move(app), http::service_site(), anticheat::ANTICHEAT_INSTANCE, anticheat::system_monitor_env());
          },
          AppParam{}),
      command(
          "test_anticheat_init", Async,
          [](std::shared_ptr<AppHandle> app) {
            // Works on the shared ANTICHEAT_INSTANCE too, not on a separate one made for the test.
            return anticheat::test_anticheat_init(std::move(app), http::service_site(), anticheat::ANTICHEAT_INSTANCE,
                                                  anticheat::system_monitor_env());
          },
          AppParam{}),
      command("get_anticheat_status", Async,
              [] { return Result<anticheat::AntiCheatStatus>(anticheat::get_anticheat_status(system_clock())); }),
      command("debug_anticheat_status", Async,
              [] { return anticheat::debug_anticheat_status(anticheat::ANTICHEAT_INSTANCE); }),
      command("force_anticheat_scan", Async,
              [] { return anticheat::force_anticheat_scan(anticheat::ANTICHEAT_INSTANCE); }),
      command("list_running_processes", Async,
              [] {
                // Hands over only the environment's factory for process tables, so this listing
                // needs neither the anti-cheat instance nor a site. The explicit
                // Result<std::string> fixes the answer type of the row.
                return Result<std::string>(
                    anticheat::list_running_processes(anticheat::system_monitor_env().new_process_source));
              }),
      command(
          "check_launcher_update", Async,
          [](std::shared_ptr<AppHandle> app) { return check_launcher_update(std::move(app), http::service_site()); },
          AppParam{}),
      command("get_launcher_version", Async, &get_launcher_version, AppParam{}),
      command("log_launcher_update_status", Async, &log_launcher_update_status, Key<std::string>{"message"},
              Key<std::string>{"level"}),
      command(
          "close_splash", Async, [](std::shared_ptr<WindowHandle> window) { return close_splash(std::move(window)); },
          WindowParam{}),
  };
  // A reference to the static array, not a copy; the span made from it below depends on that.
  return rows;
}

}  // namespace

// The span views the static rows without owning them and stays valid for the rest of the program,
// so callers may keep it. A return type of plain `auto` on table() would make a temporary copy
// here and leave the span dangling.
std::span<const CommandRow> command_table() { return table(); }

}  // namespace hml
