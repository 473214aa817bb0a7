/*
 * Runs queued jobs on a fixed set of threads that share one mutex-guarded queue and condition
 * variable. Destruction sets stopping_, wakes all workers and joins them, and workers keep taking
 * jobs until the queue is empty before exiting.
 */
#include "kestro/sys/worker_pool.hpp"

#include <algorithm>

namespace kestro::sys {

WorkerPool::WorkerPool(std::size_t threads) {
  // A request for zero threads still gets one worker.
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::post(std::move_only_function<void()> job) {
  enqueue([job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
      // Nobody waits for a posted job's outcome; the worker lives on.
    }
  });
}

void WorkerPool::enqueue(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken worker need not wait for it.
  cv_.notify_one();
}

void WorkerPool::work() {
  while (true) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and the queue is drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

WorkerPool& blocking_pool() {
  // At least four threads, even when hardware_concurrency reports 0.
  static WorkerPool* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace kestro::sys
