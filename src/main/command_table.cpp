// The fixed table of the launcher's commands: name, mode, parameters in reading
// order, body. Keys are the camelCase forms of the parameter names.
#include <array>

#include "main/command.h"
#include "main/command_args.h"
#include "main/http_client.h"
#include "main/news.h"
#include "modules/game/fixed_answers.h"
#include "modules/installation/install.h"
#include "modules/installation/manifest_check.h"

namespace hml {

namespace {

using enum CommandMode;

// Built on the first call and unchanged afterwards, so the span and the row pointers held by
// running tasks stay valid. A command without parameter descriptors never looks at the arguments
// the page sends.
const auto& table() {
  static const std::array rows{
      command("fetch_news", Async, [] { return fetch_news(http::content_site()); }),
      command(
          "install_game", Async,
          [](std::shared_ptr<AppHandle> app, const std::string& install_path) {
            // Parameters arrive in the order of the descriptors after the lambda: AppParam fills
            // app, the key fills install_path, so both lists must change together. app is null
            // when the call carries no window. The content site is asked for at each run, not when
            // the table is built.
            return installation::install_game(std::move(app), install_path, http::content_site());
          },
          AppParam{}, Key<std::string>{"installPath"}),
      command(
          "check_manifest_for_updates", Async,
          [](const std::string& game_path) {
            return installation::check_manifest_for_updates(game_path, http::content_site());
          },
          Key<std::string>{"gamePath"}),
      command("test_manifest_access", Async, [] { return installation::test_manifest_access(http::content_site()); }),
      command("get_system_info", Async, &get_system_info),
      command("update_launcher", Async, &update_launcher),
  };
  return rows;
}

}  // namespace

std::span<const CommandRow> command_table() { return table(); }

}  // namespace hml
