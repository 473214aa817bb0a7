#include "kestro/sys/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

extern char** environ;

namespace kestro::sys {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::filesystem::path kHelper = KESTRO_SYS_CHILD_HELPER;

ProcessSpec helper(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = kHelper;
  spec.args = std::move(args);
  return spec;
}

// Lines of a child's output as they arrive, with a bounded wait for a given one.
class Lines {
 public:
  OutputHandler handler() {
    return OutputHandler::lines([this](std::string_view line) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
      cv_.notify_all();
    });
  }
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout,
                        [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

bool write_text(int fd, std::string_view text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// True when this process has no child left to reap (none left behind as a zombie or still running).
bool no_children_left() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// Waits for a (grand)child that is ours to reap, with a deadline; nullopt when it is still running by then.
std::optional<int> reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

TEST(ProcessTest, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> args;
    ExitStatus status;
    bool success;
    std::string text;
  };
  const Case cases[] = {
      {{"exit", "0"}, {0, 0}, true, "exit status: 0"},
      {{"exit", "7"}, {7, 0}, false, "exit status: 7"},
      {{"raise", "15"}, {-1, SIGTERM}, false, "signal: 15 (SIGTERM)"},
      {{"raise", "9"}, {-1, SIGKILL}, false, "signal: 9 (SIGKILL)"},
  };
  for (const Case& c : cases) {
    auto output = run(helper(c.args), 10s);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(output->status, c.status) << c.text;
    EXPECT_EQ(output->status.success(), c.success) << c.text;
    EXPECT_EQ(output->status.describe(), c.text);
    EXPECT_FALSE(output->timed_out);
  }
}

TEST(ProcessTest, SpawnErrorsLeaveNoProcessBehind) {
  auto dir = TempDir::create().value();
  const auto not_executable = dir.path() / "data.txt";
  ASSERT_TRUE(write_file_atomic(not_executable, "#!/bin/sh\n", 0644));
  const int closed_fd = 1000;
  ASSERT_LT(::fcntl(closed_fd, F_GETFD), 0);

  struct Case {
    std::string name;
    std::function<void(ProcessSpec&)> change;
    int error;
  };
  const Case cases[] = {
      {"empty program", [](ProcessSpec& s) { s.program.clear(); }, ENOENT},
      {"not on PATH", [](ProcessSpec& s) { s.program = "kestro-no-such-program"; }, ENOENT},
      {"missing path", [&](ProcessSpec& s) { s.program = (dir.path() / "missing").native(); }, ENOENT},
      {"not executable", [&](ProcessSpec& s) { s.program = not_executable.native(); }, EACCES},
      {"a folder", [&](ProcessSpec& s) { s.program = dir.path().native(); }, EACCES},
      {"missing working folder", [&](ProcessSpec& s) { s.cwd = dir.path() / "nowhere"; }, ENOENT},
      {"NUL in an argument", [](ProcessSpec& s) { s.args.push_back(std::string("a\0b", 3)); }, EINVAL},
      {"= in a variable name", [](ProcessSpec& s) { s.env_set.emplace_back("A=B", "c"); }, EINVAL},
      {"empty variable name", [](ProcessSpec& s) { s.env_unset.emplace_back(""); }, EINVAL},
      {"closed descriptor", [&](ProcessSpec& s) { s.inherit_fds.emplace_back(closed_fd, 5); }, EBADF},
      {"target on a piped stream", [](ProcessSpec& s) { s.inherit_fds.emplace_back(0, 1); }, EINVAL},
      {"same target twice",
       [](ProcessSpec& s) {
         s.inherit_fds = {{0, 5}, {1, 5}};
       },
       EINVAL},
      {"negative target",
       [](ProcessSpec& s) {
         s.inherit_fds = {{0, -1}};
       },
       EINVAL},
  };
  for (const Case& c : cases) {
    ProcessSpec spec = helper({"exit", "0"});
    c.change(spec);
    auto child = Child::spawn(spec);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error().value(), c.error) << c.name << ": " << error_text(child.error());
    EXPECT_TRUE(no_children_left()) << c.name;
  }
}

TEST(ProcessTest, InterruptSendsExactlyOneSigint) {
  Lines lines;
  ProcessSpec spec = helper({"sigint-count", "150"});
  spec.on_out = lines.handler();
  auto child = Child::spawn(spec);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  ASSERT_TRUE(lines.wait_for("ready"));

  child->interrupt();
  // Signals of one kind merge while pending: ask again only once the first has been handled, so that a second
  // SIGINT would be counted.
  ASSERT_TRUE(lines.wait_for("interrupted"));
  child->interrupt();
  const ExitStatus status = child->stop(10s);  // would interrupt once more, if it were not already done

  EXPECT_EQ(status, (ExitStatus{3, 0}));
  EXPECT_THAT(lines.all(), ElementsAre("ready", "interrupted", "sigint=1"));
  EXPECT_EQ(child->stop(10s), status);
  EXPECT_TRUE(no_children_left());
}

TEST(ProcessTest, StopKillsAChildThatIgnoresSigintAfterTheGrace) {
  Lines lines;
  ProcessSpec spec = helper({"ignore-sigint"});
  spec.on_out = lines.handler();
  auto child = Child::spawn(spec);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(lines.wait_for("ready"));

  EXPECT_EQ(child->try_wait(), std::nullopt);
  EXPECT_EQ(child->wait_for(20ms), std::nullopt);
  const ExitStatus status = child->stop(100ms);
  EXPECT_EQ(status, (ExitStatus{-1, SIGKILL}));
  EXPECT_EQ(child->stop(100ms), status);
  EXPECT_EQ(child->try_wait(), status);
  EXPECT_TRUE(no_children_left());
}

TEST(ProcessTest, DestructorStopsAndReaps) {
  pid_t pid = -1;
  {
    Lines lines;
    ProcessSpec spec = helper({"ignore-sigint"});
    spec.on_out = lines.handler();
    spec.stop_grace = 50ms;
    auto spawned = Child::spawn(spec);
    ASSERT_TRUE(spawned.has_value());
    std::vector<Child> owners;
    owners.push_back(std::move(*spawned));  // moving keeps the child running and owned
    pid = owners.front().pid();
    ASSERT_TRUE(lines.wait_for("ready"));
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_TRUE(no_children_left());
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(ProcessTest, MoveAssignmentStopsTheChildItReplaces) {
  ProcessSpec spec = helper({"sleep", "30000"});
  spec.stop_grace = 5s;
  auto first = Child::spawn(spec).value();
  const pid_t old_pid = first.pid();
  first = Child::spawn(helper({"exit", "4"})).value();
  EXPECT_NE(first.pid(), old_pid);
  EXPECT_EQ(::waitpid(old_pid, nullptr, WNOHANG), -1);  // already reaped by the assignment
  EXPECT_EQ(first.wait(), (ExitStatus{4, 0}));
}

TEST(ProcessTest, ChattyChildOnBothStreamsDoesNotBlock) {
  constexpr std::size_t kBytes = 8u << 20;  // far more than a pipe holds
  const std::string count = std::to_string(kBytes);

  auto collected = run(helper({"spew", count}), 60s);
  ASSERT_TRUE(collected.has_value());
  EXPECT_TRUE(collected->status.success()) << collected->status.describe();
  EXPECT_EQ(collected->out.size(), kBytes);
  EXPECT_EQ(collected->err.size(), kBytes);

  std::atomic<std::size_t> out_bytes{0};
  std::atomic<std::size_t> err_bytes{0};
  ProcessSpec spec = helper({"spew", count});
  spec.on_out = OutputHandler::chunks([&](std::string_view chunk) { out_bytes += chunk.size(); });
  spec.on_err = OutputHandler::chunks([&](std::string_view chunk) { err_bytes += chunk.size(); });
  auto child = Child::spawn(spec).value();
  const auto status = child.wait_for(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  // A status is reported only once all output has been handed over.
  EXPECT_EQ(out_bytes.load(), kBytes);
  EXPECT_EQ(err_bytes.load(), kBytes);
  EXPECT_EQ(child.take_out(), "");
}

TEST(ProcessTest, LineHandlerSplitsLinesAndKeepsTheUnterminatedLast) {
  Lines lines;
  ProcessSpec spec = helper({"print", "one\r\ntwo\n\nthree"});
  spec.on_out = lines.handler();
  auto child = Child::spawn(spec).value();
  EXPECT_TRUE(child.wait().success());
  EXPECT_THAT(lines.all(), ElementsAre("one", "two", "", "three"));
}

class Pipe {
 public:
  Pipe() {
    // Deliberately without close-on-exec: the child must still not see what it was not given.
    EXPECT_EQ(::pipe(fds_), 0);
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    if (fds_[0] >= 0) ::close(std::exchange(fds_[0], -1));
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(std::exchange(fds_[1], -1));
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(ProcessTest, OnlyTheAskedDescriptorsReachTheChild) {
  Pipe given;
  Pipe stray;
  const int leaky_file = ::open("/etc/hostname", O_RDONLY);  // no O_CLOEXEC either
  ASSERT_GE(leaky_file, 0);

  ProcessSpec spec = helper({"fds"});
  spec.inherit_fds = {{given.read_end(), 5}};
  auto output = run(spec, 10s);
  ::close(leaky_file);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "0 1 2 5\n");
}

TEST(ProcessTest, InheritedDescriptorsAreReadableAtTheirNumbersEvenWhenSwapped) {
  Pipe a;
  Pipe b;
  ASSERT_TRUE(write_text(a.write_end(), "from a"));
  ASSERT_TRUE(write_text(b.write_end(), "from b"));
  a.close_write();
  b.close_write();

  // a's read end appears at b's number and b's at a's: each source must be moved before any target is set.
  ProcessSpec spec = helper({"read-fd", std::to_string(b.read_end()), std::to_string(a.read_end())});
  spec.inherit_fds = {{a.read_end(), b.read_end()}, {b.read_end(), a.read_end()}};
  auto output = run(spec, 10s);
  ASSERT_TRUE(output.has_value());
  // End of file arrives only because no copy of a write end leaked into the child.
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->out, "from a;from b;");
}

TEST(ProcessTest, InheritedDescriptorCanStandInForAStandardStream) {
  Pipe into;
  ProcessSpec spec = helper({"print", "through a pipe"});
  spec.out = ProcessSpec::Io::Inherit;
  spec.inherit_fds = {{into.write_end(), 1}};
  auto output = run(spec, 10s);
  ASSERT_TRUE(output.has_value());
  into.close_write();
  char buffer[64] = {};
  ASSERT_EQ(::read(into.read_end(), buffer, sizeof buffer), 14);
  EXPECT_EQ(std::string(buffer), "through a pipe");
}

TEST(ProcessTest, StandardInput) {
  // Null: end of file at once.
  auto nothing = run(helper({"cat"}), 10s);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->timed_out);
  EXPECT_EQ(nothing->out, "");

  // Pipe: what we write comes back; closing gives end of file.
  ProcessSpec spec = helper({"cat"});
  spec.in = ProcessSpec::Io::Pipe;
  auto echo = Child::spawn(spec).value();
  EXPECT_GE(echo.stdin_fd(), 0);
  ASSERT_TRUE(echo.write_stdin("hello "));
  ASSERT_TRUE(echo.write_stdin("child"));
  echo.close_stdin();
  EXPECT_EQ(echo.stdin_fd(), -1);
  EXPECT_TRUE(echo.wait().success());
  EXPECT_EQ(echo.take_out(), "hello child");

  // A child that is gone: EPIPE, and no SIGPIPE ends this process (its disposition is the default here).
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  ASSERT_EQ(current.sa_handler, SIG_DFL);
  spec = helper({"exit", "0"});
  spec.in = ProcessSpec::Io::Pipe;
  auto gone = Child::spawn(spec).value();
  gone.wait();
  auto written = gone.write_stdin("late");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().value(), EPIPE);
}

TEST(ProcessTest, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  ignore_sigpipe_process_wide();
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  struct sigaction previous_usr2 {};
  ::sigaction(SIGUSR2, &handled, &previous_usr2);
  sigset_t usr1;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

  auto output = run(helper({"signals"}), 10s);

  ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  ::sigaction(SIGUSR2, &previous_usr2, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);

  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "sigpipe=default\nblocked=0\nnon-default=0\n");
}

TEST(ProcessTest, ProcessGroup) {
  for (const bool own_group : {true, false}) {
    ProcessSpec spec = helper({"pgid"});
    spec.new_process_group = own_group;
    auto child = Child::spawn(spec).value();
    const pid_t pid = child.pid();
    child.wait();
    const pid_t expected_group = own_group ? pid : ::getpgrp();
    EXPECT_EQ(child.take_out(),
              "pid=" + std::to_string(pid) + " pgid=" + std::to_string(expected_group) + "\n")
        << own_group;
  }
}

TEST(ProcessTest, EnvironmentAndWorkingFolder) {
  ScopedEnv env;
  env.set("KESTRO_A", "parent").set("KESTRO_B", "b").unset("KESTRO_C");

  ProcessSpec spec = helper({"env", "KESTRO_A", "KESTRO_B", "KESTRO_C", "HOME"});
  spec.env_set = {{"KESTRO_A", "child"}, {"KESTRO_C", ""}};
  spec.env_unset = {"KESTRO_B"};
  auto changed = run(spec, 10s);
  ASSERT_TRUE(changed.has_value());
  const std::string home = env_var("HOME") ? "HOME=" + *env_var("HOME") : "HOME unset";
  EXPECT_EQ(changed->out, "KESTRO_A=child\nKESTRO_B unset\nKESTRO_C=\n" + home + "\n");

  // A cleared environment holds only what is set; the program is still found on the parent's PATH...
  ScopedEnv path;
  path.set("PATH", kHelper.parent_path().native());
  spec.program = kHelper.filename().native();
  spec.clear_env = true;
  auto cleared = run(spec, 10s);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  EXPECT_EQ(cleared->out, "KESTRO_A=child\nKESTRO_B unset\nKESTRO_C=\nHOME unset\n");

  // ...and a PATH given to the child is the one searched.
  path.set("PATH", "/nonexistent");
  spec.env_set.emplace_back("PATH", kHelper.parent_path().native());
  EXPECT_TRUE(run(spec, 10s).has_value());

  auto dir = TempDir::create().value();
  ProcessSpec in_dir = helper({"cwd"});
  in_dir.cwd = dir.path();
  auto where = run(in_dir, 10s);
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->out, std::filesystem::canonical(dir.path()).native() + "\n");
}

// The environment a running child was started with, as NAME=VALUE entries.
std::vector<std::string> environment_of(pid_t pid) {
  const auto raw = read_file(std::filesystem::path("/proc") / std::to_string(pid) / "environ");
  std::vector<std::string> entries;
  if (!raw) return entries;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    entries.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return entries;
}

bool has_secret(const std::vector<std::string>& environment) {
  return std::any_of(environment.begin(), environment.end(),
                     [](const std::string& entry) { return is_secret_env(entry); });
}

TEST(ProcessTest, SecretsInTheEnvironmentReachNoChild) {
  // Every kind of secret variable, and plain ones beside them that look alike.
  struct Var {
    const char* name;
    const char* value;
    bool secret;
  };
  const Var vars[] = {
      {"KESTROVA_S3_SECRET_ACCESS_KEY", "s3cret", true},
      {"KESTROVA_S3_BUCKET", "bucket", true},
      {"KESTROVA_STREAM_KEY", "live_sk_1", true},
      {"KESTROVA_X_API_SECRET", "x-secret", true},
      {"KESTROVA_YOUTUBE_REFRESH_TOKEN", "yt-token", true},
      {"XAI_API_KEY", "xai-key", true},
      {"LIVEKIT_API_KEY", "lk-key", true},
      {"LIVEKIT_API_SECRET", "lk-secret", true},
      {"KESTRO_PLAIN", "kept", false},
      {"KESTROVA_XAI_HOST", "api.example", false},
      {"LIVEKIT_URL", "wss://lk.example", false},
      {"KESTROVA_STREAM_KEYS", "not-the-key", false},
  };
  ScopedEnv env;
  for (const Var& v : vars) env.set(v.name, v.value);

  // Passed over when a child inherits the environment; one given explicitly still arrives.
  ProcessSpec spec = helper({"sleep", "30000"});
  spec.env_set = {{"KESTROVA_S3_REGION", "given"}, {"LIVEKIT_API_KEY", "lk-key"}};
  auto child = Child::spawn(spec).value();
  const auto seen = environment_of(child.pid());
  EXPECT_THAT(seen, ::testing::Contains("KESTROVA_S3_REGION=given"));
  EXPECT_THAT(seen, ::testing::Contains("LIVEKIT_API_KEY=lk-key"));
  for (const Var& v : vars) {
    const std::string entry = std::string(v.name) + "=" + v.value;
    if (!v.secret) {
      EXPECT_THAT(seen, ::testing::Contains(entry)) << v.name;
    } else if (std::string_view(v.name) != "LIVEKIT_API_KEY") {
      EXPECT_THAT(seen, ::testing::Not(::testing::Contains(HasSubstr(v.value)))) << v.name;
    }
  }
  child.kill();

  // Withheld, they leave the process's own environment (which children started by libraries copy) and
  // are still read by name.
  withhold_secret_env();
  for (const Var& v : vars) {
    EXPECT_EQ(::getenv(v.name) == nullptr, v.secret) << v.name;
    EXPECT_EQ(env_var(v.name), std::optional<std::string>(v.value)) << v.name;
  }
  std::vector<std::string> own;
  for (char** e = environ; *e != nullptr; ++e) own.emplace_back(*e);
  EXPECT_FALSE(has_secret(own));
  pid_t plain = -1;
  char* argv[] = {const_cast<char*>(kHelper.c_str()), const_cast<char*>("sleep"), const_cast<char*>("30000"),
                  nullptr};
  ASSERT_EQ(::posix_spawn(&plain, kHelper.c_str(), nullptr, nullptr, argv, environ), 0);
  std::this_thread::sleep_for(100ms);  // until it has exec'd
  EXPECT_FALSE(has_secret(environment_of(plain)));
  ::kill(plain, SIGKILL);
  ::waitpid(plain, nullptr, 0);
}

TEST(ProcessTest, FindProgramTakesTheFirstExecutableRegularFile) {
  auto root = TempDir::create().value();
  const auto first = root.path() / "first";
  const auto second = root.path() / "second";
  ASSERT_TRUE(create_dirs(first));
  ASSERT_TRUE(create_dirs(second));
  ASSERT_TRUE(create_dirs(first / "dirtool"));
  ::chmod((first / "dirtool").c_str(), 0755);
  ASSERT_TRUE(write_file_atomic(first / "tool", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(write_file_atomic(second / "tool", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(write_file_atomic(first / "plain", "data", 0644));
  ASSERT_TRUE(write_file_atomic(second / "plain", "#!/bin/sh\n", 0755));

  ScopedEnv env;
  env.set("PATH", first.native() + "::" + second.native());
  EXPECT_EQ(find_program("tool"), first / "tool");
  EXPECT_EQ(find_program("plain"), second / "plain");
  EXPECT_EQ(find_program("dirtool"), std::nullopt);
  EXPECT_EQ(find_program("missing"), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
  EXPECT_EQ(find_program((second / "plain").native()), second / "plain");
  EXPECT_EQ(find_program((first / "plain").native()), std::nullopt);
}

TEST(ProcessTest, RunKillsTheChildAtTheTimeout) {
  auto output = run(helper({"sleep", "30000"}), 100ms);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->status, (ExitStatus{-1, SIGKILL}));
  EXPECT_TRUE(no_children_left());
}

TEST(ProcessTest, GrandchildHoldingTheOutputOpenDoesNotHoldTheWait) {
  ProcessSpec spec = helper({"orphan-holder", "5000"});
  spec.drain_timeout = 100ms;
  auto child = Child::spawn(spec).value();
  const auto status = child.wait_for(4s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_EQ(child.take_out(), "parent done\n");
}

TEST(ProcessTest, ParentDeathSignalReachesTheChildOnceWhenItsParentDies) {
  // Orphans are handed to this process instead of init, so that it can see how the grandchild ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto dir = TempDir::create().value();
  for (const int death_signal : {SIGKILL, SIGINT, 0}) {
    const auto said = dir.path() / ("said-" + std::to_string(death_signal));
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
      // A parent with many threads: the kernel hands an orphan from thread to thread as they end.
      for (int i = 0; i < 8; ++i) std::thread([] { ::pause(); }).detach();
      const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ProcessSpec spec = helper(death_signal == SIGINT ? std::vector<std::string>{"sigint-count", "300"}
                                                       : std::vector<std::string>{"sleep", "30000"});
      spec.parent_death_signal = death_signal;
      spec.out = ProcessSpec::Io::Inherit;
      spec.inherit_fds = {{out, 1}};
      spec.stop_grace = 5s;
      auto child = Child::spawn(spec);
      const pid_t pid = child ? child->pid() : -1;
      if (death_signal == SIGINT) {
        // Until the child has its handler in place.
        for (int i = 0; i < 500 && read_file(said).value_or("").empty(); ++i) std::this_thread::sleep_for(10ms);
      }
      [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
      ::_exit(0);  // dies without stopping its child
    }
    ::close(report[1]);
    pid_t grandchild = -1;
    ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(report[0]);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(reap_within(middle, 10s).has_value());

    if (death_signal == SIGKILL) {
      const auto status = reap_within(grandchild, 10s);
      ASSERT_TRUE(status.has_value()) << "the child outlived its parent";
      EXPECT_TRUE(WIFSIGNALED(*status));
      EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    } else if (death_signal == SIGINT) {
      // One interrupt, which the child handles and then ends by itself.
      const auto status = reap_within(grandchild, 10s);
      ASSERT_TRUE(status.has_value()) << "the child outlived its parent";
      EXPECT_TRUE(WIFEXITED(*status));
      EXPECT_EQ(WEXITSTATUS(*status), 3);
      EXPECT_EQ(read_file(said).value_or(""), "ready\ninterrupted\nsigint=1\n");
    } else {
      EXPECT_FALSE(reap_within(grandchild, 200ms).has_value());
      ::kill(grandchild, SIGKILL);
      EXPECT_TRUE(reap_within(grandchild, 10s).has_value());
    }
    // Whatever else the dead parent left (the watcher that sent the interrupt) ends by itself.
    for (int i = 0; i < 500 && !no_children_left(); ++i) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(no_children_left());
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace kestro::sys

namespace kestro::sys {
namespace {

// True once `pid` is reaped (by anyone); a zombie still counts as there. Reaps nothing itself.
bool reaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

TEST(LaunchDetachedTest, TheLaunchedChildRunsOnAndIsReapedWhenItEnds) {
  ProcessSpec spec = helper({"sleep", "60000"});
  spec.parent_death_signal = SIGKILL;  // not used: what is launched outlives this process
  const auto pid = launch_detached(spec);
  ASSERT_TRUE(pid.has_value());
  // Answered while the child still runs: nothing waited for it.
  EXPECT_FALSE(reaped(*pid));
  EXPECT_EQ(::kill(*pid, 0), 0);
  // Once it ends (here: killed from outside), its reaper takes it: no zombie stays behind.
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  while (!reaped(*pid)) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(::kill(*pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(LaunchDetachedTest, SpawnErrorsComeBack) {
  ProcessSpec missing;
  missing.program = "/nonexistent/kestro-no-such-program";
  const auto pid = launch_detached(missing);
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error().value(), ENOENT);
}

TEST(CancelTokenTest, CancelWakesWaitersAndCallsRegisteredCallbacksOnce) {
  CancelToken token;
  const CancelToken copy = token;
  EXPECT_FALSE(token.wait_for(10ms));
  int kept = 0;
  int dropped = 0;
  auto registration = copy.on_cancel([&] { ++kept; });
  { auto gone = token.on_cancel([&] { ++dropped; }); }
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    copy.cancel();
    copy.cancel();
  });
  // Woken by the cancel: an hour-long wait that were not woken would hold the test until its time-out.
  EXPECT_TRUE(token.wait_for(std::chrono::hours(1)));
  canceller.join();
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  // Registered after the cancel: called at once.
  int late = 0;
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancelTokenTest, CancelledRunKillsAndReapsTheChild) {
  CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  auto output = run(helper({"sleep", "600000"}), std::chrono::hours(1), token);
  canceller.join();
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->cancelled);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->status, (ExitStatus{-1, SIGKILL}));
  EXPECT_TRUE(no_children_left());

  // A run that ends by itself is not marked cancelled, and a cancelled token starts nothing.
  CancelToken fresh;
  auto done = run(helper({"print", "hello"}), 10s, fresh);
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->cancelled);
  EXPECT_TRUE(done->status.success());
  EXPECT_EQ(done->out, "hello");
  const auto refused = run(helper({"print", "x"}), 10s, token);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::operation_canceled));
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace kestro::sys
