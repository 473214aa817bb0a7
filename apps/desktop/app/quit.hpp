#pragma once
// The quit handshake's process-wide phase and the two commands that move it.
//
//   0 running; 1 an exit was asked for and held back ("quit-install" sent); 3 the front end acknowledged
//   ("ack_quit"); 2 exiting, the next exit request is let through. Note the numbering: 3 sits between 1
//   and 2.
//
// The exit handler and the watchdog live in the window layer; they read and move the phase through
// `quit_phase`, `set_quit_phase` and `move_quit_phase`. The phase leaving running cancels the program's quit
// token (`quit_token`), so long work (an export's ffmpeg) registered on it is stopped at once.

#include <cstdint>
#include <functional>

#include "kestro/sys/process.hpp"

namespace kestrova::app {

inline constexpr std::uint8_t QUIT_RUNNING = 0;
inline constexpr std::uint8_t QUIT_ASKED = 1;
inline constexpr std::uint8_t QUIT_EXITING = 2;
inline constexpr std::uint8_t QUIT_ACKNOWLEDGED = 3;

// The phase as it is now. Any thread.
std::uint8_t quit_phase();
// Stores `phase`. Any phase but running cancels the quit token; going back to running (which only tests do)
// gives the process a fresh token. Any thread.
void set_quit_phase(std::uint8_t phase);
// One compare-and-swap of the phase from `from` to `to`; true when it moved. Moving off running cancels the
// quit token.
bool move_quit_phase(std::uint8_t from, std::uint8_t to);

// Whether the program is on its way out: an exit has been asked for (phase 1, 3 or 2). The handshake never
// goes back to 0.
bool quitting();

// The program's quit token: cancelled once an exit has been asked for, at the moment the phase leaves
// running. Work that should give up when the program quits waits on it or registers on it (`on_cancel`).
// Answers a copy sharing the token's state. Any thread.
kestro::sys::CancelToken quit_token();

// "ack_quit": one compare-and-swap of the phase from 1 to 3; in any other phase nothing changes. Never
// fails. Any thread.
void ack_quit();

// Sets the step that ends the process with code 0 (the window layer's "exit with code 0" request). Called by
// the window layer once at start-up; `finish_quit` runs it on the command thread, so it must hop to the GTK
// thread itself. An empty function clears it.
void set_finish_quit_hook(std::function<void()> hook);

// "finish_quit": stores 2 as the phase whatever it held, then runs the finish-quit hook (when one is set).
// Runs on the command thread.
void finish_quit();

}  // namespace kestrova::app
