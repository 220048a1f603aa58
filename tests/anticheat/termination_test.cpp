// Ending a process over scripted tools and tables: what counts as ended.
#include <gtest/gtest.h>

#include <algorithm>

#include "anticheat/termination.h"
#include "fakes.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml::anticheat {
namespace {

using testing::tool_output;

// Scripts what kill, ps and kill -9 answer for PID 5, runs terminate_process against them, and
// checks the events and log lines that result. A forced end that fails with "No such process" must
// be reported as a success, while a refused one must be reported as a failure that carries the
// tool's stderr, newline included. Every case gets its own world, app and capture, so no scripted
// answer or event reaches the next case.
constexpr const char* kGone = "kill: (5) - No such process\n";
constexpr const char* kRefused = "kill: (5) - Operation not permitted\n";

struct EndCase {
  const char* title;
  bool listed;               // the table lists the process when the call starts
  std::uint32_t graceful;    // exit code of the graceful end
  bool ends_on_forced;       // the process leaves the table while the forced end runs
  const char* forced_error;  // stderr of a forced end that exits with 1
  const char* event;
  const char* message;
};

TEST(Termination, AForcedEndThatFindsNoSuchProcessCountsAsEnded) {
  const EndCase cases[] = {
      {"gone before the call", false, 1, false, kGone, "cheat-terminated", "Suspicious tool terminated: tool.exe"},
      {"on its way out when the graceful end was verified", true, 0, true, kGone, "cheat-terminated",
       "Suspicious tool terminated: tool.exe"},
      {"refused and still there", true, 1, false, kRefused, "cheat-termination-failed",
       "Failed to terminate suspicious tool: tool.exe - kill: (5) - Operation not permitted\n"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.title);
    testing::FakeWorld world;
    if (c.listed) world.table->rows = {testing::proc(5, "tool.exe")};
    world.table->tools_end_processes = false;
    world.tools->answers.emplace("kill", tool_output(c.graceful, "", c.graceful ? kGone : ""));
    // ps lists PID 5 in every case, even where the table starts empty, so its answer cannot tell
    // the cases apart.
    world.tools->answers.emplace("ps", tool_output(0, "    5 S tool.exe\n"));
    // The forced end exits with 1 in all three cases, so the exit code alone cannot decide the
    // outcome either.
    world.tools->answers.emplace("kill -9", tool_output(1, "", c.forced_error));
    if (c.ends_on_forced) world.tools->ending.insert("kill -9");
    auto app = testing::FakeApp::create();
    testing::StdoutCapture capture;
    terminate_process(testing::proc(5, "tool.exe"), *app, world.env());
    auto lines = testing::parse_log_lines(capture.text());
    // The string_view makes this compare characters; two plain pointers would compare addresses.
    const bool ended = std::string_view(c.event) == "cheat-terminated";
    auto events = app->events_named(c.event);
    ASSERT_EQ(events.size(), 1U) << capture.text();
    EXPECT_EQ(events[0].payload["message"], c.message);
    // The opposite event must be absent, so one call cannot report both outcomes.
    EXPECT_EQ(app->events_named(ended ? "cheat-termination-failed" : "cheat-terminated").size(), 0U);
    EXPECT_EQ(testing::has_line(lines, "INFO", "VERIFICATION: Process tool.exe (PID: 5) confirmed terminated"), ended);
    auto errors = testing::texts_at(lines, "ERROR");
    EXPECT_EQ(std::any_of(errors.begin(), errors.end(),
                          [](const std::string& e) { return e.starts_with("Failed to force kill process"); }),
              !ended);
  }
}

}  // namespace
}  // namespace hml::anticheat
