// The GL probe on a real display without a GPU (Xvfb): GL starts on the CPU's
// renderer, so the views draw into shared memory.
#include "shell/drawing_mode.h"

#include <gtest/gtest.h>

namespace hml::shell {
namespace {

TEST(DrawingModeOnXvfb, GlRunsInSoftwareSoTheViewsDrawIntoSharedMemory) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GlFacts facts = probe_gl(gdk_display_get_default());
  const DrawingChoice choice = choose_drawing(std::nullopt, facts);
  EXPECT_TRUE(choice.without_gl) << choice.line;
  EXPECT_TRUE(!facts.started || facts.software_device || facts.render_node.empty()) << choice.line;
  EXPECT_NE(choice.line.find("shared memory"), std::string::npos) << choice.line;
}

}  // namespace
}  // namespace hml::shell
