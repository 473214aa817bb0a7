// The going-live commands through the dispatcher, with the runner stood in for by functions that act as the
// runner can end: live then stopped, refused at once, ended before live, thrown, never live, live and failed
// together. What the commands do around it (the slot, the camera bubble, the preview, the event, the
// redaction) is the real code.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kestro/capture/publish.hpp"
#include "stream_support.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::streaming {
namespace {

using namespace stream_testing;
using namespace std::chrono_literals;
using kestro::capture::publish::LiveFigures;
using kestro::protocol::EngineError;
using kestro::protocol::RecordRequest;
using Outcome = std::expected<void, EngineError>;
using LiveBubbleRef = std::shared_ptr<const kestro::capture::overlay::LiveBubble>;

bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}
bool wait_for(const kestro::sys::CancelToken& stop, std::chrono::milliseconds limit = 10s) {
  return stop.wait_for(limit);
}
template <class F>
bool wait_until_true(F&& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class StreamCommands : public StreamTest {
 protected:
  // A runner stand-in that remembers its address and the live bubble it plans with, and goes live at once,
  // ending with `end` once stopped.
  void live_until_stopped(Outcome end = {}) {
    session_->services.stream.publish = [this, end](const std::string& address, const RecordRequest&,
                                                    const kestro::sys::CancelToken& stop,
                                                    const kestro::sys::ReadySignal& live, LiveFigures&,
                                                    const LiveBubbleRef& bubble) -> Outcome {
      address_ = address;
      bubble_ = bubble;
      live.set();
      wait_for(stop);
      stopped_ = true;
      return end;
    };
  }
  std::string address_;
  LiveBubbleRef bubble_;
  std::atomic<bool> stopped_{false};
};

TEST_F(StreamCommands, RefusalsComeInTheirOrderAndLeaveTheSessionAlone) {
  bool ran = false;
  session_->services.stream.publish = [&ran](auto&&...) -> Outcome {
    ran = true;
    return {};
  };
  // The output settings are stored before the address is looked at.
  EXPECT_EQ(call("start_stream", R"({"url":"  \t","longEdge":1280,"fps":60})"), error("a stream URL is required"));
  EXPECT_EQ(state().output_long_edge, 1280u);
  EXPECT_EQ(state().fps, 60u);

  env_.set("KESTROVA_STREAM_KEY", "has space");
  EXPECT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"),
            error("KESTROVA_STREAM_KEY has a character that cannot be added to the address. The key was not saved."));
  env_.set("KESTROVA_STREAM_KEY", KEY);

  set_recording(true);
  EXPECT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"), error("Stop the recording before going live."));
  set_recording(false);

  set_streaming(true);
  const session::StreamStop running = slot();
  EXPECT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"),
            error("a stream is already running. Stop it before starting another."));
  EXPECT_EQ(slot(), running);
  EXPECT_FALSE(running->cancelled());

  poison(session_->streaming.live_stream);
  EXPECT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"), error("poisoned lock: another task failed inside"));
  EXPECT_EQ(call("stop_stream"), error("poisoned lock: another task failed inside"));
  session_->streaming.live_stream.clear_poison();
  set_streaming(false);

  EXPECT_EQ(call("stop_stream"), text("stopped"));  // nothing running: nothing changes
  EXPECT_FALSE(ran);
  EXPECT_EQ(seen_.restarts, 0);
  EXPECT_TRUE(seen_.overlay_closes.empty());
}

TEST_F(StreamCommands, LiveThenStoppedSendsStoppedOnce) {
  live_until_stopped();
  EXPECT_EQ(call("start_stream", R"({"url":" rtmp://h//live/ "})"), text("started"));
  EXPECT_EQ(address_, std::string("rtmp://h/live/") + KEY);
  EXPECT_EQ(bubble_, session_->bubble) << "the stream plans its picture with the session's live bubble";
  ASSERT_TRUE(slot().has_value());
  EXPECT_EQ(seen_.overlay_arms.size(), 1u);

  EXPECT_EQ(call("stop_stream"), text("stopped"));
  EXPECT_FALSE(slot().has_value());
  EXPECT_EQ(seen_.overlay_closes, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(events_.stream_states(1, 10s), (std::vector<std::string>{R"("stopped")"}));
  EXPECT_EQ(stream_phase(), app::SlotPhase::Idle);  // the monitor freed the slot before it told the end
  EXPECT_TRUE(stopped_.load());
  // The monitor found the slot empty: no second close, but the preview is back.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen_.overlay_closes.size(), 1u);
  EXPECT_EQ(seen_.restarts, 1);
  EXPECT_EQ(events_.stream_states(2, 200ms).size(), 1u);
}

TEST_F(StreamCommands, StartFailuresAreRedactedAndUndone) {
  struct Case {
    const char* name;
    std::function<Outcome(const kestro::sys::CancelToken&, const kestro::sys::ReadySignal&)> runner;
    std::string answer;
  };
  const std::string key = KEY;
  const Case cases[] = {
      {"refused at once",
       [key](const kestro::sys::CancelToken&, const kestro::sys::ReadySignal&) -> Outcome {
         return std::unexpected(EngineError::capture_failed("rtmp encoder failed. rtmp://h/live/" + key +
                                                            "?x=1 refused, key " + key));
       },
       "capture failed: rtmp encoder failed. rtmp://h/live refused, key ***"},
      {"ended before live",
       [](const kestro::sys::CancelToken&, const kestro::sys::ReadySignal&) -> Outcome { return {}; },
       "stream ended before it was live"},
      {"publisher thrown",
       [](const kestro::sys::CancelToken&, const kestro::sys::ReadySignal&) -> Outcome {
         throw std::runtime_error("boom");
       },
       "stream publisher stopped before it was live"},
      {"never live",
       [](const kestro::sys::CancelToken& stop, const kestro::sys::ReadySignal&) -> Outcome {
         wait_for(stop);
         return std::unexpected(EngineError::capture_failed("stream cancelled"));
       },
       "stream did not start"},
  };
  session_->services.stream.start_deadline = 500ms;
  int restarts = 0;
  for (const auto& c : cases) {
    std::atomic<bool> returned{false};
    session_->services.stream.publish =
        [&](const std::string&, const RecordRequest&, const kestro::sys::CancelToken& stop,
            const kestro::sys::ReadySignal& live, LiveFigures&, const auto&) -> Outcome {
      struct Mark {
        std::atomic<bool>& done;
        ~Mark() { done = true; }
      } mark{returned};
      return c.runner(stop, live);
    };
    EXPECT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"), error(c.answer)) << c.name;
    EXPECT_TRUE(returned.load()) << c.name << ": answered before the publisher ended";
    EXPECT_EQ(stream_phase(), app::SlotPhase::Idle) << c.name;
    EXPECT_EQ(seen_.restarts, ++restarts) << c.name;
    EXPECT_FALSE(seen_.overlay_closes.empty()) << c.name;
  }
  EXPECT_TRUE(events_.stream_states(1, 300ms).empty());  // a stream that never went live sends no event
}

TEST_F(StreamCommands, LiveAndFailedTogetherAnswersStartedThenTheEventFails) {
  const std::string key = KEY;
  session_->services.stream.publish =
      [key](const std::string&, const RecordRequest&, const kestro::sys::CancelToken&,
            const kestro::sys::ReadySignal& live, LiveFigures&, const auto&) -> Outcome {
    live.set();
    return std::unexpected(EngineError::capture_failed("rtmp encoder failed. bearer=" + key + "&x to rtmps://h/a/" + key));
  };
  EXPECT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"), text("started"));
  EXPECT_EQ(events_.stream_states(1, 10s),
            (std::vector<std::string>{R"("failed: capture failed: rtmp encoder failed. bearer=***&x to rtmps://h/a")"}));
  EXPECT_EQ(stream_phase(), app::SlotPhase::Idle);  // the monitor freed its own slot and closed the bubble
  EXPECT_EQ(seen_.overlay_closes, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(seen_.restarts, 1);
}

TEST_F(StreamCommands, ALateStartAndItsMonitorLeaveANewerStreamAlone) {
  // A stop frees the claim of a start still waiting for its live signal, and a second stream starts and runs
  // before the first runner answers. Whether the first then goes live (its Started finds the slot a newer
  // stream's, and its monitor later sees it end) or fails (its give-up comes late), the second stream's slot,
  // flag and camera bubble stay as they are.
  struct Case {
    const char* name;
    bool goes_live;
    std::size_t events;  // "stream-state" events the first stream sends
  };
  const Case cases[] = {{"goes live after the stop", true, 1}, {"fails after the stop", false, 0}};
  std::size_t events = 0;
  for (const auto& c : cases) {
    std::atomic<int> runs{0};
    std::atomic<bool> first_waiting{false};
    std::atomic<bool> release_first{false};
    std::atomic<bool> end_first{false};
    std::atomic<bool> first_stopped{false};
    session_->services.stream.publish =
        [&](const std::string&, const RecordRequest&, const kestro::sys::CancelToken& stop,
            const kestro::sys::ReadySignal& live, LiveFigures&, const auto&) -> Outcome {
      if (++runs == 1) {
        first_waiting = true;
        first_stopped = wait_for(stop, 20s);  // set by its own start once the stop freed the claim
        wait_for(release_first, 20s);
        if (!c.goes_live) return std::unexpected(EngineError::capture_failed("stream cancelled"));
        live.set();
        wait_for(end_first, 20s);
        return {};
      }
      live.set();
      wait_for(stop, 20s);
      return {};
    };
    using Answer = std::expected<std::string, std::string>;
    Answer first_answer;
    std::thread first([&] {
      first_answer = start_stream(*session_, "rtmp://h/live", std::nullopt, std::nullopt, std::nullopt);
    });
    ASSERT_TRUE(wait_for(first_waiting)) << c.name;
    EXPECT_EQ(stream_phase(), app::SlotPhase::Starting) << c.name;
    EXPECT_EQ(call("stop_stream"), text("stopped")) << c.name;
    EXPECT_EQ(stream_phase(), app::SlotPhase::Idle) << c.name;
    EXPECT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"), text("started")) << c.name;
    const session::StreamStop second = slot();
    ASSERT_TRUE(second.has_value()) << c.name;
    const std::size_t closes = seen_.overlay_closes.size();

    // The first runner answers now; a live one ends only after its start has answered, so that the start
    // surely saw the live signal first.
    release_first = true;
    first.join();
    end_first = true;
    EXPECT_TRUE(first_stopped.load()) << c.name;
    // As before the slot: a start that went live after a stop answers "started", and its monitor tells the end.
    EXPECT_EQ(first_answer, c.goes_live ? Answer("started") : Answer(std::unexpect, "capture failed: stream cancelled"))
        << c.name;
    events += c.events;
    EXPECT_EQ(events_.stream_states(events, 10s).size(), events) << c.name;

    EXPECT_EQ(stream_phase(), app::SlotPhase::Running) << c.name;
    EXPECT_EQ(slot(), second) << c.name;
    EXPECT_FALSE(second->cancelled()) << c.name;
    EXPECT_EQ(seen_.overlay_closes.size(), closes) << c.name;
    EXPECT_EQ(call("stop_stream"), text("stopped")) << c.name;
    EXPECT_EQ(events_.stream_states(++events, 10s).size(), events) << c.name;
    EXPECT_EQ(stream_phase(), app::SlotPhase::Idle) << c.name;
  }
}

TEST_F(StreamCommands, AStartAfterAStopWaitsForTheStoppedStreamUntilTheStopsDeadline) {
  // Each runner, once stopped, holds the capture devices until `release` is set. Shared with the threads of
  // the streams, which may outlive a failed check.
  struct Shared {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // What each preview restart came after: the bubble armings so far, and the phase of the stream's slot.
    std::vector<std::size_t> arms_at_restart;
    std::vector<app::SlotPhase> phase_at_restart;
  };
  const auto shared = std::make_shared<Shared>();
  std::atomic<int>& runs = shared->runs;
  std::atomic<bool>& release = shared->release;
  const std::vector<std::size_t>& arms_at_restart = shared->arms_at_restart;
  const std::vector<app::SlotPhase>& phase_at_restart = shared->phase_at_restart;
  session_->services.stream.publish =
      [shared](const std::string&, const RecordRequest&, const kestro::sys::CancelToken& stop,
               const kestro::sys::ReadySignal& live, LiveFigures&, const auto&) -> Outcome {
    ++shared->runs;
    live.set();
    wait_for(stop, 20s);
    wait_for(shared->release, 20s);
    return {};
  };
  on_restart_ = [this, shared](AppSession&) {
    shared->arms_at_restart.push_back(seen_.overlay_arms.size());
    shared->phase_at_restart.push_back(stream_phase());
  };
  const std::string go = R"({"url":"rtmp://h/live"})";
  const auto refused = error("a stream is already running. Stop it before starting another.");

  // A runner that has not ended by the stop's deadline: the starts are refused as before, and answer while
  // the runner still holds on.
  session_->services.stream.stop_deadline = 100ms;
  ASSERT_EQ(call("start_stream", go), text("started"));
  EXPECT_EQ(call("stop_stream"), text("stopped"));
  EXPECT_EQ(call("start_stream", go), refused);
  EXPECT_EQ(call("start_recording"), error("Stop the live stream before recording."));
  EXPECT_EQ(call("stop_stream"), text("stopped"));  // a second stop while it ends changes nothing
  EXPECT_EQ(stream_phase(), app::SlotPhase::Stopping);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(seen_.overlay_closes.size(), 1u);
  release = true;
  EXPECT_EQ(events_.stream_states(1, 10s), (std::vector<std::string>{R"("stopped")"}));
  EXPECT_EQ(stream_phase(), app::SlotPhase::Idle);

  // A start right after the stop waits for the runner to end and the monitor to give the studio back, and
  // goes ahead then: after the old monitor's preview restart (which closes the bubble), made while the slot
  // was still the old stream's, and after its event.
  session_->services.stream.stop_deadline = 60s;
  release = false;
  ASSERT_EQ(call("start_stream", go), text("started"));
  const std::size_t arms = seen_.overlay_arms.size();
  EXPECT_EQ(call("stop_stream"), text("stopped"));
  Pending start = invoke_async("start_stream", R"({"url":"rtmp://h/live","longEdge":1280})");
  // On its way: its output settings are stored before it looks at the slot.
  ASSERT_TRUE(wait_until_true([this] { return state().output_long_edge == 1280; }));
  release = true;
  const auto answer = start.wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, text("started"));
  EXPECT_EQ(events_.stream_states(2, 0ms).size(), 2u)
      << "the old stream's end is told before the new start answers";
  EXPECT_EQ(runs.load(), 3);
  ASSERT_EQ(arms_at_restart.size(), 2u);
  EXPECT_EQ(arms_at_restart.back(), arms);
  EXPECT_EQ(phase_at_restart,
            (std::vector<app::SlotPhase>{app::SlotPhase::Stopping, app::SlotPhase::Stopping}));
  EXPECT_EQ(seen_.overlay_arms.size(), arms + 1);
  EXPECT_EQ(stream_phase(), app::SlotPhase::Running);

  // A running stream is not waited for: a second start is refused at once.
  EXPECT_EQ(call("start_stream", go), refused);
  EXPECT_EQ(call("start_recording"), error("Stop the live stream before recording."));
  EXPECT_EQ(call("stop_stream"), text("stopped"));
  EXPECT_EQ(events_.stream_states(3, 10s).size(), 3u);
}

// A default layout saved while the stream runs waits for its end, and the preview that the monitor restarts
// then (which adopts the saved layout, as the real restart does) shows it.
TEST_F(StreamCommands, ALayoutSavedDuringTheStreamIsTheOneThePreviewComesBackWith) {
  std::vector<std::string> restarted_with;
  on_restart_ = [&restarted_with](AppSession& session) {
    studio::adopt_saved_layout(session);
    restarted_with.push_back(session.state.lock_ignoring_poison()->layout.text);
  };
  live_until_stopped();
  ASSERT_EQ(call("start_stream", R"({"url":"rtmp://h/live"})"), text("started"));
  const std::string before = state().layout.text;
  ASSERT_NE(before, "grid");
  ASSERT_EQ(call("set_default_layout", R"({"layout":"grid"})"), ok(R"("grid")"));
  EXPECT_EQ(state().layout.text, before);  // the running stream keeps its picture

  EXPECT_EQ(call("stop_stream"), text("stopped"));
  EXPECT_EQ(events_.stream_states(1, 10s), (std::vector<std::string>{R"("stopped")"}));
  EXPECT_EQ(restarted_with, (std::vector<std::string>{"grid"}));
  EXPECT_EQ(state().layout.text, "grid");
}

TEST_F(StreamCommands, StatsAnswerTheRunnersValues) {
  LiveFigures& figures = *session_->streaming.figures;
  figures.reconnecting = true;
  figures.retries = 3;
  figures.bitrate_kbps = 2500;
  figures.carried_drops = 4;
  figures.process_drops = 3;
  EXPECT_EQ(call("stream_stats"), ok(R"({"reconnecting":true,"retries":3,"bitrateKbps":2500,"droppedFrames":7})"));
}

}  // namespace
}  // namespace kestrova::streaming
