#pragma once
// The process's one session as the shell's test fixtures use it, and its reset between tests.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/session.hpp"
#include "preview/preview_commands.hpp"
#include "studio/session_state.hpp"

namespace kestrova::shell::session_testing {

// Registered by the first test that needs it; its library folder is set by each reset.
inline AppSession& test_session() {
  if (AppSession* session = registered_session()) return *session;
  return register_session(std::make_unique<AppSession>(desktop::SessionState{},
                                                       std::filesystem::path("/nonexistent"), std::nullopt));
}

// Back to what a new session holds, with `library` as its folder: every poisoned mark cleared, a preview
// stopped, the slots emptied and the presentation switches off.
inline void reset_test_session(AppSession& s, const std::filesystem::path& library) {
  s.state.clear_poison();
  s.library.clear_poison();
  s.layout_seen.clear_poison();
  s.stream_stop.clear_poison();
  s.iso.clear_poison();
  s.live_take.clear_poison();
  s.preview.clear_poison();
  s.pending_named_preview.clear_poison();
  s.pending_start_toast.clear_poison();
  s.open_project.clear_poison();
  stop_preview(s);
  *s.state.lock_ignoring_poison() = desktop::SessionState{};
  *s.library.lock_ignoring_poison() = library;
  *s.layout_seen.lock_ignoring_poison() = std::nullopt;
  *s.stream_stop.lock_ignoring_poison() = nullptr;
  *s.iso.lock_ignoring_poison() = nullptr;
  *s.pending_named_preview.lock_ignoring_poison() = std::nullopt;
  *s.pending_start_toast.lock_ignoring_poison() = false;
  *s.open_project.lock_ignoring_poison() = std::nullopt;
  s.preview_wanted = false;
  s.preview_bubble = false;
  s.present_studio = false;
  s.present_fill = false;
  s.present_stretch = false;
  s.present_crop = CROP_CENTER;
  s.present_vertical = false;
  s.present_set = false;
}

}  // namespace kestrova::shell::session_testing
