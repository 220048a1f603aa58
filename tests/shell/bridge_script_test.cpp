#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/strict_json.h"

namespace hml::shell {
namespace {

TEST(BridgeScripts, CarryTheKeyAndGuardTheirFrames) {
  auto page = page_world_script("abc\"def");
  EXPECT_NE(page.find("const KEY = \"abc\\\"def\";"), std::string::npos);
  // Both scripts stay out of subframes and pages of other schemes.
  for (const std::string& s : {page, bridge_world_script()}) {
    EXPECT_NE(s.find("window.top !== window"), std::string::npos);
    EXPECT_NE(s.find("location.protocol !== 'hml:'"), std::string::npos);
  }
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);  // the handler lives in the isolated world only
}

TEST(BridgeScripts, EventDeliveryQuotesNameAndPayload) {
  const std::string message = event_message("game-exited\");alert(1);//", "null");
  EXPECT_EQ(message, "{\"event\":\"game-exited\\\");alert(1);//\",\"payload\":null}");
  auto scripts = event_delivery_scripts({message}, 1 << 20);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            "window.__hmlDeliverEvents && window.__hmlDeliverEvents(["
            "\"{\\\"event\\\":\\\"game-exited\\\\\\\");alert(1);//\\\",\\\"payload\\\":null}\"]);");
}

// An answer reaches only the relay's own page, and nothing in the page's name
// or the answer's text leaves the two string literals.
TEST(BridgeScripts, AnswerDeliveryQuotesPageAndAnswer) {
  EXPECT_EQ(answer_delivery_script("p\");alert(1);//", "{\"id\":1,\"ok\":true,\"value\":\"</script>\\u2028\"}"),
            "window.__hmlDeliverAnswer && window.__hmlDeliverAnswer(\"p\\\");alert(1);//\","
            "\"{\\\"id\\\":1,\\\"ok\\\":true,\\\"value\\\":\\\"</script>\\\\u2028\\\"}\");");
  // The relay answers nothing that names another page.
  EXPECT_NE(bridge_world_script().find("to === page"), std::string::npos);
}

// The messages a delivery script carries, read back from its array literal.
std::vector<std::string> carried(const std::string& script) {
  const std::string head = "window.__hmlDeliverEvents && window.__hmlDeliverEvents(";
  const std::string tail = ");";
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + tail.size() ||
      script.compare(script.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "not a delivery script: " << script.substr(0, 80);
    return {};
  }
  return json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()))
      .get<std::vector<std::string>>();
}

TEST(BridgeScripts, EventBatchesKeepOrderAndEveryEventWithinTheBound) {
  const std::string big(300, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::size_t max_bytes;
    int scripts;  // -1: as many as the bound needs
  };
  std::vector<std::string> burst;
  for (int i = 0; i < 1000; ++i) burst.push_back(event_message("install_percent", std::to_string(i % 101)));
  std::vector<std::string> mixed;
  for (int i = 0; i < 20; ++i) mixed.push_back(event_message("e", i == 7 ? "\"" + big + "\"" : std::to_string(i)));
  const Case cases[] = {
      {"nothing", {}, 4096, 0},
      {"one", {event_message("a", "1")}, 4096, 1},
      {"a burst under the bound", burst, 1 << 20, 1},
      {"a burst split by the bound", burst, 4096, -1},
      {"one message above the bound goes alone", mixed, 200, -1},
      {"a bound below every message", {event_message("a", "1"), event_message("b", "2")}, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scripts = event_delivery_scripts(c.messages, c.max_bytes);
    if (c.scripts >= 0) {
      EXPECT_EQ(scripts.size(), static_cast<std::size_t>(c.scripts));
    }
    std::vector<std::string> delivered;
    for (const std::string& script : scripts) {
      const auto in_script = carried(script);
      EXPECT_FALSE(in_script.empty());
      // Only a script of one message may pass the bound.
      if (in_script.size() > 1) {
        EXPECT_LE(script.size(), c.max_bytes);
      }
      delivered.insert(delivered.end(), in_script.begin(), in_script.end());
    }
    EXPECT_EQ(delivered, c.messages);
  }
  // The split burst really is split, into scripts that each use the bound well.
  const auto split = event_delivery_scripts(burst, 4096);
  EXPECT_GT(split.size(), 5u);
  for (std::size_t i = 0; i + 1 < split.size(); ++i) EXPECT_GT(split[i].size(), 4096u - 64u);
}

}  // namespace
}  // namespace hml::shell
