// The launcher's main road against the demo operator's own routes.
#include <gtest/gtest.h>

#include "demo_content.h"
#include "main/news.h"
#include "modules/installation/install.h"
#include "modules/installation/manifest_check.h"
#include "scripted_server.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace hml::installation {
namespace {

namespace fs = std::filesystem;

class DemoSiteTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    demo::write_demo_game(sandbox() / "served");
    demo::add_demo_routes(server_, {sandbox() / "served", demo::build_manifest(sandbox() / "served"), {}});
    ASSERT_TRUE(server_.start());
    fs::create_directories(sandbox() / "game");
  }
  http::Site site() const { return {server_.origin(), {demo::ScriptedServer::shared_ca_file().string()}}; }

  demo::HttpsServer server_{demo::ScriptedServer::shared_pki()};
};

TEST_F(DemoSiteTest, InstallsFromScratchThenFindsNothingToDo) {
  const std::string game = (sandbox() / "game").string();
  auto app = testing::FakeApp::create();
  testing::StdoutCapture capture;
  auto before = check_manifest_for_updates(game, site());
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_TRUE(before->needs_update);

  ASSERT_TRUE(install_game(app, game, site()).ok());
  EXPECT_EQ(app->events_named("install_complete").back().payload, "Game installation/repair completed successfully!");
  for (const char* f : {"Bin32/zeph.bin", "Bin64/zeph.bin", "Data/World/World.pak", "Data/ui/fonts/Demo Sans.ttf"}) {
    EXPECT_EQ(read_file(sandbox() / "game" / f), read_file(sandbox() / "served" / f)) << f;
  }
  // The client must be runnable after a fresh install; data files stay plain.
  auto perms = [&](const char* f) { return std::filesystem::status(sandbox() / "game" / f).permissions(); };
  using std::filesystem::perms;
  for (const char* f : {"Bin32/zeph.bin", "Bin64/zeph.bin"}) EXPECT_NE(perms(f) & perms::owner_exec, perms::none) << f;
  EXPECT_EQ(perms("Data/World/World.pak") & perms::owner_exec, perms::none);

  auto again = testing::FakeApp::create();
  ASSERT_TRUE(install_game(again, game, site()).ok());
  EXPECT_EQ(again->events_named("install_complete").back().payload, "Game files verified successfully!");
  auto after = check_manifest_for_updates(game, site());
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->needs_update);

  auto news = fetch_news(site());
  ASSERT_TRUE(news.ok()) << news.error();
  EXPECT_EQ(news->size(), 3u);
}

}  // namespace
}  // namespace hml::installation
