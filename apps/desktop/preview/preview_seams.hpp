#pragma once
// The one neighbour of the external preview control that is not part of this build yet: the studio's source
// choice, which a "pick" of an outside client goes through. It is a replaceable function in
// `preview_seams()`; the default follows the source choice's rules (see preview_seams.cpp) until start-up
// points it at the source choice command's own function, and tests may put a stand-in in its place.
//
// Threads: called on the command thread. Replaced only before commands run (start-up) or between calls
// (tests).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova::shell {

struct AppSession;

struct PreviewSeams {
  // Chooses a display ("display"), a window ("window") or neither ("any") for the studio, moves or ends the
  // live camera bubble, saves the studio picture and restarts the preview. Errors: the refusals ("Stop the
  // recording before changing the source.", "That screen is turned off for this setup.", "unknown source
  // kind:
  // {}", the poisoned-lock sentence) or the restart's sentence.
  std::function<std::expected<void, std::string>(AppSession&, std::string_view kind, std::uint32_t id)>
      apply_set_source;
};

// The process's entries, holding the defaults until replaced.
PreviewSeams& preview_seams();

// A fresh set of the defaults (to put back after a test).
PreviewSeams default_preview_seams();

}  // namespace kestrova::shell
