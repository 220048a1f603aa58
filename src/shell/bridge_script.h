// The two scripts injected into the top frame of every page of the app scheme.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The text of one event as the page's interface reads it.
std::string event_message(std::string_view event, std::string_view payload_json);

// The script for the isolated world that hands one call's answer (the JSON
// text {id, ok, value}) to the page the relay calls `page`; a page loaded since
// has another name and ignores it.
std::string answer_delivery_script(std::string_view page, std::string_view answer_json);

// Scripts for the isolated world that deliver `messages` (event_message texts)
// to the page in their order, each script at most `max_bytes` long unless one
// message alone is longer; no messages, no scripts.
std::vector<std::string> event_delivery_scripts(const std::vector<std::string>& messages, std::size_t max_bytes);

}  // namespace hml::shell
