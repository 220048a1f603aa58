/*
 * Builds an application from a context whose version text is "0.1" and checks that build returns
 * an error quoting that text and that the registered setup callback never ran.
 */
#include "shell/shell_app.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hml::shell {
namespace {

TEST(AppBuilder, RefusesABadVersionBeforeOpeningAnyWindow) {
  AppContext context = app_context();
  context.version_text = "0.1";
  AppBuilder builder;
  bool setup_ran = false;
  builder.setup([&](std::shared_ptr<AppHandle>) -> Result<void> {
    setup_ran = true;
    return {};
  });
  auto app = builder.build(context);
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().find("invalid version '0.1'"), std::string::npos) << app.error();
  EXPECT_FALSE(setup_ran);
}

}  // namespace
}  // namespace hml::shell
