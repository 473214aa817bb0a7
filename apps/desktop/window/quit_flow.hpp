#pragma once
// The exit handler's decisions and the quit watchdog, apart from GTK so that they run in tests.
//
// Both move the process-wide quit phase (app/quit.hpp) through its own steps. The window layer
// calls judge_exit_request on the GTK thread for every exit request and acts on the verdict.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova::window {

enum class ExitVerdict {
  Proceed,     // let the exit go ahead
  Hold,        // hold it back; nothing else to do
  HoldAndAsk,  // hold it back, send "quit-install" and start the watchdog (the phase has moved 0 -> 1)
};

// One exit request: phase 1 or 3 holds, 2 proceeds; at 0 the exit goes ahead when no window "main" exists,
// otherwise the phase moves 0 -> 1 (a lost race holds) and the front end is asked.
ExitVerdict judge_exit_request(bool main_window_exists);

// The way out when "quit-install" could not be sent: the phase becomes 2 and the caller exits with code 0.
void give_up_handshake();

// The watchdog's step once its time is up: when the phase is still 1 (never acknowledged) it becomes 2 (a
// plain store, not a compare-and-swap) and the answer is true: the caller exits with code 0. Otherwise
// nothing changes.
bool watchdog_expired();

// The watchdog's second step, `finish_grace` after its time was up: when the front end acknowledged (phase
// 3) but "finish_quit" never came (it waits on the command thread behind a command that does not end), the
// phase becomes 2 and the answer is true: the caller exits with code 0. Otherwise nothing changes.
bool finish_overdue();

// One thread that waits `delay` and then, when watchdog_expired() answers true, calls `exit_now` (on the
// watchdog's thread); when the front end had acknowledged, it waits `finish_grace` more and calls `exit_now`
// when finish_overdue() answers true. No stuck command holds the quit for ever. Destroying it before the
// time is up wakes the thread and joins it without acting.
class QuitWatchdog {
 public:
  static constexpr std::chrono::seconds DELAY{20};
  static constexpr std::chrono::seconds FINISH_GRACE{30};

  // Throws std::system_error when the thread cannot be created.
  QuitWatchdog(std::chrono::milliseconds delay, std::function<void()> exit_now,
               std::chrono::milliseconds finish_grace = FINISH_GRACE);
  QuitWatchdog(const QuitWatchdog&) = delete;
  QuitWatchdog& operator=(const QuitWatchdog&) = delete;
  ~QuitWatchdog();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace kestrova::window
