#pragma once
// A fixed set of worker threads running queued jobs in order of arrival.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestro::sys {

class WorkerPool {
 public:
  // At least one thread.
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs every job already queued, then joins the threads.
  ~WorkerPool();

  std::size_t size() const { return threads_.size(); }

  // Queues a job (it may be move-only). A job that throws is dropped with its exception; the worker goes on
  // with the next job.
  void post(std::move_only_function<void()> job);

  // Queues `f` and answers (a copy of) its result through the future; an exception thrown by `f` becomes the
  // error: its what(), or "task failed" for anything that is not a std::exception. `f` may be move-only.
  template <class F>
  auto submit(F f) -> std::future<std::expected<std::remove_cvref_t<std::invoke_result_t<F&>>, std::string>> {
    using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
    using Result = std::expected<R, std::string>;
    std::promise<Result> promise;
    auto future = promise.get_future();
    enqueue([promise = std::move(promise), f = std::move(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          promise.set_value(Result());
        } else {
          promise.set_value(Result(f()));
        }
      } catch (const std::exception& e) {
        promise.set_value(std::unexpected(std::string(e.what())));
      } catch (...) {
        promise.set_value(std::unexpected(std::string("task failed")));
      }
    });
    return future;
  }

 private:
  void enqueue(std::move_only_function<void()> job);
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide pool for slow, blocking work: max(4, hardware threads) threads, made on first use and kept
// until the process ends (never destroyed, so no job races static destruction at exit).
WorkerPool& blocking_pool();

}  // namespace kestro::sys
