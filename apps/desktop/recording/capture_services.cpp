/*
 * Builds the program's default capture services and the saved-bubble lookup. Most default entries
 * wrap one capture-layer, camera or library call and reshape its result into what CaptureServices
 * declares. saved_camera_bubble reads the cached screen facts of the chosen source, picks a
 * display row and loads that row's bubble from the open project or from the studio services.
 */
#include "recording/capture_services.hpp"

#include "app/session.hpp"
#include "app/storage.hpp"
#include "camera/camera_bubble.hpp"
#include "camera/live_bubble.hpp"
#include "kestro/capture/linux.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/sys/env.hpp"
#include "library/media.hpp"
#include "kestro/sys/file.hpp"
#include "library/take_records.hpp"
#include "recording/capture_engine.hpp"

namespace kestrova::recording {

namespace fs = std::filesystem;
using kestro::protocol::RecordRequest;

namespace {

// A zero id counts as absent, so the row choice falls through to the next candidate.
std::optional<std::uint32_t> nonzero(std::optional<std::uint32_t> id) {
  if (id && *id != 0) return id;
  return std::nullopt;
}

}  // namespace

SavedTakeBubble saved_camera_bubble(AppSession& session, std::optional<std::uint32_t> display,
                                    std::optional<std::uint32_t> window, const std::optional<fs::path>& project) {
  SavedTakeBubble saved;
  saved.facts =
      cached_screen_facts("screen", display, window, false, session.services.capture.list_sources);
  // Row: a nonzero display, else the facts' nonzero display id, else 1; display 0 with facts
  // naming display 2 gives row 2.
  const std::uint32_t row = nonzero(display).value_or(nonzero(saved.facts.display_id).value_or(1));
  // With a project folder the bubble comes from that project's camera region, otherwise from the
  // studio services' saved bubble.
  saved.bubble = project ? camera::camera_bubble_for_project(kestro::sys::settings_home(), project, row)
                         : session.services.studio.load_camera_bubble(kestro::sys::settings_home(), row);
  return saved;
}

CaptureServices default_capture_services() {
  CaptureServices services;
  services.take_engine = [] { return capture_engine(); };
  services.list_sources = [] { return kestro::capture::list_sources_with(); };
  services.arm_camera_overlay =
      [](AppSession& session, RecordRequest& request, bool overlay_on, const fs::path& root,
         std::optional<double> cutout_size) -> std::expected<std::optional<std::string>, std::string> {
    auto note = camera::arm_camera_overlay(request, overlay_on, cutout_size, root,
                                            session.services.capture.list_sources);
    if (!note) return std::unexpected(std::move(note.error()));
    // An empty note becomes an empty optional, so callers see no note rather than an empty string.
    if (note->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*note));
  };
  // The close result is dropped; a stop goes on whether or not a bubble was ended.
  services.close_camera_overlay = [](std::uint64_t length_ms) {
    (void)kestro::capture::overlay::close_camera_overlay(length_ms);
  };
  services.index_recording = [](const fs::path& library, const std::string& take_path,
                                std::string_view scene) -> std::expected<IndexedTake, std::string> {
    auto entry = library::index_recording(library, fs::path(take_path), scene);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return IndexedTake{std::move(entry->path)};
  };
  services.check_take_media = [](const std::string& take_path) -> std::expected<void, std::string> {
    // A take counts as playable when its duration can be read; otherwise the answer is the
    // sentence naming the file.
    if (library::media_duration_ms(fs::path(take_path))) return {};
    return std::unexpected(library::unplayable_take_sentence(fs::path(take_path)));
  };
  return services;
}

}  // namespace kestrova::recording
