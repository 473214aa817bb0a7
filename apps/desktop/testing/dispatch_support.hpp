#pragma once
// For tests that dispatch: a reply handle that captures the one answer of a call and where it came from,
// and a fixture that dispatches against a session of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "ipc/dispatcher.hpp"
#include "kestro/json/writer.hpp"
#include "session_support.hpp"

namespace kestrova::ipc {

inline void PrintTo(const Answer& answer, std::ostream* os) {
  *os << (answer.ok ? "ok " : "error ") << answer.body;
}

}  // namespace kestrova::ipc

namespace kestrova::testing {

class Captured {
 public:
  struct Got {
    Answer answer;
    std::thread::id thread;
    int times = 0;  // how many times the reply was called
  };

  // A Reply that records into this capture; copies of it share the record.
  ipc::Reply reply() {
    return [state = state_](Answer answer) {
      std::lock_guard lock(state->mutex);
      ++state->times;
      state->answer = std::move(answer);
      state->thread = std::this_thread::get_id();
      state->cv.notify_all();
    };
  }

  // The answer, once it came within `timeout`; nullopt otherwise.
  std::optional<Got> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, timeout, [&] { return state_->times > 0; })) return std::nullopt;
    return Got{state_->answer, state_->thread, state_->times};
  }

  bool answered() {
    std::lock_guard lock(state_->mutex);
    return state_->times > 0;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    Answer answer;
    std::thread::id thread;
    int times = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The JSON string literal of an error sentence, as an error answer carries it.
inline Answer error_answer(const std::string& sentence) {
  std::string body;
  kestro::json::append_string(body, sentence);
  return Answer{false, body};
}

inline Answer ok_answer(std::string body) {
  return Answer{true, std::move(body)};
}

// Invokes a command against `session` and waits for its answer (a command that runs ffmpeg may need a longer
// wait on a busy machine).
inline Answer call(AppSession& session, const std::string& name, const std::string& args_json = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  Captured captured;
  invoke(session, name, args_json, captured.reply());
  auto got = captured.wait(timeout);
  if (!got) {
    ADD_FAILURE() << "no answer to " << name;
    return {};
  }
  EXPECT_EQ(got->times, 1) << name << " was answered more than once";
  return got->answer;
}

// The same, for a call that needs no state: dispatched against a fresh session made for it alone.
inline Answer call(const std::string& name, const std::string& args_json = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto session = fresh_session();
  return call(*session, name, args_json, timeout);
}

// A fixture whose tests call commands against a session of its own. Its SetUp makes the session with
// `open_session` (a test may make a fresh one again); TearDown drops it, before the fixture's own members
// (its folders, its environment, what its stand-ins keep) go, so a fixture that overrides TearDown calls this
// one last.
class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    session_ = nullptr;
    owned_session_.reset();
  }

  void open_session(std::filesystem::path library) {
    owned_session_ = fresh_session(std::move(library));
    session_ = owned_session_.get();
  }

  // A call against the test's session, through the dispatcher.
  Answer call(const std::string& name, const std::string& args = "",
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testing::call(*session_, name, args, timeout);
  }

  std::shared_ptr<AppSession> owned_session_;
  AppSession* session_ = nullptr;
};

}  // namespace kestrova::testing
