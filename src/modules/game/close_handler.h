// Ends the game clients when the player closes the launcher's main window.
#pragma once

#include <string>
#include <vector>

#include "main/app_handle.h"
#include "main/result.h"
#include "platform/process.h"

namespace hml {

// The tool that ends every process with the client's image name, on its own.
struct TerminateCommand {
  std::string program;
  std::vector<std::string> args;
};
const TerminateCommand& zeph_terminate_command();

// The main window's event listener, called on the main thread for every event
// of the window `main`. On a close request it ends every process named
// "zeph.bin" (waiting for the tool, so the loop stalls that long) and logs the
// outcome; it never holds the close back.
void on_main_window_event(WindowEvent& event);

// The same with another tool runner (tests); the runner is its only contact
// with the system.
void on_main_window_event(WindowEvent& event, platform::ToolRunner& runner);

}  // namespace hml
