#pragma once
// The set-up of the going-live tests: the recording fixture (private home and library, stand-ins for the
// preview restart and the camera bubble) plus the events the commands send.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/events.hpp"
#include "recording/tests/recording_support.hpp"
#include "streaming/stream_commands.hpp"

namespace kestrova::streaming::stream_testing {

using namespace recording::recording_testing;

// The events sent while it exists.
class EventLog {
 public:
  EventLog() {
    ipc::set_event_sink([state = state_](std::string event, std::string payload) {
      std::lock_guard lock(state->mutex);
      state->events.emplace_back(std::move(event), std::move(payload));
      state->cv.notify_all();
    });
  }
  ~EventLog() { ipc::set_event_sink({}); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The payloads of "stream-state" so far, after waiting up to `limit` for at least `count` of them.
  std::vector<std::string> stream_states(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    std::vector<std::string> found;
    state_->cv.wait_for(lock, limit, [&] {
      found.clear();
      for (const auto& [event, payload] : state_->events) {
        if (event == STREAM_STATE_EVENT) found.push_back(payload);
      }
      return found.size() >= count;
    });
    return found;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class StreamTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    env_.set("KESTROVA_STREAM_KEY", KEY);
  }
  // A stream's monitor answers nobody: it ends after the stop's answer, and then calls the preview restart,
  // one of this fixture's stand-ins. It must be over before the fixture goes.
  void TearDown() override {
    (void)call("stop_stream");
    EXPECT_TRUE(wait_for_streams_to_end(std::chrono::seconds(60))) << "a stream's monitor outlived its test";
    RecordingTest::TearDown();
  }

  // The stream's stop token (none while idle or stopping) and the phase of the stream's slot.
  session::StreamStop slot() { return session_->streaming.live_stream.lock_ignoring_poison()->payload(); }
  app::SlotPhase stream_phase() { return session_->streaming.live_stream.lock_ignoring_poison()->phase(); }

  static constexpr const char* KEY = "kestro_test_key_0123";
  EventLog events_;
};

}  // namespace kestrova::streaming::stream_testing
