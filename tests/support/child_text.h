// Runs a piece of a test in a forked child, for what must not touch the test
// process itself: resource limits, a changed user.
#pragma once

#include <functional>
#include <string>

namespace hml::testing {

struct ChildText {
  std::string text;  // what the body returned
  int status = -1;   // as waitpid reports it
};

// Forks; the child runs `body` with its standard output sent to /dev/null and
// passes the returned text back through a pipe. The body must not use the
// test framework's assertions; it may end the child itself with _exit.
ChildText run_in_child(const std::function<std::string()>& body);

}  // namespace hml::testing
