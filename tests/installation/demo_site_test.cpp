// The launcher's main road against the demo operator's own routes.
#include <gtest/gtest.h>

#include <set>

#include "demo_content.h"
#include "http/http_client.h"
#include "modules/installation/install.h"
#include "modules/installation/manifest_check.h"
#include "modules/news/news.h"
#include "scripted_server.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace hml::installation {
namespace {

namespace fs = std::filesystem;

// `served` is the operator's copy of the game and `game` the folder to install into, both in the
// sandbox. The server runs for the whole test, so checking, installing and reading the news all
// use one origin.
class DemoSiteTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // The order matters: the manifest is built from the files in `served`, so they have to be
    // there first, and the routes are in place before the server starts.
    demo::write_demo_game(sandbox() / "served");
    demo::add_demo_routes(server_, {sandbox() / "served", demo::build_manifest(sandbox() / "served"), {}});
    ASSERT_TRUE(server_.start());
    // The installer refuses a path that does not exist, so a fresh install starts from an empty
    // folder.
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
  // The closing text tells the two ways apart. The first run had files to repair, while the second
  // one below must report mere verification, which shows that the installed files satisfy the
  // manifest.
  EXPECT_EQ(app->events_named("install_complete").back().payload, "Game installation/repair completed successfully!");
  for (const char* f : {"Bin32/zeph.bin", "Bin64/zeph.bin", "Data/World/World.pak", "Data/ui/fonts/Demo Sans.ttf"}) {
    EXPECT_EQ(read_file(sandbox() / "game" / f), read_file(sandbox() / "served" / f)) << f;
  }
  // The client must be runnable after a fresh install; data files stay plain.
  auto perms = [&](const char* f) { return std::filesystem::status(sandbox() / "game" / f).permissions(); };
  using std::filesystem::perms;
  // `perms(f)` calls the lambda, while `perms::` names the enum, because name lookup before `::`
  // skips variables.
  for (const char* f : {"Bin32/zeph.bin", "Bin64/zeph.bin"}) EXPECT_NE(perms(f) & perms::owner_exec, perms::none) << f;
  EXPECT_EQ(perms("Data/World/World.pak") & perms::owner_exec, perms::none);

  // A new app, so that the events of the first run cannot be mistaken for those of the second.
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

// The news cards show the demo's pictures: every item's address is a JPEG the
// same service serves over its HTTPS origin.
class DemoNewsPictures : public testing::SandboxedTest {};

TEST_F(DemoNewsPictures, EveryItemPointsAtAJpegTheServiceServes) {
  std::string error;
  ASSERT_TRUE(demo::write_news_images(sandbox() / "news", error)) << error;
  demo::HttpsServer server{demo::ScriptedServer::shared_pki()};
  // The manifest is an empty list, since this test asks for news and pictures but no game files.
  demo::DemoSite served{sandbox() / "served", "[]"};
  served.news_image_dir = sandbox() / "news";
  demo::add_demo_routes(server, served);
  ASSERT_TRUE(server.start());
  const http::Site site{server.origin(), {demo::ScriptedServer::shared_ca_file().string()}};

  auto news = fetch_news(site);
  ASSERT_TRUE(news.ok()) << news.error();
  ASSERT_EQ(news->size(), 3u);
  auto client = http::make_client({std::chrono::seconds(10), std::nullopt, site.trust});
  ASSERT_TRUE(client.ok()) << client.error();
  // Collects the distinct addresses: a picture shared by two items would leave fewer than three.
  std::set<std::string> addresses;
  for (const NewsItem& item : *news) {
    ASSERT_TRUE(item.image_url.starts_with(server.origin() + "/Game-Launcher/news/images/")) << item.image_url;
    addresses.insert(item.image_url);
    auto response = (*client)->get({item.image_url, {}});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ((*response)->status(), 200) << item.image_url;
    EXPECT_EQ((*response)->header("Content-Type").value_or(""), "image/jpeg");
    auto body = (*response)->bytes();
    ASSERT_TRUE(body.ok()) << body.error();
    // FF D8 FF is how a JPEG begins: the start-of-image marker and the first byte of the next
    // marker.
    EXPECT_TRUE(body->starts_with("\xFF\xD8\xFF")) << item.image_url << " is not a JPEG";
  }
  EXPECT_EQ(addresses.size(), 3u) << "each item has its own picture";
  // Nothing but the pictures is served from their folder.
  auto other = (*client)->get({server.origin() + "/Game-Launcher/news/images/..%2Fnews.php", {}});
  // The slash is sent as %2F, so the parent step reaches the server inside a single path segment.
  // The exchange itself succeeds, and it is the server that turns the name down.
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ((*other)->status(), 404);
}

}  // namespace
}  // namespace hml::installation
