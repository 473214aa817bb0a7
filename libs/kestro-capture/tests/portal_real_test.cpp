// The ScreenCast negotiation against the real portal stack (headless sway, PipeWire, WirePlumber,
// xdg-desktop-portal with its wlr backend) on a private bus, started and stopped by each test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/portal.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"
#include "portal_stack.hpp"

namespace {

using namespace kestro::capture;
using kestro::testing::PortalStack;

class RealPortal : public ::testing::Test {
 protected:
  void start(PortalStack::Options options = {}) {
    auto stack = PortalStack::start(options);
    ASSERT_TRUE(stack.has_value()) << stack.error();
    stack_ = std::move(*stack);
    for (const auto& [name, value] : stack_->client_env()) env_.set(name, value);
    env_.unset("DISPLAY").unset("KESTROVA_PORTAL_NODE");
  }
  void TearDown() override { stack_.reset(); }

  std::unique_ptr<PortalStack> stack_;
  kestro::sys::ScopedEnv env_;
};

bool is_socket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST_F(RealPortal, GrantsTheOutputsNodeAndRemote) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto grant = open_xdg_portal_screencast(true, {}, std::nullopt);
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string() << "\n" << stack_->log_tail("portal-wlr");
  EXPECT_FALSE(grant->node.empty());
  EXPECT_TRUE(
      std::all_of(grant->node.begin(), grant->node.end(), [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_NE(grant->connection, nullptr);
  EXPECT_TRUE(is_socket(grant->pipewire_fd));
}

TEST_F(RealPortal, FiftyNegotiationsInARowLoseNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < 50; ++i) {
    auto grant = open_xdg_portal_screencast(i % 2 == 0, {}, std::nullopt);
    ASSERT_TRUE(grant.has_value()) << "negotiation " << i << ": " << grant.error().to_string();
    EXPECT_TRUE(is_socket(grant->pipewire_fd)) << i;
  }
}

TEST_F(RealPortal, BackendWithoutThePreloadRefusesStart) {
  PortalStack::Options options;
  options.preload = false;
  ASSERT_NO_FATAL_FAILURE(start(options));
  auto grant = open_xdg_portal_screencast(true, {}, std::nullopt);
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(
      grant.error().to_string(),
      "capture failed: ScreenCast Start response had no streams. SelectSources and Start did not grant a "
      "PipeWire node.");
}

// --- a stack whose owner dies ---------------------------------------------------------------------------

// A process as /proc shows it: its number, its start time (which tells a reused number apart), its short
// name.
struct Proc {
  pid_t pid = 0;
  std::string start;
  std::string name;
};

// The fields of /proc/<pid>/stat after the name; none once the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Every process below `pid`.
std::vector<Proc> below(pid_t pid) {
  std::vector<Proc> found;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) {
        const auto fields = stat_fields(child);
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (fields.size() > 19) found.push_back({child, fields[19], name});
        todo.push_back(child);
      }
    }
  }
  return found;
}

// Still running: the same process (same start time) and not a zombie.
bool running(const Proc& p) {
  const auto fields = stat_fields(p.pid);
  return fields.size() > 19 && fields[19] == p.start && fields[0] != "Z";
}

std::string names_of(const std::vector<Proc>& procs) {
  std::string out;
  for (const Proc& p : procs) out += (out.empty() ? "" : ", ") + p.name + " (" + std::to_string(p.pid) + ")";
  return out;
}

// The stack's owner (the stack as a program) killed with SIGKILL, as a test is killed at its time limit or
// dies of a crash: every process of the stack ends with it, the compositor that runs as another user
// included.
TEST(PortalStackOwner, KilledTakesTheWholeStackWithIt) {
  kestro::sys::ProcessSpec spec;
  spec.program = KESTRO_PORTAL_STACK_PROGRAM;
  spec.args = {"640", "480"};
  spec.in = kestro::sys::ProcessSpec::Io::Pipe;  // it runs until the end of its input
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  std::atomic<bool> ready{false};
  spec.on_out = kestro::sys::OutputHandler::lines([&ready](std::string_view line) {
    if (line == "ready") ready = true;
  });
  auto owner = kestro::sys::Child::spawn(spec);
  ASSERT_TRUE(owner.has_value()) << owner.error().message();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!ready && !owner->try_wait() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready) << "the stack did not start";
  const std::vector<Proc> stack = below(owner->pid());
  const auto has = [&stack](const std::string& name) {
    return std::any_of(stack.begin(), stack.end(), [&name](const Proc& p) { return p.name == name; });
  };
  ASSERT_TRUE(has("sway") && has("dbus-daemon") && has("pipewire") && has("wireplumber") &&
              has("xdg-desktop-por"))
      << names_of(stack);

  ::kill(owner->pid(), SIGKILL);  // the owner alone, not its group
  owner->wait();
  std::vector<Proc> left = stack;
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!left.empty() && std::chrono::steady_clock::now() < given_up) {
    std::erase_if(left, [](const Proc& p) { return !running(p); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(left.empty()) << "still running after the owner was killed: " << names_of(left);
  for (const Proc& p : left) {
    if (running(p)) ::kill(p.pid, SIGKILL);  // not left to load the rest of the run
  }
}

}  // namespace
