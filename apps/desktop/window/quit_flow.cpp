#include "quit_flow.hpp"

#include <utility>

#include "app/quit.hpp"

namespace kestrova::window {

ExitVerdict judge_exit_request(bool main_window_exists) {
  const std::uint8_t phase = app::quit_phase();
  if (phase == app::QUIT_ASKED || phase == app::QUIT_ACKNOWLEDGED) return ExitVerdict::Hold;
  if (phase == app::QUIT_EXITING) return ExitVerdict::Proceed;
  if (!main_window_exists) return ExitVerdict::Proceed;
  if (!app::move_quit_phase(app::QUIT_RUNNING, app::QUIT_ASKED)) return ExitVerdict::Hold;
  return ExitVerdict::HoldAndAsk;
}

void give_up_handshake() {
  app::set_quit_phase(app::QUIT_EXITING);
}

bool watchdog_expired() {
  // Read, then store: an ack_quit landing between the two is overwritten and the process exits anyway.
  if (app::quit_phase() != app::QUIT_ASKED) return false;
  app::set_quit_phase(app::QUIT_EXITING);
  return true;
}

QuitWatchdog::QuitWatchdog(std::chrono::milliseconds delay, std::function<void()> exit_now) {
  thread_ = std::thread([this, delay, exit_now = std::move(exit_now)] {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, delay, [this] { return cancelled_; })) return;
    }
    if (watchdog_expired() && exit_now) exit_now();
  });
}

QuitWatchdog::~QuitWatchdog() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrova::window
