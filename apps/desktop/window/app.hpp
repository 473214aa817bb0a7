#pragma once
// The process: start-up, the window "main" with its web view, the setup hook, the exit handler and the quit
// handshake. Everything here runs on the GTK main thread unless a function says otherwise.

#include "system/deep_link.hpp"

namespace kestrova::window {

// The start-up sequence; returns the process's exit status once the event loop has ended (or does not return
// when the process restarts itself). `links`: what the single-instance step left this launch, whose links go
// to the session once it is registered.
int run(int argc, char** argv, system::LaunchLinks links);

}  // namespace kestrova::window
