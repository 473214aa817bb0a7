#pragma once
// A value behind a mutex that remembers a failure inside the lock (a "poisoned" mark).

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace kestro::sys {

inline constexpr std::string_view POISONED_LOCK = "poisoned lock: another task failed inside";

// The answer of Guarded::lock() once the mark is set.
class PoisonError : public std::exception {
 public:
  const char* what() const noexcept override { return POISONED_LOCK.data(); }
  std::string_view message() const { return POISONED_LOCK; }
};

// The answer of Guarded::try_lock(): the lock was busy, or it is poisoned.
class TryLockError : public std::exception {
 public:
  enum class Kind { WouldBlock, Poisoned };
  explicit TryLockError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  bool poisoned() const { return kind_ == Kind::Poisoned; }
  const char* what() const noexcept override { return message().data(); }
  std::string_view message() const {
    return kind_ == Kind::Poisoned ? POISONED_LOCK : "try_lock failed because the operation would block";
  }

 private:
  Kind kind_;
};

// A value of type T reachable only while its mutex is held. When a handle is destroyed while an exception
// unwinds past it (one that was not already in flight when the lock was taken), the mark is set and stays
// set: lock() answers PoisonError from then on, while lock_ignoring_poison() still gives the value to callers
// that accept whatever state it was left in.
template <class T>
class Guarded {
 public:
  // Holds the mutex; move-only.
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
    Locked& operator=(Locked&&) = delete;
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Locked(Guarded* owner) : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_at_lock_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  std::expected<Locked, PoisonError> lock() {
    mutex_.lock();
    Locked handle(this);
    if (poisoned_) return std::unexpected(PoisonError());  // the handle unlocks
    return handle;
  }

  Locked lock_ignoring_poison() {
    mutex_.lock();
    return Locked(this);
  }

  std::expected<Locked, TryLockError> try_lock() {
    if (!mutex_.try_lock()) return std::unexpected(TryLockError(TryLockError::Kind::WouldBlock));
    Locked handle(this);
    if (poisoned_) return std::unexpected(TryLockError(TryLockError::Kind::Poisoned));
    return handle;
  }

  // Waits on `changed` until `ready(value)` holds or `deadline` has passed, with the lock of `held` (a handle
  // of this Guarded) given up while it waits and held again when it returns; answers `ready(value)`. Whoever
  // makes `ready` true notifies `changed` once the change is made. The poison mark is not looked at: a caller
  // that minds it asks is_poisoned() afterwards.
  template <class Clock, class Duration, class Ready>
  bool wait_until(Locked& held, std::condition_variable& changed,
                  const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
    assert(held.owner_ == this);
    (void)held;
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    try {
      const bool met = changed.wait_until(lock, deadline, [&] { return ready(std::as_const(value_)); });
      lock.release();  // the handle unlocks
      return met;
    } catch (...) {
      lock.release();
      throw;
    }
  }

  // These take no lock: they may be called while holding a handle.
  bool is_poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kestro::sys
