/*
 * Sends one string from a forked child through a pipe; the parent reads to the end before waiting,
 * so a text larger than the pipe's buffer cannot block both.
 */
#include "support/child_text.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace hml::testing {

ChildText run_in_child(const std::function<std::string()>& body) {
  int answer[2];
  if (::pipe(answer) != 0) return {"pipe failed", -1};
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return {"fork failed", -1};
  if (child == 0) {
    ::close(answer[0]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    const std::string text = body();
    (void)!::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  ChildText out;
  char buf[512];
  // Ends only when no write end is open, hence the parent closes its own first.
  for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) out.text.append(buf, static_cast<std::size_t>(n));
  ::close(answer[0]);
  ::waitpid(child, &out.status, 0);
  return out;
}

}  // namespace hml::testing
