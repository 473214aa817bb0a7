// The exit handler's decisions and the watchdog, on the process-wide quit phase.

#include "quit_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/quit.hpp"

namespace kestrova::window {
namespace {

using namespace std::chrono_literals;

// Every test starts and ends in QUIT_RUNNING because the quit phase is process-wide: a phase left
// behind by one test would change the verdicts of the next.
class QuitFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { app::set_quit_phase(app::QUIT_RUNNING); }
  void TearDown() override { app::set_quit_phase(app::QUIT_RUNNING); }
};

TEST_F(QuitFlowTest, ExitRequestInEachPhase) {
  struct Case {
    std::uint8_t phase;
    bool main_window;
    ExitVerdict verdict;
    std::uint8_t phase_after;
  };
  // From RUNNING, the main window's request is held and moves the phase to ASKED, while any other
  // window proceeds; ASKED holds both; ACKNOWLEDGED holds the main window's; EXITING lets every
  // request through.
  const Case cases[] = {
      {app::QUIT_RUNNING, true, ExitVerdict::HoldAndAsk, app::QUIT_ASKED},
      {app::QUIT_RUNNING, false, ExitVerdict::Proceed, app::QUIT_RUNNING},
      {app::QUIT_ASKED, true, ExitVerdict::Hold, app::QUIT_ASKED},
      {app::QUIT_ASKED, false, ExitVerdict::Hold, app::QUIT_ASKED},
      {app::QUIT_ACKNOWLEDGED, true, ExitVerdict::Hold, app::QUIT_ACKNOWLEDGED},
      {app::QUIT_EXITING, true, ExitVerdict::Proceed, app::QUIT_EXITING},
      {app::QUIT_EXITING, false, ExitVerdict::Proceed, app::QUIT_EXITING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << int(c.phase) << " main " << c.main_window);
    app::set_quit_phase(c.phase);
    EXPECT_EQ(judge_exit_request(c.main_window), c.verdict);
    EXPECT_EQ(app::quit_phase(), c.phase_after);
  }
}

// Eight threads race the same request from RUNNING, and the test expects exactly one of them to
// see HoldAndAsk, so the question is asked once and the phase ends at ASKED.
TEST_F(QuitFlowTest, OnlyTheFirstOfManyRequestsAsks) {
  std::atomic<int> asked{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (judge_exit_request(true) == ExitVerdict::HoldAndAsk) ++asked;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(app::quit_phase(), app::QUIT_ASKED);
}

TEST_F(QuitFlowTest, WatchdogExitsOnlyWhenNeverAcknowledged) {
  struct Case {
    std::uint8_t phase;
    bool exits;
    std::uint8_t phase_after;
  };
  // Only ASKED, a question never acknowledged, makes the watchdog act, and acting moves the phase
  // to EXITING; the other phases are left as they were.
  const Case cases[] = {
      {app::QUIT_ASKED, true, app::QUIT_EXITING},
      {app::QUIT_ACKNOWLEDGED, false, app::QUIT_ACKNOWLEDGED},
      {app::QUIT_EXITING, false, app::QUIT_EXITING},
      {app::QUIT_RUNNING, false, app::QUIT_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.phase));
    app::set_quit_phase(c.phase);
    EXPECT_EQ(watchdog_expired(), c.exits);
    EXPECT_EQ(app::quit_phase(), c.phase_after);
  }
}

TEST_F(QuitFlowTest, AckThenFinishMovesOneThreeTwo) {
  ASSERT_EQ(judge_exit_request(true), ExitVerdict::HoldAndAsk);
  app::ack_quit();
  EXPECT_EQ(app::quit_phase(), app::QUIT_ACKNOWLEDGED);
  EXPECT_EQ(judge_exit_request(true), ExitVerdict::Hold);
  app::finish_quit();
  EXPECT_EQ(app::quit_phase(), app::QUIT_EXITING);
  EXPECT_EQ(judge_exit_request(true), ExitVerdict::Proceed);
}

TEST_F(QuitFlowTest, WatchdogThreadFiresAfterItsDelay) {
  app::set_quit_phase(app::QUIT_ASKED);
  std::atomic<bool> fired{false};
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point when;
  {
    // The loop below waits at most 200 x 10 ms, about 2 s, for the 100 ms delay to pass; leaving
    // the block destroys the watchdog.
    QuitWatchdog dog(100ms, [&] {
      when = std::chrono::steady_clock::now();
      fired = true;
    });
    for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fired);
  EXPECT_GE(when - start, 100ms);
  EXPECT_EQ(app::quit_phase(), app::QUIT_EXITING);
}

// After an ack the quit waits for "finish_quit", which a command that never ends can hold on the command
// thread: the watchdog lets the exit through once its grace is over too, and only then.
TEST_F(QuitFlowTest, AfterAnAckTheWatchdogWaitsItsGraceForFinish) {
  struct Case {
    const char* what;
    bool finish;
    bool fires;
    std::uint8_t phase_after;
  };
  const Case cases[] = {
      {"finish_quit never comes", false, true, app::QUIT_EXITING},
      {"finish_quit comes within the grace", true, false, app::QUIT_EXITING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::set_quit_phase(app::QUIT_RUNNING);
    app::set_quit_phase(app::QUIT_ASKED);
    std::atomic<bool> fired{false};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point when;
    {
      // A 50 ms delay and a 300 ms grace: the ack holds off the first expiry, so firing takes
      // delay plus grace, hence the 350 ms floor checked below.
      QuitWatchdog dog(
          50ms,
          [&] {
            when = std::chrono::steady_clock::now();
            fired = true;
          },
          300ms);
      app::ack_quit();
      if (c.finish) {
        // Finishing at about 100 ms falls inside the 350 ms window, so the watchdog finds EXITING
        // and stays quiet.
        std::this_thread::sleep_for(100ms);
        app::finish_quit();
      }
      for (int i = 0; i < 1000 && !fired && c.fires; ++i) std::this_thread::sleep_for(10ms);
      // When no firing is expected, sleeping 500 ms outlasts delay plus grace, so a late firing
      // would still be caught.
      if (!c.fires) std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(fired.load(), c.fires);
    if (c.fires) {
      EXPECT_GE(when - start, 350ms);
    }
    EXPECT_EQ(app::quit_phase(), c.phase_after);
  }
}

TEST_F(QuitFlowTest, DestroyingTheWatchdogEarlyWakesAndJoinsWithoutActing) {
  app::set_quit_phase(app::QUIT_ASKED);
  std::atomic<bool> fired{false};
  const auto start = std::chrono::steady_clock::now();
  {
    // With the class's own DELAY, the test expects the block to end in under 5 s, the callback
    // never to run and the phase to stay ASKED.
    QuitWatchdog dog(QuitWatchdog::DELAY, [&] { fired = true; });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(fired);
  EXPECT_EQ(app::quit_phase(), app::QUIT_ASKED);
}

}  // namespace
}  // namespace kestrova::window
