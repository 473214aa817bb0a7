// A small program that the process tests start as a child. It reports what it sees of its own process (signal
// dispositions, descriptors, group, environment) and plays the behaviours the tests need.
//
//   sigint-count SETTLE_MS   print "ready"; after the first SIGINT print "interrupted", wait SETTLE_MS,
//                            print "sigint=N" (the SIGINTs handled), exit 3
//   ignore-sigint            ignore SIGINT, print "ready", sleep until killed
//   signals                  print "sigpipe=default|ignored|handled", "blocked=N" (signals blocked),
//                            "non-default=N" (signals whose disposition is not the default)
//   fds                      print the open descriptor numbers, space-separated
//   read-fd N...             copy each descriptor N to stdout in turn, each followed by ";"
//   spew BYTES               write BYTES to stdout and BYTES to stderr, alternating 4 KiB pieces
//   pgid                     print "pid=P pgid=G"
//   env NAME...              print NAME=value or NAME unset, one a line
//   cwd                      print the working folder
//   cat                      copy stdin to stdout
//   print TEXT               write TEXT to stdout as it is
//   exit N                   exit with N
//   raise SIG                kill itself with SIG
//   sleep MS                 sleep, then exit 0
//   orphan-holder MS         fork a grandchild that keeps stdout open for MS, print "parent done", exit 0

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t g_sigints = 0;

void count_sigint(int) {
  g_sigints = g_sigints + 1;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::exit(20);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void say(const std::string& text) {
  write_all(1, text.data(), text.size());
}

void sleep_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void copy(int from, int to) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::exit(21);
    }
    write_all(to, buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  const char* arg = argc > 2 ? argv[2] : "0";

  if (mode == "sigint-count") {
    struct sigaction sa {};
    sa.sa_handler = count_sigint;
    ::sigaction(SIGINT, &sa, nullptr);
    say("ready\n");
    while (g_sigints == 0) sleep_ms(2);
    say("interrupted\n");
    sleep_ms(std::atol(arg));
    say("sigint=" + std::to_string(g_sigints) + "\n");
    return 3;
  }
  if (mode == "ignore-sigint") {
    std::signal(SIGINT, SIG_IGN);
    say("ready\n");
    while (true) ::pause();
  }
  if (mode == "signals") {
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    say(std::string("sigpipe=") +
        (pipe.sa_handler == SIG_DFL   ? "default"
         : pipe.sa_handler == SIG_IGN ? "ignored"
                                      : "handled") +
        "\n");
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    int blocked = 0;
    int non_default = 0;
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      if (::sigismember(&mask, sig) == 1) ++blocked;
      struct sigaction sa {};
      if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL) ++non_default;
    }
    say("blocked=" + std::to_string(blocked) + "\nnon-default=" + std::to_string(non_default) + "\n");
    return 0;
  }
  if (mode == "fds") {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 22;
    const int own = ::dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    std::string line;
    for (const int fd : fds) line += (line.empty() ? "" : " ") + std::to_string(fd);
    say(line + "\n");
    return 0;
  }
  if (mode == "read-fd") {
    for (int i = 2; i < argc; ++i) {
      copy(std::atoi(argv[i]), 1);
      say(";");
    }
    return 0;
  }
  if (mode == "spew") {
    const std::size_t total = std::strtoul(arg, nullptr, 10);
    const std::string piece(4096, 'x');
    for (std::size_t done = 0; done < total;) {
      const std::size_t n = std::min(piece.size(), total - done);
      write_all(1, piece.data(), n);
      write_all(2, piece.data(), n);
      done += n;
    }
    return 0;
  }
  if (mode == "pgid") {
    say("pid=" + std::to_string(::getpid()) + " pgid=" + std::to_string(::getpgrp()) + "\n");
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      say(std::string(argv[i]) + (value != nullptr ? std::string("=") + value : std::string(" unset")) +
          "\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return 23;
    say(std::string(buffer) + "\n");
    return 0;
  }
  if (mode == "cat") {
    copy(0, 1);
    return 0;
  }
  if (mode == "print") {
    say(arg);
    return 0;
  }
  if (mode == "exit") return std::atoi(arg);
  if (mode == "raise") {
    const int sig = std::atoi(arg);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
    return 24;
  }
  if (mode == "sleep") {
    sleep_ms(std::atol(arg));
    return 0;
  }
  if (mode == "orphan-holder") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      sleep_ms(std::atol(arg));
      ::_exit(0);
    }
    say("parent done\n");
    return 0;
  }
  return 65;
}
