#include "recording/capture_seams.hpp"


#include "app/startup.hpp"
#include "app/storage.hpp"
#include "camera/camera_bubble.hpp"
#include "kestro/capture/linux.hpp"
#include "kestro/sys/file.hpp"
#include "library/take_records.hpp"
#include "projects/session_commands.hpp"
#include "recording/capture_engine.hpp"

namespace kestrova::shell {

namespace fs = std::filesystem;
using kestro::protocol::RecordRequest;

namespace {

std::optional<std::uint32_t> nonzero(std::optional<std::uint32_t> id) {
  if (id && *id != 0) return id;
  return std::nullopt;
}

// The saved bubble as far as this build keeps it: the bubble row of the chosen display, else of the shown
// screen's display, else of display 1. A project's camera region comes with the camera bubble code.
SavedTakeBubble saved_bubble_of_choice(std::optional<std::uint32_t> display,
                                       std::optional<std::uint32_t> window, const std::optional<fs::path>&) {
  SavedTakeBubble saved;
  saved.facts = desktop::cached_screen_facts("screen", display, window, false, capture_seams().list_sources);
  const std::uint32_t row = nonzero(display).value_or(nonzero(saved.facts.display_id).value_or(1));
  saved.bubble = studio_seams().load_camera_bubble(home_dir(), row);
  return saved;
}

}  // namespace

CaptureSeams default_capture_seams() {
  CaptureSeams seams;
  seams.take_engine = [] { return desktop::capture_engine(); };
  seams.start_wait = desktop::StartWait{};
  seams.list_sources = [] { return kestro::capture::list_sources_with(); };
  // No bubble driver in this build: nothing is ever live, so arming places nothing and closing ends nothing.
  seams.arm_camera_overlay = [](RecordRequest&, bool, const fs::path&, std::optional<double>)
      -> std::expected<std::optional<std::string>, std::string> { return std::optional<std::string>{}; };
  seams.close_camera_overlay = [](std::uint64_t) {};
  seams.saved_camera_bubble = saved_bubble_of_choice;
  seams.saved_cutout_scale = desktop::saved_cutout_scale;
  // Without the bubble code a picture-in-picture take keeps the capture planner's own camera corner.
  seams.stamp_saved_bubble = [](RecordRequest&, const CameraBubble&, std::uint32_t, std::uint32_t,
                                double) -> std::optional<double> { return std::nullopt; };
  seams.attach_saved_face = attach_saved_face;
  seams.index_recording = [](const fs::path& library, const std::string& take_path,
                             std::string_view scene) -> std::expected<IndexedTake, std::string> {
    auto entry = desktop::index_recording(library, fs::path(take_path), scene);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return IndexedTake{std::move(entry->path)};
  };
  return seams;
}

CaptureSeams& capture_seams() {
  static CaptureSeams seams = default_capture_seams();
  return seams;
}

}  // namespace kestrova::shell
