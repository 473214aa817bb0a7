// Events on their way to the window: the payload as compact JSON, the sink that receives them, and a sink
// replaced while other threads emit.

#include "ipc/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrova::ipc {
namespace {

using kestro::json::Value;

// Each test installs a sink whose lambda captures the test's locals by reference; clearing the
// sink in TearDown keeps a later emit from calling into a finished test's stack.
class EventsTest : public ::testing::Test {
 protected:
  void TearDown() override { set_event_sink({}); }
};

TEST_F(EventsTest, TheSinkGetsTheNameAndTheCompactPayload) {
  std::vector<std::pair<std::string, std::string>> got;
  // The sink gets the event name and the already serialised payload as strings, and records them
  // in call order.
  set_event_sink([&](std::string event, std::string payload) { got.emplace_back(event, payload); });

  emit_event("quit-install", nullptr);
  emit_event("recording-state", "recording");
  emit_event("desktop-auth",
             Value::object({{"token", "t\"1"}, {"ok", true}, {"list", Value::array({1, -2, 1.5})}}));

  // nullptr becomes null, a string gets quotes, and the object's keys come out sorted by name
  // (list, ok, token), with the embedded quote escaped and no spaces.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"quit-install", "null"},
      {"recording-state", "\"recording\""},
      {"desktop-auth", R"({"list":[1,-2,1.5],"ok":true,"token":"t\"1"})"},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(EventsTest, WithoutASinkEventsAreDropped) {
  emit_event("check-update", nullptr);  // nothing to reach, nothing fails
  int calls = 0;
  set_event_sink([&](std::string, std::string) { ++calls; });
  // An empty function uninstalls the sink, so the next emit has nowhere to go and the counter
  // stays 0.
  set_event_sink({});
  emit_event("check-update", nullptr);
  EXPECT_EQ(calls, 0);
}

TEST_F(EventsTest, ASinkSwappedWhileOthersEmitLosesNothing) {
  constexpr int THREADS = 4;
  constexpr int EACH = 2000;
  // Atomic because the sinks run on the emitter threads at the same time.
  std::atomic<int> first{0}, second{0};
  set_event_sink([&](std::string, std::string) { ++first; });
  std::vector<std::thread> emitters;
  for (int t = 0; t < THREADS; ++t) {
    emitters.emplace_back([] {
      for (int i = 0; i < EACH; ++i) emit_event("tick", i);
    });
  }
  // The swap may land while the emitters run; each of the 4 × 2000 = 8000 events must reach
  // exactly one sink.
  set_event_sink([&](std::string, std::string) { ++second; });
  for (auto& e : emitters) e.join();
  EXPECT_EQ(first + second, THREADS * EACH);
}

TEST_F(EventsTest, ASinkMayEmitItself) {
  std::vector<std::string> got;
  set_event_sink([&](std::string event, std::string) {
    got.push_back(event);
    // Emitting again from inside the sink must neither block nor be dropped; second arrives after
    // first has been recorded.
    if (event == "first") emit_event("second", nullptr);
  });
  emit_event("first", nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace kestrova::ipc
