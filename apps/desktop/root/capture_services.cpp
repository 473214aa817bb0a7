/*
 * Builds the capture callbacks a session starts with: a factory for the take engine, arming and
 * closing the camera overlay, and indexing a finished take into the library. Each lambda adapts a
 * lower-level call to the shape CaptureServices expects, passing errors on as unexpected strings.
 * The fields can be replaced one by one after this returns, as the crash program does for
 * take_engine.
 */
#include "session/capture_services.hpp"

#include "app/storage.hpp"
#include "camera/live_bubble.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "library/take_records.hpp"
#include "recording/capture_engine.hpp"
#include "session/camera_bubble.hpp"
#include "session/session.hpp"

namespace kestrova::session {

namespace fs = std::filesystem;
using kestro::protocol::RecordRequest;

CaptureServices default_capture_services() {
  CaptureServices services;
  // Each call asks recording::capture_engine() again, so the engine is fetched when a take starts
  // rather than when the services are built.
  services.take_engine = [] { return recording::capture_engine(); };
  services.arm_camera_overlay =
      [](AppSession& session, RecordRequest& request, bool overlay_on, const fs::path& root,
         std::optional<double> cutout_size) -> std::expected<std::optional<std::string>, std::string> {
    auto note = camera::arm_camera_overlay(request, overlay_on, cutout_size, root,
                                           session.services.sources.list_sources);
    if (!note) return std::unexpected(std::move(note.error()));
    // An empty note counts as no note: callers get nullopt, not an empty string, so a present note
    // always has text.
    if (note->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*note));
  };
  // The result of closing is discarded, so closing the overlay never fails the caller.
  services.close_camera_overlay = [](std::uint64_t length_ms) {
    (void)kestro::capture::overlay::close_camera_overlay(length_ms);
  };
  services.index_recording = [](const fs::path& library, const std::string& take_path,
                                std::string_view scene) -> std::expected<IndexedTake, std::string> {
    auto entry = library::index_recording(library, fs::path(take_path), scene);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Only the indexed path is carried into IndexedTake; the entry's other fields are dropped
    // here.
    return IndexedTake{std::move(entry->path)};
  };
  return services;
}

}  // namespace kestrova::session
