/*
 * Decides what each exit request does and runs a watchdog thread that forces the exit when the
 * quit handshake stalls. Every function reads or moves the process-wide quit phase, so the
 * GTK-thread verdicts and the watchdog thread see one shared state. judge_exit_request starts a
 * quit by moving the phase from 0 to 1. The watchdog then either ends the process or finds that
 * the phase has already moved on.
 */
#include "quit_flow.hpp"

#include <utility>

#include "app/quit.hpp"

namespace kestrova::window {

ExitVerdict judge_exit_request(bool main_window_exists) {
  const std::uint8_t phase = app::quit_phase();
  if (phase == app::QUIT_ASKED || phase == app::QUIT_ACKNOWLEDGED) return ExitVerdict::Hold;
  if (phase == app::QUIT_EXITING) return ExitVerdict::Proceed;
  if (!main_window_exists) return ExitVerdict::Proceed;
  // A compare-and-swap from running: if another request moved the phase after it was read above,
  // the swap fails and this request only holds.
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

bool finish_overdue() {
  return app::move_quit_phase(app::QUIT_ACKNOWLEDGED, app::QUIT_EXITING);
}

QuitWatchdog::QuitWatchdog(std::chrono::milliseconds delay, std::function<void()> exit_now,
                           std::chrono::milliseconds finish_grace) {
  thread_ = std::thread([this, delay, finish_grace, exit_now = std::move(exit_now)] {
    // Answers true only when cancelled. The predicate keeps a spurious wakeup from ending the wait
    // early.
    const auto cancelled_within = [this](std::chrono::milliseconds wait) {
      std::unique_lock lock(mutex_);
      return wake_.wait_for(lock, wait, [this] { return cancelled_; });
    };
    if (cancelled_within(delay)) return;
    if (watchdog_expired()) {
      if (exit_now) exit_now();
      return;
    }
    if (app::quit_phase() != app::QUIT_ACKNOWLEDGED || cancelled_within(finish_grace)) return;
    // The compare-and-swap from 3 leaves the process alone if "finish_quit" moved the phase during
    // the grace period.
    if (finish_overdue() && exit_now) exit_now();
  });
}

QuitWatchdog::~QuitWatchdog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the thread's predicate cannot miss it between its check and its wait.
    cancelled_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrova::window
