/*
 * Fixes the values built into the application: its windows, bundled asset paths, updater settings
 * and the script operations that are allowed. The tests read the context from app_context(), and
 * the last one changes a copy to see validation fail. Some values have to agree with each other,
 * such as the command module path, which is also an entry of the asset list.
 */
#include "main/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace hml {
namespace {

TEST(AppContext, WindowsInCreationOrderWithTheirSettings) {
  const AppContext& c = app_context();
  EXPECT_EQ(c.product_name, "HMLauncher 8.4");
  EXPECT_EQ(c.identifier, "com.orvanth.app.84");
  ASSERT_EQ(c.windows.size(), 2u);
  const WindowConfig& main = c.windows[0];
  const WindowConfig& splash = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, std::optional<std::string_view>("HMLauncher 8.4"));
  EXPECT_EQ(main.inner_size.width, 1280);
  EXPECT_EQ(main.inner_size.height, 800);
  ASSERT_TRUE(main.min_inner_size);
  EXPECT_EQ(main.min_inner_size->width, 800);
  EXPECT_EQ(main.min_inner_size->height, 600);
  // Main starts hidden and splash starts visible, so the player sees the splash window until
  // something shows main.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_EQ(splash.label, "splash");
  EXPECT_EQ(splash.page, "src/splash.html");
  EXPECT_FALSE(splash.title);
  EXPECT_EQ(splash.inner_size.width, 600);
  EXPECT_FALSE(splash.min_inner_size);
  EXPECT_TRUE(splash.visible);
  EXPECT_FALSE(splash.decorations);
  for (const WindowConfig& w : c.windows) {
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.maximizable);
    EXPECT_TRUE(w.centered);
    EXPECT_TRUE(w.transparent);
    EXPECT_TRUE(w.focus);
  }
}

TEST(AppContext, NineAssetPathsAndTheUpdaterEndpoint) {
  const AppContext& c = app_context();
  EXPECT_EQ(c.asset_paths.size(), 9u);
  EXPECT_NE(std::find(c.asset_paths.begin(), c.asset_paths.end(), "/index.html"), c.asset_paths.end());
  EXPECT_NE(std::find(c.asset_paths.begin(), c.asset_paths.end(), "/src/splash.html"), c.asset_paths.end());
  // The list comes from the build; the pages and the shell rely on these paths in this order.
  const std::string_view expected[] = {"/assets/main-DUIHWngV.js",
                                       "/assets/drav_logo_white-JOfVeJhv.png",
                                       "/assets/bg_main-BWzt0VYt.mp4",
                                       "/assets/main-D3OQgNl6.css",
                                       "/src/splash.html",
                                       "/assets/bg-BoeAszhZ.jpg",
                                       "/assets/vendor-l0sNRNKZ.js",
                                       "/assets/invoke-7Rk2pQxe.js",
                                       "/index.html"};
  // Compares order as well as content, unlike the two searches above.
  EXPECT_THAT(c.asset_paths, ::testing::ElementsAreArray(expected));
  EXPECT_EQ(kCommandModuleAsset, "/assets/invoke-7Rk2pQxe.js");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // The placeholders are percent-encoded: %7B%7B and %7D%7D are double braces, so target, arch and
  // current_version still have to be filled in before a request.
  EXPECT_TRUE(c.updater.endpoints[0].ends_with(
      "/8.4/launcher-updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/update.json"));
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_EQ(c.updater.public_key.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

TEST(AppContext, ScriptInterfaceAllowsAndRefusesByTable) {
  const AppContext& c = app_context();
  // Permission is given per operation, not per module: Window allows innerSize but refuses
  // setTitle, and Dialog allows ask but refuses confirm.
  struct Case {
    std::string_view module, op;
    bool allowed;
  };
  const Case cases[] = {
      {"Window", "innerSize", true},
      {"Window", "isVisible", true},
      {"Window", "setTitle", false},
      {"Window", "close", false},
      {"Window", "startDragging", false},
      {"Fs", "readTextFile", true},
      {"Shell", "open", true},
      {"Shell", "execute", false},
      {"Dialog", "ask", true},
      {"Dialog", "confirm", false},
      {"Notification", "sendNotification", false},
      {"Notification", "isPermissionGranted", true},
      {"Http", "fetch", true},
      {"App", "getVersion", true},
  };
  for (const auto& k : cases) {
    const ScriptModule* m = find_script_module(c, k.module);
    // The lookup gives a null pointer for a module without an entry, and the next line
    // dereferences it.
    ASSERT_NE(m, nullptr) << k.module;
    EXPECT_EQ(script_operation_allowed(*m, k.op), k.allowed) << k.module << "." << k.op;
  }
  EXPECT_EQ(find_script_module(c, "Path"), nullptr);
  EXPECT_EQ(find_script_module(c, "Process"), nullptr);
  // The cases above name seven of these eight modules.
  EXPECT_EQ(c.script_interface.size(), 8u);
}

TEST(SemVer, ABadVersionTextFailsTheApplicationBuild) {
  // A copy, so the shared context keeps its valid version for the last check below.
  AppContext broken = app_context();
  // Semantic versioning needs three numbers, and 0.1 has two.
  broken.version_text = "0.1";
  auto r = validate_app_context(broken);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("invalid version '0.1'"), std::string::npos) << r.error();
  EXPECT_TRUE(validate_app_context(app_context()));
}

}  // namespace
}  // namespace hml
