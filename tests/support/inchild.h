// A run in a child process: the native firmware's state belongs to the
// process, so a test that compares two runs from a fresh firmware makes
// each in a fork of its own (the firmware is a fiber: no thread is lost)
// and takes back the text the run made through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The text `make()` returns in a child process. The child's failure (a
// failed expectation, a crash) fails the calling test, naming `what`.
template <typename Make>
std::string TextFromChild(const char* what, Make make) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string text = make();
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(fds[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " failed (status " << status << ")";
  return text;
}

}  // namespace testsupport
