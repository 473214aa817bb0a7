/*
 * Checks WorkerPool. submit hands back a future holding an expected of the job's result or an
 * error string: a std::exception becomes its message, any other throw becomes "task failed", and a
 * void job yields an empty success. post runs a job with no result. Destroying the pool runs every
 * queued job before its threads stop. Jobs run concurrently on every thread, move-only callables
 * are accepted, and blocking_pool returns a single shared pool of at least four threads.
 */
#include "kestro/sys/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace kestro::sys {
namespace {

using namespace std::chrono_literals;

// A future not ready within 10 seconds records a failure, but get still blocks until a value
// arrives.
template <class T>
T get_within(std::future<T>& future) {
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  return future.get();
}

TEST(WorkerPoolTest, ThrowingJobsBecomeErrorsAndThePoolLivesOn) {
  WorkerPool pool(1);  // one thread: if a throw killed it, nothing below would run
  auto std_error = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
  // 7 is not a std::exception, so the job's error is "task failed".
  auto other_error = pool.submit([] { throw 7; });
  pool.post([] { throw std::logic_error("nobody listens"); });
  auto value = pool.submit([] { return std::string("still here"); });
  // A job returning nothing still yields an expected that holds a value.
  auto nothing = pool.submit([] {});

  auto a = get_within(std_error);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "disk on fire");
  auto b = get_within(other_error);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "task failed");
  EXPECT_EQ(get_within(value), std::string("still here"));
  EXPECT_TRUE(get_within(nothing).has_value());
}

TEST(WorkerPoolTest, ManyJobsAllComplete) {
  constexpr int kJobs = 5000;
  std::vector<std::future<std::expected<int, std::string>>> results;
  std::atomic<int> posted{0};
  {
    WorkerPool pool(4);
    for (int i = 0; i < kJobs; ++i) {
      results.push_back(pool.submit([i] { return i * 2; }));
      pool.post([&posted] { ++posted; });
    }
    // The destructor runs what is still queued before joining.
  }
  EXPECT_EQ(posted.load(), kJobs);
  // results[i] was submitted with i, so it must hold i * 2; for example results[3] holds 6.
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].get().value(), i * 2);
}

TEST(WorkerPoolTest, JobsRunAtTheSameTimeOnAllThreads) {
  // Each job waits until all four have started: this finishes only if four threads run them together.
  WorkerPool pool(4);
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::vector<std::future<std::expected<bool, std::string>>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(pool.submit([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      // The predicate form returns true only if started reached 4 within 10 seconds, and false on
      // timeout, which fails the check below.
      return cv.wait_for(lock, 10s, [&] { return started == 4; });
    }));
  }
  for (auto& job : jobs) EXPECT_EQ(get_within(job), true);
}

TEST(WorkerPoolTest, MoveOnlyJobs) {
  WorkerPool pool(2);
  auto owned = std::make_unique<int>(41);
  // The lambda owns a unique_ptr, so it can only be moved into the pool; 41 + 1 gives 42.
  auto result = pool.submit([p = std::move(owned)] { return *p + 1; });
  EXPECT_EQ(get_within(result).value(), 42);
}

TEST(WorkerPoolTest, BlockingPoolIsOneSharedPool) {
  WorkerPool& pool = blocking_pool();
  // Two calls must return the same object.
  EXPECT_EQ(&pool, &blocking_pool());
  EXPECT_GE(pool.size(), 4u);
  auto result = pool.submit([] { return 3; });
  EXPECT_EQ(get_within(result).value(), 3);
}

}  // namespace
}  // namespace kestro::sys
