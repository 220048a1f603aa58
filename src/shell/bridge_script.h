// The two scripts injected into the top frame of every page of the app scheme.
#pragma once

#include <string>
#include <string_view>

namespace hml::shell {

// Name of the isolated script world that holds the message handler, and of the handler.
inline constexpr const char* kBridgeWorld = "hml-bridge";
inline constexpr const char* kBridgeHandler = "hml";
inline constexpr std::string_view kAppScheme = "hml";

// The page's global interface object `window.__HML__` (page world). `key` is
// the per-run call key sent with every call.
std::string page_world_script(std::string_view key);

// The relay in the isolated world: forwards calls to the native handler and
// answers and events back into the page.
std::string bridge_world_script();

// A script for the isolated world that delivers one event to the page.
std::string event_delivery_script(std::string_view event, const std::string& payload_json);

}  // namespace hml::shell
