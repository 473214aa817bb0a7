/*
 * Changes the studio program held in the session state, and reads or records the layout of the
 * open project. set_program edits the state under its lock, then restarts the preview outside that
 * lock unless a iso session is held. set_session_layout and open_project_layout copy the open
 * project's folder out under its lock, then load the project from that folder. set_session_layout
 * also appends a timed layout change and saves the project back.
 */
#include "timeline/project_layout.hpp"

#include <chrono>
#include <filesystem>
#include <utility>

#include "app/app_errors.hpp"
#include "app/storage.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/clock.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_errors.hpp"

namespace kestrova::timeline {

namespace fs = std::filesystem;

namespace {

// The open project's folder, copied out of its slot.
std::expected<std::optional<fs::path>, std::string> open_folder(AppSession& session) {
  // A lock failure is passed on as its error text; otherwise the optional folder is copied out,
  // and the lock is released on return.
  auto open = session::lock_field(session.iso.open_project);
  if (!open) return std::unexpected(open.error());
  return **open;
}

// The system clock as Unix time in whole milliseconds.
std::expected<std::uint64_t, std::string> unix_now_ms() {
  if (auto now = kestro::sys::unix_millis()) return *now;
  return studio::studio_refusal(studio::StudioError::ClockBefore1970);
}

// True while a iso session is held; a poisoned slot counts as none.
bool iso_held(AppSession& session) {
  auto iso = session.iso.slot.lock();
  // Treating an unlockable slot as no session means set_program goes on to restart the preview
  // rather than failing.
  return iso && session::iso_held(**iso);
}

}  // namespace

std::expected<void, std::string> set_program(
    AppSession& session, std::optional<std::string> layout, std::optional<std::int32_t> camera_b_index,
    std::optional<std::int32_t> camera_index,
    std::optional<std::vector<kestro::project::PlacedRegion>> regions) {
  {
    auto locked = session::lock_field(session.state);
    if (!locked) return std::unexpected(locked.error());
    session::SessionState& state = **locked;
    if (layout) {
      // The layout is the first part handled, so an unknown name returns before any field of the
      // state has changed.
      const auto mode = kestro::protocol::layout_from_name(*layout);
      if (!mode) return app::app_refusal(app::AppError::UnknownLayout, *layout);
      // The scene is worked out from the old scene, the new mode and the requested first camera
      // before state.layout is overwritten.
      state.scene = studio::scene_after_program(state.scene, *mode, camera_index);
      state.layout = {std::move(*layout), mode};
    }
    if (camera_b_index) {
      // For example, -1 clears the second camera, while 2 stores 2.
      state.camera_b_index =
          *camera_b_index >= 0 ? std::optional(static_cast<std::uint32_t>(*camera_b_index)) : std::nullopt;
    }
    const std::optional<std::uint32_t> camera =
        studio::camera_index_after_program(state.camera_index, camera_index);
    // The camera is remembered only when it actually changes, so sending the same first camera
    // again writes no settings.
    if (camera != state.camera_index) {
      state.camera_index = camera;
      (void)app::remember_camera(kestro::sys::settings_home(),
                                 camera);  // the studio works on without the remembered choice
    }
    if (regions) {
      // The rectangles are replaced as a whole, each converted with to_norm_rect; an empty vector
      // clears them all.
      state.regions.clear();
      for (const auto& region : *regions) state.regions.push_back(kestro::project::to_norm_rect(region));
    }
  }
  // A iso session keeps its pipeline; the new program shows from its stop on.
  if (iso_held(session)) return {};
  // This runs after the state lock's scope has closed, because the restart takes the locks it
  // needs itself.
  return session.services.studio.restart_preview(session);
}

std::expected<void, std::string> set_session_layout(AppSession& session, std::string_view layout) {
  // The name is checked before the folder is copied or the project is read, so a bad name touches
  // no file.
  if (!kestro::protocol::layout_from_name(layout))
    return app::app_refusal(app::AppError::UnknownLayout, layout);
  auto folder = open_folder(session);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return studio::studio_refusal(studio::StudioError::NoProjectSession);
  auto project = kestro::project::load_project(**folder);
  if (!project) return std::unexpected(project.error().to_string());
  auto now = unix_now_ms();
  if (!now) return std::unexpected(now.error());
  // Example: now 5000 with start 2000 gives 3000; a start of 6000 gives 0 instead of wrapping the
  // unsigned subtraction.
  const std::uint64_t at_ms = *now > project->started_unix_ms ? *now - project->started_unix_ms : 0;
  project->layout = std::string(layout);
  // Entries are only appended, so each call adds one, even when the layout is the same as before.
  project->layout_changes.push_back({at_ms, std::string(layout)});
  if (auto saved = kestro::project::save_project(**folder, *project); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  return {};
}

std::expected<std::optional<OpenProjectLayout>, std::string> open_project_layout(AppSession& session) {
  auto folder = open_folder(session);
  if (!folder) return std::unexpected(folder.error());
  // No open project is a success carrying no value, not an error.
  if (!*folder) return std::optional<OpenProjectLayout>();
  auto project = kestro::project::load_project(**folder);
  if (!project) return std::unexpected(project.error().to_string());
  return OpenProjectLayout{std::move(project->layout), std::move(project->regions)};
}

}  // namespace kestrova::timeline
