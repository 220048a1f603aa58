/*
 * Force-kills the running game clients when the main window is asked to close, and logs how that
 * went. The one-argument overload is the live entry; it checks the thread and passes the system's
 * tool runner to the other, which does the work.
 */
#include "modules/game/close_handler.h"

#include "main/log.h"
#include "main/main_thread.h"
#include "main/utf8.h"

namespace hml {

const TerminateCommand& zeph_terminate_command() {
  // The Linux counterpart of "taskkill /F /IM zeph.bin": by image name, forced.
  static const TerminateCommand command{"killall", {"-KILL", "zeph.bin"}};
  return command;
}

void on_main_window_event(WindowEvent& event, platform::ToolRunner& runner) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  launcher_log(LogLevel::INFO, "Launcher closing, terminating Zeph processes...");
  const TerminateCommand& command = zeph_terminate_command();
  // Two layers of failure: no outcome means the tool could not be run, while a nonzero exit is
  // also what killall gives when no process matched, hence only a warning.
  auto outcome = runner.run(command.program, command.args);
  if (!outcome) {
    launcher_log(LogLevel::ERROR, "Failed to terminate Zeph processes: " + outcome.error());
  } else if (!outcome->status.signaled && outcome->status.code == 0) {
    launcher_log(LogLevel::INFO, "Successfully terminated Zeph processes");
  } else {
    launcher_log(LogLevel::WARNING, "No Zeph processes found or failed to terminate: " + to_utf8_lossy(outcome->err));
  }
  // The close always goes ahead.
}

void on_main_window_event(WindowEvent& event) {
  HML_ASSERT_MAIN_THREAD();
  on_main_window_event(event, platform::system_tool_runner());
}

}  // namespace hml
