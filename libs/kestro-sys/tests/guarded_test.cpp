#include "kestro/sys/guarded.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestro::sys {
namespace {

TEST(GuardedTest, ExceptionThroughAHeldLockPoisonsIt) {
  Guarded<std::vector<int>> guarded({1, 2});
  try {
    auto held = guarded.lock();
    ASSERT_TRUE(held.has_value());
    (*held)->push_back(3);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(guarded.is_poisoned());

  auto again = guarded.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), POISONED_LOCK);
  EXPECT_STREQ(again.error().what(), "poisoned lock: another task failed inside");
  // The lock was released by the failed lock(): another attempt does not deadlock and stays poisoned.
  EXPECT_FALSE(guarded.lock().has_value());

  auto ignoring = guarded.lock_ignoring_poison();
  EXPECT_EQ(*ignoring, (std::vector<int>{1, 2, 3}));
}

TEST(GuardedTest, ExceptionsThatDoNotPassTheHandleDoNotPoison) {
  Guarded<int> guarded(0);
  {
    auto held = guarded.lock().value();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::exception&) {
    }
    *held = 1;
  }
  // A handle taken while another exception is already unwinding (in a destructor) and released before that
  // unwinding ends does not poison either.
  struct TakesLockWhileUnwinding {
    Guarded<int>& g;
    ~TakesLockWhileUnwinding() { *g.lock().value() += 1; }
  };
  try {
    TakesLockWhileUnwinding taker{guarded};
    throw std::runtime_error("outer");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(guarded.is_poisoned());
  EXPECT_EQ(*guarded.lock().value(), 2);
}

TEST(GuardedTest, PoisonOnAnotherThreadIsSeenHere) {
  Guarded<std::string> guarded("value");
  std::thread([&] {
    try {
      auto held = guarded.lock().value();
      throw 42;  // not a std::exception
    } catch (int) {
    }
  }).join();
  EXPECT_FALSE(guarded.lock().has_value());
  EXPECT_EQ(*guarded.lock_ignoring_poison(), "value");
}

TEST(GuardedTest, TryLock) {
  Guarded<int> guarded(5);
  {
    auto held = guarded.lock().value();
    std::thread([&] {
      auto attempt = guarded.try_lock();
      ASSERT_FALSE(attempt.has_value());
      EXPECT_EQ(attempt.error().kind(), TryLockError::Kind::WouldBlock);
    }).join();
  }
  EXPECT_EQ(*guarded.try_lock().value(), 5);

  guarded.poison();
  auto poisoned = guarded.try_lock();
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_TRUE(poisoned.error().poisoned());
  EXPECT_EQ(poisoned.error().message(), POISONED_LOCK);

  guarded.clear_poison();
  EXPECT_TRUE(guarded.lock().has_value());
}

TEST(GuardedTest, PoisonAndIsPoisonedWorkWhileHoldingTheLock) {
  Guarded<int> guarded;
  {
    auto held = guarded.lock_ignoring_poison();
    guarded.poison();
    EXPECT_TRUE(guarded.is_poisoned());
  }
  EXPECT_FALSE(guarded.lock().has_value());
}

TEST(GuardedTest, MovedHandleKeepsTheLockUntilItsEnd) {
  Guarded<int> guarded(1);
  auto first = guarded.lock().value();
  auto moved = std::move(first);
  *moved = 2;
  auto busy_elsewhere = [&] {
    bool busy = false;
    std::thread([&] { busy = !guarded.try_lock().has_value(); }).join();
    return busy;
  };
  EXPECT_TRUE(busy_elsewhere());
  { auto sink = std::move(moved); }
  EXPECT_FALSE(busy_elsewhere());
  EXPECT_EQ(*guarded.lock().value(), 2);
}

// The wait gives the lock up while it waits and holds it again when it returns, whether the value became
// ready or the deadline passed; the handle unlocks once, at its end.
TEST(GuardedTest, WaitUntilGivesTheLockUpWhileWaitingAndHoldsItAgain) {
  Guarded<int> guarded(0);
  // Whether another thread can take the lock now.
  const auto free_elsewhere = [&guarded] {
    bool taken = false;
    std::thread([&] { taken = guarded.try_lock().has_value(); }).join();
    return taken;
  };
  std::condition_variable changed;
  {
    auto held = guarded.lock();
    ASSERT_TRUE(held.has_value());
    std::thread writer([&] {
      auto locked = guarded.lock_ignoring_poison();  // only while the wait has given the lock up
      *locked = 1;
      changed.notify_all();
    });
    EXPECT_TRUE(guarded.wait_until(*held, changed,
                                   std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                   [](const int& value) { return value == 1; }));
    EXPECT_EQ(**held, 1);
    EXPECT_FALSE(free_elsewhere()) << "held again after the wait";
    writer.join();

    // Nothing makes it ready: the deadline ends the wait, the lock held again.
    EXPECT_FALSE(guarded.wait_until(*held, changed,
                                    std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                                    [](const int& value) { return value == 2; }));
    EXPECT_FALSE(free_elsewhere());
  }
  EXPECT_TRUE(free_elsewhere()) << "the handle unlocked once at its end";
}

}  // namespace
}  // namespace kestro::sys
