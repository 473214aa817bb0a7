/*
 * These are thin command handlers between the picker and the session. Listing and thumbnail errors
 * come back as their text. The name and pin setters work under the per-user settings folder.
 * apply_set_source checks the choice, stores it, then moves the bubble, saves the picture and
 * restarts the preview, in that order.
 */
#include "picker/source_commands.hpp"

#include <algorithm>

#include "kestro/capture/linux.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/env.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "sources/names.hpp"
#include "sources/sources_errors.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::picker {

std::expected<sources::SourceListDto, std::string> list_sources(AppSession& session,
                                                                std::optional<bool> /*include_private*/) {
  auto list = session.services.sources.list_sources();
  if (!list) return std::unexpected(list.error().to_string());
  // The listing is moved into the DTO builder, together with the settings folder (for nicknames
  // and pins) and the session's screens.
  return sources::source_list_dto(std::move(*list), kestro::sys::settings_home(), session.screens);
}

std::expected<std::string, std::string> window_thumbnail(std::uint32_t id) {
  auto image = kestro::capture::window_thumbnail_rgba(id);
  if (!image) return std::unexpected(image.error().to_string());
  return sources::window_thumb_data_url(*image);
}

std::expected<void, std::string> apply_set_source(AppSession& session, std::string_view kind,
                                                  std::uint32_t id) {
  // This is checked first, so a refusal here leaves the catalog unread and the state unchanged.
  if (source_locked(session)) return sources::sources_refusal(sources::SourcesError::SourceLocked);
  if (kind == "display") {
    // If the catalog fails to load, the check is skipped and any display id passes.
    if (auto catalog = kestro::project::load_catalog(library_of(session))) {
      const auto eligible = studio::eligible_display_ids(catalog->settings.displays);
      if (!eligible.empty() && std::find(eligible.begin(), eligible.end(), id) == eligible.end()) {
        return sources::sources_refusal(sources::SourcesError::ScreenTurnedOff);
      }
    }
  }
  {
    // The braces release the state lock before the bubble, save and restart calls, since
    // restart_preview locks the state again.
    auto locked = session::lock_field(session.state);
    if (!locked) return std::unexpected(locked.error());
    session::SessionState& state = **locked;
    // Each kind clears the other field, so afterwards at most one of display and window is set.
    if (kind == "any") {
      state.display_id.reset();
      state.window_id.reset();
    } else if (kind == "window") {
      state.window_id = id;
      state.display_id.reset();
    } else if (kind == "display") {
      state.display_id = id;
      state.window_id.reset();
    } else {
      // This returns before any field is written, so an unknown kind changes nothing.
      return sources::sources_refusal(sources::SourcesError::UnknownSourceKind, kind);
    }
  }
  if (kind == "display") {
    // Display id 0 leaves the live bubble as it is, and the retarget's result is dropped.
    if (id != 0) (void)session.services.studio.retarget_live_display(id);
  } else {
    session.services.studio.close_live_bubble();
  }
  // The picture is saved before the restart, and the restart's result is the command's answer.
  studio::persist_studio_picture(session);
  return session.services.studio.restart_preview(session);
}

std::expected<void, std::string> set_window_name(std::uint32_t id, std::string_view name) {
  return sources::set_window_name(kestro::sys::settings_home(), id, name);
}

std::expected<void, std::string> set_display_name(std::uint32_t id, std::string_view name) {
  return sources::set_display_name(kestro::sys::settings_home(), id, name);
}

std::expected<bool, std::string> set_source_pin(std::string_view kind, std::uint32_t id, bool on) {
  return sources::set_source_pin(kestro::sys::settings_home(), kind, id, on);
}

}  // namespace kestrova::picker
