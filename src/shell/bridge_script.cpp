/*
 * Supplies the JavaScript texts that link a page with the native side. Two fixed scripts are
 * placed in read-only data by the assembler and copied out on request, one of them with the call
 * key filled in. The others are built per delivery: event_message() makes the text of an event,
 * and event_delivery_scripts() packs such texts into calls. Values enter script code as JSON
 * string literals, so quotes inside them cannot end the literal.
 */
#include "shell/bridge_script.h"

#include "main/strict_json.h"

// The two scripts are sources of their own (bridge_page.js, bridge_relay.js),
// linked in as they are; the page tests run the same files.
__asm__(
    ".section .rodata\n"
    ".hidden hml_bridge_page\n.global hml_bridge_page\nhml_bridge_page:\n"
    ".incbin \"" HML_BRIDGE_PAGE_JS
    "\"\n"
    ".hidden hml_bridge_page_end\n.global hml_bridge_page_end\nhml_bridge_page_end:\n"
    ".hidden hml_bridge_relay\n.global hml_bridge_relay\nhml_bridge_relay:\n"
    ".incbin \"" HML_BRIDGE_RELAY_JS
    "\"\n"
    ".hidden hml_bridge_relay_end\n.global hml_bridge_relay_end\nhml_bridge_relay_end:\n"
    ".previous\n");

// Declared as arrays because the symbol itself marks the first byte. The included text has no
// closing NUL, so its length comes from the end symbol.
extern "C" const char hml_bridge_page[];
extern "C" const char hml_bridge_page_end[];
extern "C" const char hml_bridge_relay[];
extern "C" const char hml_bridge_relay_end[];

namespace hml::shell {

namespace {

std::string_view linked_text(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string page_world_script(std::string_view key) {
  std::string s(linked_text(hml_bridge_page, hml_bridge_page_end));
  // The marker includes its quotes, since dump() brings its own: '@KEY@' becomes "abc" for the key
  // abc. The page script must contain it, or replace() throws std::out_of_range.
  const std::string marker = "'@KEY@'";
  s.replace(s.find(marker), marker.size(), json(std::string(key)).dump());
  return s;
}

std::string bridge_world_script() { return std::string(linked_text(hml_bridge_relay, hml_bridge_relay_end)); }

// `payload_json` goes in as it is and must already be valid JSON: event "tick" with payload 1
// gives {"event":"tick","payload":1}.
std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string message = "{\"event\":";
  // By default dump() throws on ill-formed UTF-8; with `replace` bad bytes become U+FFFD.
  message += json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace);
  message += ",\"payload\":";
  message += payload_json;
  message += '}';
  return message;
}

// The answer is quoted once more, so the page function receives it as a string and not as an
// object. The `&&` makes the script do nothing where that function is not defined.
std::string answer_delivery_script(std::string_view page, std::string_view answer_json) {
  auto quoted = [](std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return "window.__hmlDeliverAnswer && window.__hmlDeliverAnswer(" + quoted(page) + "," + quoted(answer_json) + ");";
}

std::vector<std::string> event_delivery_scripts(const std::vector<std::string>& messages, std::size_t max_bytes) {
  static constexpr std::string_view kHead = "window.__hmlDeliverEvents && window.__hmlDeliverEvents([";
  static constexpr std::string_view kTail = "]);";
  std::vector<std::string> scripts;
  std::string script;
  for (const std::string& message : messages) {
    const std::string quoted = json(message).dump(-1, ' ', false, json::error_handler_t::replace);
    // Counts the comma and the tail as well, so a closed script keeps to the limit. With
    // `max_bytes` 100 and quoted messages of 20, the 56-byte head and two messages come to 56 + 20
    // + 1 + 20 + 3 = 100; a third starts a new script.
    if (!script.empty() && script.size() + 1 + quoted.size() + kTail.size() > max_bytes) {
      script += kTail;
      scripts.push_back(std::move(script));
      // A moved-from string has no specified content, and emptiness is what chooses between head
      // and comma below.
      script.clear();
    }
    script += script.empty() ? kHead : std::string_view(",");
    script += quoted;
  }
  if (!script.empty()) {
    script += kTail;
    scripts.push_back(std::move(script));
  }
  return scripts;
}

}  // namespace hml::shell
