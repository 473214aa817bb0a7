#pragma once
// The commands that show and change the studio set-up as a whole, and the four session functions that many
// commands share:
//   - the default-layout handshake: `settings.json` keeps the default layout with a revision that every save
//     of the default raises; the session remembers the revision it has taken into account (`layout_seen`).
//     `adopt_saved_layout` puts a newer saved default into the studio state unless a live stream or a quick
//     recording runs; commands that set the layout themselves call `acknowledge_saved_layout` afterwards;
//   - `persist_studio_picture` rewrites `studio-live.json` in the library folder after a change;
//   - `studio_publishing` tells whether a live stream runs.
//
// Threads: the commands run on the command thread; the shared functions may be called from any thread. Every
// session lock is held only for one copy or assignment and released before the next is taken: no two session
// locks are ever held at once. The catalog lock is taken only inside the catalog's action entry.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/value.hpp"
#include "session/session_state.hpp"

namespace kestrova::studio {

// The answer of "sync_saved_studio": the layout after adoption and the saved camera bubble of one display.
struct SavedStudioDto {
  std::string layout;
  std::uint32_t display = 1;
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;

  bool operator==(const SavedStudioDto&) const = default;

  static constexpr std::string_view json_name = "SavedStudioDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = SavedStudioDto;
    return std::tuple{required("layout", &D::layout), required("display", &D::display), required("x", &D::x),
                      required("y", &D::y), required("size", &D::size)};
  }
};

// ---- Shared session functions ----

// Takes the saved default layout into the studio state at most once per settings revision: nothing when the
// revision was already seen, no known layout is saved, a live stream or a quick recording runs, or the state
// lock is poisoned (the revision then stays unseen, so a later call applies it). Otherwise sets the layout
// and marks the revision seen.
void adopt_saved_layout(AppSession& session);

// Marks the current settings revision as seen, so that the saved default does not replace a layout the caller
// has just put into the state. Skipped when the lock is poisoned.
void acknowledge_saved_layout(AppSession& session);

// Saves the studio picture (the state with the catalog's bubble display) as `studio-live.json` in the library
// folder. Every failure is swallowed: an unreadable catalog gives no bubble display, a poisoned state lock
// saves nothing, a failed write is dropped.
void persist_studio_picture(AppSession& session);

// True while a live stream holds the studio (from a start's claim until its publisher has ended); false on a
// poisoned lock.
bool studio_publishing(AppSession& session);

// ---- Commands ----

// "default_layout": the saved default layout, or "smart". Never fails.
std::string default_layout();

// "set_default_layout": stores the layout (trimmed, lower-cased) as the default and raises the revision; the
// next adoption applies it. Errors: "unknown layout: {}" or the write's text.
std::expected<std::string, std::string> set_default_layout(std::string_view layout);

// "sync_saved_studio": adopts a newer saved default layout, restarts the live preview when that changed the
// layout (never while a live stream runs), and answers the layout with the saved camera bubble of the display
// (`display_id` when given and not 0, else 1). Errors: the preview restart's sentence.
std::expected<SavedStudioDto, std::string> sync_saved_studio(AppSession& session,
                                                             std::optional<std::uint32_t> display_id);

// "studio_picture": the current set-up with the catalog's bubble display (none when the catalog does not
// read). Errors: the poisoned-lock sentence.
std::expected<session::StudioPicture, std::string> studio_picture(AppSession& session);

// "studio_catalog": one catalog action for the front end. The payload (an object; anything else counts as an
// empty one) is completed for "settings_get" with the update preferences and two permission placeholders
// where the caller did not send them; "settings_set" first stores the update preferences it carries and moves
// the library folder, then every action goes to the catalog of the session's library folder. Errors: the
// update preferences' write, StudioError::FolderChangeLocked, the folder change's sentence, the poisoned-lock sentence,
// or the catalog's sentence.
std::expected<kestro::json::Value, std::string> studio_catalog(AppSession& session, std::string_view action,
                                                               std::optional<kestro::json::Value> payload);

}  // namespace kestrova::studio
