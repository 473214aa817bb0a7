/*
 * Each function takes a fresh listing from the capture services and compares it with ids from the
 * caller or the session state. None of them keeps a listing between calls, and id_or_none treats 0
 * as no choice throughout.
 */
#include "picker/source_choice.hpp"

#include <algorithm>

#include "kestro/protocol/names.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"

namespace kestrova::picker {

using kestro::protocol::id_or_none;
using kestro::protocol::SourceKind;

std::optional<std::uint32_t> recorded_display_id(AppSession& session) {
  auto list = session.services.sources.list_sources();
  if (!list) return std::nullopt;
  return id_or_none(list->auto_display_id);
}

bool release_closed_window(AppSession& session) {
  std::optional<std::uint32_t> window;
  {
    auto state = session.state.lock();
    if (!state) return false;
    window = id_or_none((*state)->window_id);
  }
  if (!window) return false;
  auto list = session.services.sources.list_sources();
  if (!list) return false;
  for (const auto& source : list->sources) {
    // The kind check matters: a display that shares the chosen id does not keep the window choice.
    if (source.kind == SourceKind::Window && source.id == *window) return false;
  }
  // The state is locked again and compared with the id read earlier, because another thread may
  // have changed the choice between the two locks.
  auto state = session.state.lock();
  if (!state || (*state)->window_id != window) return false;  // chosen anew meanwhile: kept
  (*state)->window_id.reset();
  return true;
}

std::optional<AttachedDisplays> attached_for_restored_display(AppSession& session,
                                                              std::optional<std::uint32_t> display_id,
                                                              std::optional<std::uint32_t> window_id,
                                                              std::optional<std::uint32_t> bubble_display) {
  // Any chosen window (not 0) rules out the display restore, even when display ids are set.
  if (id_or_none(window_id)) return std::nullopt;
  if (!id_or_none(display_id) && !id_or_none(bubble_display)) return std::nullopt;
  auto list = session.services.sources.list_sources();
  if (!list) return std::nullopt;
  AttachedDisplays attached;
  for (const auto& source : list->sources) {
    if (source.kind == SourceKind::Display && source.id != 0) attached.ids.push_back(source.id);
  }
  // Example: listed displays 0, 3 and 5 with automatic 5 give ids {3, 5} and automatic 5.
  // Automatic 7 gives ids {3, 5} and no automatic.
  if (const auto automatic = id_or_none(list->auto_display_id);
      automatic && std::find(attached.ids.begin(), attached.ids.end(), *automatic) != attached.ids.end()) {
    attached.automatic = automatic;
  }
  return attached;
}

}  // namespace kestrova::picker
