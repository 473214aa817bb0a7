#pragma once
// Helpers of the desktop tests: events caught from emit_event, a private home folder, and a fake xdg-open that records what it was asked to open.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/command.hpp"
#include "ipc/events.hpp"
#include "ipc/reply.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "session/session.hpp"
#include "session_support.hpp"

namespace kestrova::testing {

struct CaughtEvent {
  std::string name;
  std::string payload;  // compact JSON
  bool operator==(const CaughtEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CaughtEvent& e) {
  return os << e.name << " " << e.payload;
}

// Installs itself as the event sink while it lives.
class EventCatcher {
 public:
  EventCatcher() {
    ipc::set_event_sink([this](std::string name, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::move(name), std::move(payload)});
      cv_.notify_all();
    });
  }
  ~EventCatcher() { ipc::set_event_sink({}); }
  EventCatcher(const EventCatcher&) = delete;
  EventCatcher& operator=(const EventCatcher&) = delete;

  // Waits until `count` events have come (at most `timeout`); answers all caught so far.
  std::vector<CaughtEvent> wait_for(std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<CaughtEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<CaughtEvent> events_;
};

// KESTROVA_HOME set to a fresh private folder while it lives.
class TempHome {
 public:
  TempHome() {
    auto dir = kestro::sys::TempDir::create({}, "kestrova-home-");
    EXPECT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    env_.set("KESTROVA_HOME", dir_->path().string());
  }
  const std::filesystem::path& path() const { return dir_->path(); }
  std::filesystem::path settings() const { return dir_->path() / ".kestrova"; }

 private:
  std::optional<kestro::sys::TempDir> dir_;
  kestro::sys::ScopedEnv env_;
};

// A folder first on PATH holding an "xdg-open" that appends its arguments, one line each, to a log file.
class FakeXdgOpen {
 public:
  FakeXdgOpen() {
    auto dir = kestro::sys::TempDir::create({}, "kestrova-bin-");
    EXPECT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    log_ = dir_->path() / "opened.log";
    const auto script = dir_->path() / "xdg-open";
    EXPECT_TRUE(kestro::sys::write_file_atomic(
        script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_.string() + "'; done\n",
        0755));
    const auto path = kestro::sys::env_var("PATH").value_or("/usr/bin:/bin");
    env_.set("PATH", dir_->path().string() + ":" + path);
  }
  // The lines written so far, waiting up to `timeout` for at least `count` of them.
  std::vector<std::string> opened(std::size_t count = 1,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> lines;
    while (true) {
      lines.clear();
      const std::string text = kestro::sys::read_file(log_).value_or("");
      std::size_t start = 0;
      while (start < text.size()) {
        const auto nl = text.find('\n', start);
        if (nl == std::string::npos) break;
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
      }
      if (lines.size() >= count || std::chrono::steady_clock::now() >= until) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::filesystem::path& dir() const { return dir_->path(); }

 private:
  std::optional<kestro::sys::TempDir> dir_;
  std::filesystem::path log_;
  kestro::sys::ScopedEnv env_;
};

// Runs one call of `row` against `session` as the dispatcher does (on the command thread or the blocking pool)
// and waits for its answer.
inline Answer call_row(AppSession& session, const ipc::Command& row, std::string args_json,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  ipc::dispatch_row(session, row, ipc::JsonArgs{std::move(args_json)},
               [promise](Answer a) { promise->set_value(std::move(a)); });
  if (future.wait_for(timeout) != std::future_status::ready) return Answer{false, "\"no answer in time\""};
  return future.get();
}

// The same, for a row that needs no state: run against a fresh session made for it alone.
inline Answer call_row(const ipc::Command& row, std::string args_json,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto session = fresh_session();
  return call_row(*session, row, std::move(args_json), timeout);
}

}  // namespace kestrova::testing
