/*
 * Tests LiveRun<std::string>, which runs a body on its own thread with a CancelToken and a
 * ReadySignal. The tests check that wait_ready answers with whichever comes first (ready, end,
 * deadline or an outside cancel), and that join hands back the outcome once. They also check that
 * dropping a run cancels and joins it, and that monitor() passes the outcome to a callback which
 * wait_for_live_monitors waits for. ReadySignal copies are checked to share one latch.
 */
#include "kestro/sys/live_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace kestro::sys {
namespace {

using namespace std::chrono_literals;
using TextRun = LiveRun<std::string>;

// A body that does what the case says and, unless it returns at once, holds until its token is cancelled.
TextRun started(TextRun::Body body) {
  auto run = TextRun::start(std::move(body));
  EXPECT_TRUE(run.has_value());
  return std::move(*run);
}

std::string until_cancelled(const CancelToken& stop) {
  // wait_for answers true only once cancelled; on each 10s timeout the loop waits again, so the
  // body holds for as long as the token stays uncancelled.
  while (!stop.wait_for(10s)) {
  }
  return "stopped";
}

TEST(LiveRunTest, TheWaitEndsWithWhatCameFirst) {
  struct Case {
    const char* name;
    TextRun::Body body;
    std::chrono::milliseconds deadline;
    LiveWait expected;
    std::optional<std::string> outcome;  // what join answers once the run is cancelled
  };
  const Case cases[] = {
      {"ready, then held",
       [](const CancelToken& stop, const ReadySignal& ready) {
         ready.set();
         return until_cancelled(stop);
       },
       10s, LiveWait::Ready, "stopped"},
      {"ready and ended at once counts as ready",
       [](const CancelToken&, const ReadySignal& ready) {
         ready.set();
         return std::string("done");
       },
       10s, LiveWait::Ready, "done"},
      {"ended before ready", [](const CancelToken&, const ReadySignal&) { return std::string("gone"); }, 10s,
       LiveWait::Ended, "gone"},
      {"an exception ends it with no outcome",
       [](const CancelToken&, const ReadySignal&) -> std::string { throw std::runtime_error("x"); }, 10s,
       LiveWait::Ended, std::nullopt},
      {"never ready: the deadline",
       [](const CancelToken& stop, const ReadySignal&) { return until_cancelled(stop); }, 50ms,
       LiveWait::Deadline, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextRun run = started(c.body);
    EXPECT_EQ(run.wait_ready(c.deadline), c.expected);
    // Cancelling before join lets the held bodies end, so join cannot block; for bodies already
    // ended it changes nothing.
    run.cancel();
    EXPECT_EQ(run.join(), c.outcome);
    EXPECT_EQ(run.join(), std::nullopt) << "joined once only";
  }
}

TEST(LiveRunTest, ACancelDuringTheWaitEndsItAndReachesTheBody) {
  CancelToken stop;
  std::atomic<bool> waiting{false};
  // The body sees the cancel, then holds until the wait has answered: a body that ended first would make
  // the wait answer its end instead.
  CancelToken answered;
  // The test's own token is passed as the run's token, so stop.cancel() from another thread
  // reaches both the body and wait_ready.
  auto run = TextRun::start(
      [&](const CancelToken& token, const ReadySignal&) {
        waiting = true;
        std::string out = until_cancelled(token);
        until_cancelled(answered);
        return out;
      },
      stop);
  ASSERT_TRUE(run.has_value());
  std::thread stopper([&] {
    while (!waiting) std::this_thread::yield();
    stop.cancel();  // as a stop command would, from another thread
  });
  EXPECT_EQ(run->wait_ready(60s), LiveWait::Cancelled);
  answered.cancel();
  stopper.join();
  EXPECT_EQ(run->join(), "stopped");
}

TEST(LiveRunTest, ADroppedRunCancelsAndJoinsItsBody) {
  std::atomic<bool> body_ended{false};
  {
    TextRun run = started([&](const CancelToken& stop, const ReadySignal& ready) {
      ready.set();
      auto out = until_cancelled(stop);
      body_ended = true;
      return out;
    });
    ASSERT_EQ(run.wait_ready(10s), LiveWait::Ready);
  }
  // Only true if leaving the scope cancelled the body and waited for it before the destructor
  // returned.
  EXPECT_TRUE(body_ended);
}

TEST(LiveRunTest, TheMonitorReportsTheEndAndIsWaitedFor) {
  CancelToken stop;
  std::atomic<bool> release{false};
  std::optional<std::string> reported;
  std::atomic<bool> report_called{false};
  TextRun run = started([&](const CancelToken& token, const ReadySignal& ready) {
    ready.set();
    return until_cancelled(token);
  });
  ASSERT_EQ(run.wait_ready(10s), LiveWait::Ready);
  // Copied before run is moved into monitor(); the copy cancels the same body.
  const CancelToken token = run.token();
  ASSERT_TRUE(std::move(run)
                  .monitor([&](TextRun::Outcome outcome) {
                    while (!release) std::this_thread::yield();
                    reported = std::move(outcome);
                    report_called = true;
                  })
                  .has_value());
  // False at 20ms means the monitored body has not ended and reported yet.
  EXPECT_FALSE(wait_for_live_monitors(20ms)) << "the body still runs";
  token.cancel();
  // The callback spins on release, so the monitor still counts as live after the cancel.
  EXPECT_FALSE(wait_for_live_monitors(20ms)) << "the report is still under way";
  release = true;
  ASSERT_TRUE(wait_for_live_monitors(10s));
  EXPECT_TRUE(report_called);
  EXPECT_EQ(reported, "stopped");
}

TEST(ReadySignalTest, CopiesShareOneLatch) {
  ReadySignal ready;
  const ReadySignal copy = ready;
  EXPECT_FALSE(copy.wait_for(1ms));
  // The thread holds its own copy, so the copy's wait seeing it set shows one shared latch.
  std::thread setter([ready] { ready.set(); });
  EXPECT_TRUE(copy.wait_for(10s));
  setter.join();
  // Setting an already set latch leaves it set.
  ready.set();
  EXPECT_TRUE(copy.is_set());
}

}  // namespace
}  // namespace kestro::sys
