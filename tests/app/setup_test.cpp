#include "app/setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::log_messages;

class PatcherTest : public testing::SandboxedTest {};

// Each pause, with what the windows had received when it began.
struct PauseRecord {
  std::chrono::milliseconds length;
  int shows;
  int closes;
  std::size_t log_lines;
};

TEST_F(PatcherTest, HandsOverAfterTheStagedPauses) {
  auto app = FakeApp::create(sandbox() / "config");
  auto main = app->window("main");
  auto splash = app->window("splash");
  std::vector<PauseRecord> pauses;
  testing::StdoutCapture out;
  testing::FakeClock clock;
  clock.on_sleep([&](std::chrono::milliseconds d) {
    pauses.push_back({d, main->show_calls(), splash->close_calls(), 0});
  });
  patcher_task(app, main, splash, clock);
  auto lines = log_messages(out.text());

  EXPECT_TRUE(testing::contains_in_order(
      lines,
      {"=== PATCHER THREAD STARTED ===", "Initializing systems...", "Loading settings...",
       "Settings loaded: game_path=", "Loading resources...", "Preparing interface...", "Initialization complete!"}));
  EXPECT_EQ(lines.front(), "=== PATCHER THREAD STARTED ===");
  EXPECT_EQ(lines.back(), "Initialization complete!");

  ASSERT_EQ(pauses.size(), 4u);
  EXPECT_EQ(pauses[0].length, 1000ms);
  EXPECT_EQ(pauses[1].length, 1000ms);
  EXPECT_EQ(pauses[2].length, 1000ms);
  EXPECT_EQ(pauses[3].length, 500ms);
  // main is shown before the last pause and splash closed only after it.
  EXPECT_EQ(pauses[2].shows, 0);
  EXPECT_EQ(pauses[3].shows, 1);
  EXPECT_EQ(pauses[3].closes, 0);
  EXPECT_EQ(main->show_calls(), 1);
  EXPECT_EQ(splash->close_calls(), 1);
  EXPECT_EQ(main->close_calls(), 0);
}

TEST_F(PatcherTest, FirstRunWritesDefaultsAndLogsAnEmptyGamePath) {
  auto app = FakeApp::create(sandbox() / "config");
  testing::StdoutCapture out;
  testing::FakeClock clock;
  patcher_task(app, app->window("main"), app->window("splash"), clock);
  auto lines = log_messages(out.text());
  EXPECT_TRUE(testing::contains_in_order(lines, {"Loading settings...", "Loading launcher settings...",
                                                 "Settings file not found. Creating default settings.",
                                                 "Settings loaded: game_path=", "Loading resources..."}));
  EXPECT_TRUE(std::filesystem::exists(sandbox() / "config"));
}

TEST_F(PatcherTest, StopsWithoutHandOverWhenSettingsCannotLoad) {
  auto app = FakeApp::create(std::nullopt);
  testing::FakeClock clock;
  testing::StdoutCapture out;
  patcher_task(app, app->window("main"), app->window("splash"), clock);
  const auto pauses = clock.sleeps();
  auto lines = log_messages(out.text());
  auto at = std::find(lines.begin(), lines.end(), "Loading settings...");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()),
            (std::vector<std::string>{"Loading launcher settings...",
                                      "Failed to load settings: Could not determine app config directory"}));
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_EQ(app->window("main")->show_calls(), 0);
  EXPECT_EQ(app->window("splash")->close_calls(), 0);
}

TEST_F(PatcherTest, SetupAnswersAtOnceAndTheThreadHandsOver) {
  auto app = FakeApp::create(sandbox() / "config");
  testing::StdoutCapture out;
  // The thread's first pause holds it until set-up has answered: a set-up that
  // waited for the thread would answer only once the hold gave up.
  std::promise<void> answered;
  auto answer = answered.get_future().share();
  auto held = std::make_shared<std::atomic<int>>(-1);
  // The detached thread may still be leaving when the test ends.
  static testing::FakeClock clock;
  clock.on_sleep([answer, held](std::chrono::milliseconds) {
    if (held->load() < 0) held->store(answer.wait_for(120s) == std::future_status::ready ? 1 : 0);
  });
  EXPECT_TRUE(setup_app(app, clock).ok());
  EXPECT_EQ(app->window("main")->show_calls(), 0);
  answered.set_value();
  ASSERT_TRUE(testing::wait_for([&] { return app->window("splash")->close_calls() == 1; }, 30s));
  EXPECT_EQ(held->load(), 1) << "set-up answered only after the start-up thread went on";
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 1000ms, 500ms}));
  EXPECT_TRUE(app->window("main")->visible());
  auto lines = log_messages(out.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Starting the Orvanth application");
  // The main window's listener is the close handler, which ends processes by
  // name; its close request is exercised only in the namespaced window tests.
}

}  // namespace
}  // namespace hml
