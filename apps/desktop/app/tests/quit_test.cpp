// The quit token follows the quit phase: every way off running cancels it, at once and for every registration.

#include "app/quit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

class QuitToken : public ::testing::Test {
 protected:
  void SetUp() override { set_quit_phase(QUIT_RUNNING); }
  void TearDown() override { set_quit_phase(QUIT_RUNNING); }
};

TEST_F(QuitToken, EveryStepOffRunningCancelsIt) {
  struct Case {
    const char* name;
    std::function<void()> step;
    std::uint8_t phase_after;
  };
  const std::vector<Case> cases = {
      {"the exit handler holds the exit back", [] { EXPECT_TRUE(move_quit_phase(QUIT_RUNNING, QUIT_ASKED)); },
       QUIT_ASKED},
      {"the handshake is given up", [] { set_quit_phase(QUIT_EXITING); }, QUIT_EXITING},
      {"finish_quit", [] { finish_quit(); }, QUIT_EXITING},
  };
  for (const Case& c : cases) {
    set_quit_phase(QUIT_RUNNING);
    const kestro::sys::CancelToken token = quit_token();
    ASSERT_FALSE(token.cancelled()) << c.name;
    std::atomic<int> calls{0};
    std::atomic<bool> quitting_seen{false};
    const auto registration = token.on_cancel([&] {
      ++calls;
      quitting_seen = quitting();
    });
    c.step();
    EXPECT_EQ(quit_phase(), c.phase_after) << c.name;
    EXPECT_TRUE(token.cancelled()) << c.name;
    EXPECT_TRUE(quit_token().cancelled()) << c.name;
    EXPECT_EQ(calls.load(), 1) << c.name;  // on the stepping thread, before the step returned
    EXPECT_TRUE(quitting_seen.load()) << c.name;
  }
}

TEST_F(QuitToken, StepsThatStayOnRunningLeaveItAlone) {
  const kestro::sys::CancelToken token = quit_token();
  EXPECT_FALSE(move_quit_phase(QUIT_ASKED, QUIT_ACKNOWLEDGED));  // not in that phase: no move
  ack_quit();
  set_quit_phase(QUIT_RUNNING);
  EXPECT_EQ(quit_phase(), QUIT_RUNNING);
  EXPECT_FALSE(token.cancelled());
  EXPECT_FALSE(quitting());
}

TEST_F(QuitToken, BackOnRunningGivesAFreshTokenAndTheOldOneStaysCancelled) {
  const kestro::sys::CancelToken first = quit_token();
  set_quit_phase(QUIT_ASKED);
  ack_quit();
  EXPECT_EQ(quit_phase(), QUIT_ACKNOWLEDGED);
  set_quit_phase(QUIT_RUNNING);
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(quit_token().cancelled());
  // A registration made once the program quits runs at once.
  set_quit_phase(QUIT_ASKED);
  bool ran = false;
  const auto late = quit_token().on_cancel([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kestrova::app
