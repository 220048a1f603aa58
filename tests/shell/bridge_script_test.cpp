#include "shell/bridge_script.h"

#include <gtest/gtest.h>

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
  auto s = event_delivery_script("game-exited\");alert(1);//", "null");
  EXPECT_EQ(s,
            "window.__hmlDeliverEvent && window.__hmlDeliverEvent("
            "\"{\\\"event\\\":\\\"game-exited\\\\\\\");alert(1);//\\\",\\\"payload\\\":null}\");");
}

}  // namespace
}  // namespace hml::shell
