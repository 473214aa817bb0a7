// The exit handler's decisions and the watchdog, on the process-wide quit phase.

#include "quit_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/quit.hpp"

namespace kestrova::shell::window {
namespace {

using namespace std::chrono_literals;

class QuitFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { set_quit_phase(QUIT_RUNNING); }
  void TearDown() override { set_quit_phase(QUIT_RUNNING); }
};

TEST_F(QuitFlowTest, ExitRequestInEachPhase) {
  struct Case {
    std::uint8_t phase;
    bool main_window;
    ExitVerdict verdict;
    std::uint8_t phase_after;
  };
  const Case cases[] = {
      {QUIT_RUNNING, true, ExitVerdict::HoldAndAsk, QUIT_ASKED},
      {QUIT_RUNNING, false, ExitVerdict::Proceed, QUIT_RUNNING},
      {QUIT_ASKED, true, ExitVerdict::Hold, QUIT_ASKED},
      {QUIT_ASKED, false, ExitVerdict::Hold, QUIT_ASKED},
      {QUIT_ACKNOWLEDGED, true, ExitVerdict::Hold, QUIT_ACKNOWLEDGED},
      {QUIT_EXITING, true, ExitVerdict::Proceed, QUIT_EXITING},
      {QUIT_EXITING, false, ExitVerdict::Proceed, QUIT_EXITING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << int(c.phase) << " main " << c.main_window);
    set_quit_phase(c.phase);
    EXPECT_EQ(judge_exit_request(c.main_window), c.verdict);
    EXPECT_EQ(quit_phase(), c.phase_after);
  }
}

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
  EXPECT_EQ(quit_phase(), QUIT_ASKED);
}

TEST_F(QuitFlowTest, WatchdogExitsOnlyWhenNeverAcknowledged) {
  struct Case {
    std::uint8_t phase;
    bool exits;
    std::uint8_t phase_after;
  };
  const Case cases[] = {
      {QUIT_ASKED, true, QUIT_EXITING},
      {QUIT_ACKNOWLEDGED, false, QUIT_ACKNOWLEDGED},
      {QUIT_EXITING, false, QUIT_EXITING},
      {QUIT_RUNNING, false, QUIT_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.phase));
    set_quit_phase(c.phase);
    EXPECT_EQ(watchdog_expired(), c.exits);
    EXPECT_EQ(quit_phase(), c.phase_after);
  }
}

TEST_F(QuitFlowTest, AckThenFinishMovesOneThreeTwo) {
  ASSERT_EQ(judge_exit_request(true), ExitVerdict::HoldAndAsk);
  ack_quit();
  EXPECT_EQ(quit_phase(), QUIT_ACKNOWLEDGED);
  EXPECT_EQ(judge_exit_request(true), ExitVerdict::Hold);
  finish_quit();
  EXPECT_EQ(quit_phase(), QUIT_EXITING);
  EXPECT_EQ(judge_exit_request(true), ExitVerdict::Proceed);
}

TEST_F(QuitFlowTest, WatchdogThreadFiresAfterItsDelay) {
  set_quit_phase(QUIT_ASKED);
  std::atomic<bool> fired{false};
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point when;
  {
    QuitWatchdog dog(100ms, [&] {
      when = std::chrono::steady_clock::now();
      fired = true;
    });
    for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fired);
  EXPECT_GE(when - start, 100ms);
  EXPECT_EQ(quit_phase(), QUIT_EXITING);
}

TEST_F(QuitFlowTest, WatchdogDoesNothingAfterAnAck) {
  set_quit_phase(QUIT_ASKED);
  std::atomic<bool> fired{false};
  {
    QuitWatchdog dog(50ms, [&] { fired = true; });
    ack_quit();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_FALSE(fired);
  EXPECT_EQ(quit_phase(), QUIT_ACKNOWLEDGED);
}

TEST_F(QuitFlowTest, DestroyingTheWatchdogEarlyWakesAndJoinsWithoutActing) {
  set_quit_phase(QUIT_ASKED);
  std::atomic<bool> fired{false};
  const auto start = std::chrono::steady_clock::now();
  {
    QuitWatchdog dog(QuitWatchdog::DELAY, [&] { fired = true; });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(fired);
  EXPECT_EQ(quit_phase(), QUIT_ASKED);
}

}  // namespace
}  // namespace kestrova::shell::window
