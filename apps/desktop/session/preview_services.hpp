#pragma once
// What the external preview control calls of its neighbours and tests replace: the studio's source choice,
// which a "pick" of an outside client goes through. The session holds one set (`session.services.preview`),
// made from `default_preview_services()` when the session is built; a test replaces an entry on its own
// session.
//
// Threads: called on the command thread. Replaced only before commands run against the session.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"

namespace kestrova::session {

struct PreviewServices {
  // Chooses a display ("display"), a window ("window") or neither ("any") for the studio, moves or ends the
  // live camera bubble, saves the studio picture and restarts the preview. Errors: the refusals ("Stop the
  // recording before changing the source.", "That screen is turned off for this setup.", "unknown source
  // kind:
  // {}", the poisoned-lock sentence) or the restart's sentence.
  std::function<std::expected<void, std::string>(AppSession&, std::string_view kind, std::uint32_t id)>
      apply_set_source;
};

// The program's entries: the source choice command's own function.
PreviewServices default_preview_services();

}  // namespace kestrova::session
