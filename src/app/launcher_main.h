#pragma once

namespace hml {

// Builds the application from the compiled-in context and runs it until the
// last window has closed. Returns the process's exit status.
int launcher_main();

}  // namespace hml
