#include "app/quit.hpp"

#include <mutex>
#include <utility>

namespace kestrova::shell {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& hook_slot() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void ack_quit() {
  std::uint8_t expected = QUIT_ASKED;
  // The outcome is not looked at: in any other phase nothing changes.
  QUIT_PHASE.compare_exchange_strong(expected, QUIT_ACKNOWLEDGED, std::memory_order_seq_cst);
}

void set_finish_quit_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void finish_quit() {
  QUIT_PHASE.store(QUIT_EXITING, std::memory_order_seq_cst);
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook();
}

}  // namespace kestrova::shell
