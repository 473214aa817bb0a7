#include "app/quit.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace kestrova::app {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& hook_slot() {
  static std::function<void()> hook;
  return hook;
}

std::atomic<std::uint8_t> PHASE{QUIT_RUNNING};

std::mutex& token_mutex() {
  static std::mutex mutex;
  return mutex;
}

kestro::sys::CancelToken& token_slot() {
  static kestro::sys::CancelToken token;
  return token;
}

// The token follows the phase that was just stored: cancelled off running, fresh again on running.
void follow_phase(std::uint8_t phase) {
  kestro::sys::CancelToken token;
  {
    std::lock_guard lock(token_mutex());
    if (phase == QUIT_RUNNING) {
      if (token_slot().cancelled()) token_slot() = kestro::sys::CancelToken();
      return;
    }
    token = token_slot();
  }
  token.cancel();  // outside the lock: the registrations run here and may read the phase
}

}  // namespace

std::uint8_t quit_phase() {
  return PHASE.load();
}

void set_quit_phase(std::uint8_t phase) {
  PHASE.store(phase);
  follow_phase(phase);
}

bool move_quit_phase(std::uint8_t from, std::uint8_t to) {
  if (!PHASE.compare_exchange_strong(from, to)) return false;
  follow_phase(to);
  return true;
}

bool quitting() {
  return PHASE.load() != QUIT_RUNNING;
}

kestro::sys::CancelToken quit_token() {
  std::lock_guard lock(token_mutex());
  return token_slot();
}

void ack_quit() {
  // The outcome is not looked at: in any other phase nothing changes.
  (void)move_quit_phase(QUIT_ASKED, QUIT_ACKNOWLEDGED);
}

void set_finish_quit_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void finish_quit() {
  set_quit_phase(QUIT_EXITING);
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook();
}

}  // namespace kestrova::app
