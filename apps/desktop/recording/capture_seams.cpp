#include "recording/capture_seams.hpp"

#include <chrono>

#include "app/startup.hpp"
#include "app/storage.hpp"
#include "camera/camera_bubble.hpp"
#include "kestro/capture/linux.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/catalog_dispatch.hpp"
#include "kestro/project/catalog_library.hpp"
#include "kestro/project/catalog_store.hpp"
#include "kestro/sys/file.hpp"
#include "recording/capture_engine.hpp"

namespace kestrova::shell {

namespace fs = std::filesystem;
namespace json = kestro::json;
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

std::expected<IndexedTake, std::string> index_take_in_catalog(const fs::path& library,
                                                              const std::string& take_path,
                                                              std::string_view scene) {
  if (auto made = kestro::sys::create_dirs(library, 0777); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0)
    return std::unexpected(std::string("second time provided was later than self"));
  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());

  // The take's row; a catalog that cannot be locked, read or saved does not stop the indexing.
  (void)kestro::project::note_recorded_take(library, take_path, scene, now_ms);
  if (auto catalog = kestro::project::load_catalog(library); catalog && !catalog->current_project.empty()) {
    (void)kestro::project::studio_dispatch(
        library, "assign",
        json::Value::object({{"path", take_path}, {"projectId", catalog->current_project}}));
  }
  return IndexedTake{take_path};
}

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
  // Saved faces come with the project code.
  seams.attach_saved_face = [](AppSession&, RecordRequest&) {};
  seams.index_recording = index_take_in_catalog;
  return seams;
}

CaptureSeams& capture_seams() {
  static CaptureSeams seams = default_capture_seams();
  return seams;
}

}  // namespace kestrova::shell
