#pragma once

// Live work: a take, a stream, a preview. Each runs its body on a thread of its own with a stop token and a
// ready signal; the one who started it waits on one condition until the body says it is ready, the body has
// ended, the deadline has passed or the token was cancelled (a stop that came during the start), and then
// either ends it or hands it to a monitor that waits for its end and reports it.
//
//   auto run = LiveRun<Outcome>::start([&](const CancelToken& stop, const ReadySignal& ready) { ... });
//   switch (run->wait_ready(20s)) { case LiveWait::Ready: ...; case LiveWait::Ended: auto out = run->join();
//   } run->cancel(); auto outcome = run->join();           // or run->monitor([](std::optional<Outcome>
//   outcome) { ... });
//
// Threads: the body runs on the run's thread; wait_ready, cancel and join on the owner's. A monitor is a
// thread of its own that joins the body and calls its report there; the process counts the monitors still
// running (wait_for_live_monitors), so that the program's end can wait for them.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "kestro/sys/process.hpp"

namespace kestro::sys {

// A one-shot latch that the body sets once its work is up (a take's first frame, a stream's picture at the
// destination). Copies share the latch. Setting it again does nothing.
class ReadySignal {
 public:
  void set() const { latch_.cancel(); }
  bool is_set() const { return latch_.cancelled(); }
  // Waits up to `timeout` for the latch; true once it is set.
  bool wait_for(std::chrono::milliseconds timeout) const { return latch_.wait_for(timeout); }
  // Calls `fn` once the latch is set, as CancelToken::on_cancel does.
  [[nodiscard]] CancelToken::Registration on_set(std::function<void()> fn) const {
    return latch_.on_cancel(std::move(fn));
  }

 private:
  CancelToken latch_;  // a token is a latch that is set once and never undone
};

// What ended the wait for ready: the latch, the body's end (before the latch), the deadline, or the token.
enum class LiveWait { Ready, Ended, Deadline, Cancelled };
// Whether a cancel ends the wait for ready, or only reaches the body (which then ends, or becomes ready all
// the same), so that the wait answers what the body did.
enum class CancelEndsWait : bool { No, Yes };

namespace detail {
// The process's count of running monitors.
void monitor_began();
void monitor_ended();
}  // namespace detail

// Waits until every monitor of live work has made its report; false when `limit` passed first.
bool wait_for_live_monitors(std::chrono::milliseconds limit);

// One piece of live work whose body answers an R. Move-only; dropped while its body runs, it cancels the
// token and joins (live work never runs on detached, except through a monitor).
template <class R>
class LiveRun {
 public:
  using Body = std::function<R(const CancelToken& stop, const ReadySignal& ready)>;
  // The body's answer; none when it ended by an exception.
  using Outcome = std::optional<R>;

  // Starts `body` on a thread of its own with `stop` and a fresh ready signal. Error: the thread's.
  static std::expected<LiveRun, std::error_code> start(Body body, CancelToken stop = {}) {
    LiveRun run(std::make_shared<Shared>(std::move(stop)));
    try {
      run.thread_ = std::thread([shared = run.shared_, body = std::move(body)]() noexcept {
        Outcome outcome;
        try {
          outcome.emplace(body(shared->stop, shared->ready));
        } catch (...) {
        }
        {
          std::lock_guard lock(shared->mutex);
          shared->outcome = std::move(outcome);
          shared->ended = true;
        }
        shared->changed.notify_all();
      });
    } catch (const std::system_error& e) {
      return std::unexpected(e.code());
    }
    return run;
  }

  LiveRun(LiveRun&&) noexcept = default;
  LiveRun& operator=(LiveRun&& other) noexcept {
    if (this != &other) {
      end();
      shared_ = std::move(other.shared_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;
  ~LiveRun() { end(); }

  const CancelToken& token() const { return shared_->stop; }
  const ReadySignal& ready() const { return shared_->ready; }

  // Waits on one condition until the ready signal is set, the body has ended, `deadline` has passed or (with
  // CancelEndsWait::Yes) the token is cancelled, and answers which came first (ready before ended: a body
  // that set it and returned at once was ready).
  LiveWait wait_ready(std::chrono::milliseconds deadline, CancelEndsWait cancel = CancelEndsWait::Yes) const {
    Shared& shared = *shared_;
    const bool by_cancel = cancel == CancelEndsWait::Yes;
    // The latch and (when it ends the wait) a cancel wake the wait; the registrations are dropped after the
    // wait's lock is.
    const auto wake = [&shared] {
      { std::lock_guard lock(shared.mutex); }
      shared.changed.notify_all();
    };
    const auto woken_by_ready = shared.ready.on_set(wake);
    const auto woken_by_cancel = by_cancel ? shared.stop.on_cancel(wake) : CancelToken::Registration();
    std::unique_lock lock(shared.mutex);
    const bool woke = shared.changed.wait_for(lock, deadline, [&] {
      return shared.ready.is_set() || shared.ended || (by_cancel && shared.stop.cancelled());
    });
    if (shared.ready.is_set()) return LiveWait::Ready;
    if (shared.ended) return LiveWait::Ended;
    if (woke) return LiveWait::Cancelled;
    return LiveWait::Deadline;
  }

  // Asks the body to end; returns at once.
  void cancel() const { shared_->stop.cancel(); }
  // Whether the body has returned.
  bool ended() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ended;
  }
  // Waits for the body and answers its outcome. Once only: the run is empty afterwards (none again).
  Outcome join() {
    if (!shared_) return std::nullopt;
    if (thread_.joinable()) thread_.join();
    std::shared_ptr<Shared> shared = std::exchange(shared_, nullptr);
    return std::move(shared->outcome);
  }

  // Hands the run to a monitor thread that waits for the body's end and calls `report` with its outcome
  // there. The process counts the monitor until `report` has returned. When the thread cannot be made the run
  // stays the caller's (still running) and the thread's error is answered.
  std::expected<void, std::error_code> monitor(std::function<void(Outcome)> report) && {
    detail::monitor_began();
    auto owned = std::make_shared<LiveRun>(std::move(*this));
    try {
      std::thread([owned, report = std::move(report)]() noexcept {
        Outcome outcome = owned->join();
        try {
          report(std::move(outcome));
        } catch (...) {
        }
        detail::monitor_ended();
      }).detach();
      return {};
    } catch (const std::system_error& e) {
      *this = std::move(*owned);
      detail::monitor_ended();
      return std::unexpected(e.code());
    }
  }

 private:
  struct Shared {
    explicit Shared(CancelToken token) : stop(std::move(token)) {}
    CancelToken stop;
    ReadySignal ready;
    std::mutex mutex;
    std::condition_variable changed;  // the body's end, the latch, a cancel
    bool ended = false;               // the body has returned
    Outcome outcome;                  // written with `ended`
  };
  explicit LiveRun(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void end() noexcept {
    if (!thread_.joinable()) return;
    shared_->stop.cancel();
    thread_.join();
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace kestro::sys
