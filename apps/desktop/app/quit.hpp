#pragma once
// The quit handshake's process-wide phase and the two commands that move it.
//
//   0 running; 1 an exit was asked for and held back ("quit-install" sent); 3 the front end acknowledged
//   ("ack_quit"); 2 exiting, the next exit request is let through. Note the numbering: 3 sits between 1
//   and 2.
//
// The exit handler and the watchdog live in the window layer; they read and move QUIT_PHASE with the same
// atomic operations (compare-and-swap 0 -> 1, plain stores of 2).

#include <atomic>
#include <cstdint>
#include <functional>

namespace kestrova::shell {

inline constexpr std::uint8_t QUIT_RUNNING = 0;
inline constexpr std::uint8_t QUIT_ASKED = 1;
inline constexpr std::uint8_t QUIT_EXITING = 2;
inline constexpr std::uint8_t QUIT_ACKNOWLEDGED = 3;

inline std::atomic<std::uint8_t> QUIT_PHASE{QUIT_RUNNING};

// Whether the program is on its way out: an exit has been asked for (phase 1, 3 or 2). The handshake never
// goes back to 0, so long work (an export) may give up once this answers true.
inline bool quitting() {
  return QUIT_PHASE.load() != QUIT_RUNNING;
}

// "ack_quit": one compare-and-swap of QUIT_PHASE from 1 to 3; in any other phase nothing changes. Never
// fails. Any thread.
void ack_quit();

// Sets the step that ends the process with code 0 (the window layer's "exit with code 0" request). Called by
// the window layer once at start-up; `finish_quit` runs it on the command thread, so it must hop to the GTK
// thread itself. An empty function clears it.
void set_finish_quit_hook(std::function<void()> hook);

// "finish_quit": stores 2 into QUIT_PHASE whatever it held, then runs the finish-quit hook (when one is set).
// Runs on the command thread.
void finish_quit();

}  // namespace kestrova::shell
