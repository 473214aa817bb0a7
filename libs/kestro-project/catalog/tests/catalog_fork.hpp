#pragma once

// Child processes for the catalog's concurrency tests: a forked copy of the test that runs one function and
// exits with its code, waited for with a deadline.

#include <signal.h>
#include <sys/select.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace kestro::project::testing {

// Forks; the child runs `body` and leaves with its answer through _exit (no destructors, no test teardown).
// Answers the child's pid, or -1.
inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The child's wait status once it has ended; nothing (and the child killed and reaped) when it is still
// running after `timeout`.
inline std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Reads one byte from `fd`, waiting at most `timeout`; false on timeout, end of file or error.
inline bool read_byte(int fd, std::chrono::milliseconds timeout) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  if (::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 1;
}

}  // namespace kestro::project::testing
