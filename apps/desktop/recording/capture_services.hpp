#pragma once
// The neighbours that the recording, capture and source commands call but whose code lives in other areas, or
// that tests need to hold in their hand: the capture engine a take runs on, the capture layer's source
// listing, the camera bubble of a take (arming, closing, the saved bubble and its cutout look, stamping it
// into a request), the open project's saved face, and the indexing of a finished take in the library.
//
// Each is one replaceable function of `CaptureServices`. The session holds one set
// (`session.services.capture`), made from `default_capture_services()` when the session is built; tests put
// stand-ins in place on their own session.
//
//   - `arm_camera_overlay` / `close_camera_overlay`: the live camera bubble of a take. Without the bubble
//   driver
//     no bubble is ever live: arming adds nothing to the request, closing has nothing to end.
//   - `index_recording`: the library entry of a stopped take: the library's indexing (its catalog row, the
//     open project and its take record).
//   - `check_take_media`: whether a stopped take's file can be played before it is indexed.
//
// Threads: the entries are read by the commands on the command thread and by the record shortcut's thread.
// A test replaces an entry on its own session before it dispatches against it; replacing one while a command
// runs is a fault.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "kestro/protocol/protocol.hpp"
#include "recording/live_take.hpp"
#include "recording/sources.hpp"
#include "studio/studio_services.hpp"

namespace kestrova::recording {

// What the stop hands on of an indexed take: the path the library knows it by.
struct IndexedTake {
  std::string path;
  bool operator==(const IndexedTake&) const = default;
};

// The saved camera bubble of the source a take shows, with that source's screen facts (label, size, display).
struct SavedTakeBubble {
  ScreenFacts facts;
  camera::CameraBubble bubble;
};

struct CaptureServices {
  // The engine the live-take worker records on.
  std::function<std::shared_ptr<TakeEngine>()> take_engine;
  // How the start looks for the first frame (every 20 ms, at most 20 s).
  StartWait start_wait;

  // The capture layer's source listing (the one display of the host, on Linux).
  SourceLister list_sources;

  // Prepares the take's live camera bubble and places its box in the request when `overlay_on`; with it off,
  // ends a live bubble. (session, request, overlay switch, root folder, cutout size) -> a note, or the error
  // that fails the capture request. The default looks the sources up through the session's `list_sources`.
  std::function<std::expected<std::optional<std::string>, std::string>(
      AppSession&, kestro::protocol::RecordRequest&, bool overlay_on, const std::filesystem::path& root,
      std::optional<double> cutout_size)>
      arm_camera_overlay;
  // Ends the take's live camera bubble, given the take's length in milliseconds (0: the bubble's own time).
  std::function<void(std::uint64_t length_ms)> close_camera_overlay;
  // The saved bubble for a display and window choice (and the open project's camera region, when a project
  // folder is given). The default reads the sources and the saved bubble through the session's services.
  std::function<SavedTakeBubble(AppSession&, std::optional<std::uint32_t> display,
                                std::optional<std::uint32_t> window,
                                const std::optional<std::filesystem::path>& project)>
      saved_camera_bubble;
  // The scale of the display's saved cutout look. (root, display)
  std::function<double(const std::filesystem::path&, std::uint32_t)> saved_cutout_scale;
  // Turns the saved bubble into the camera region of a picture-in-picture request that has none; answers the
  // cutout size of a "cutout" bubble. (request, bubble, screen width, screen height, cutout scale)
  std::function<std::optional<double>(kestro::protocol::RecordRequest&, const camera::CameraBubble&, std::uint32_t,
                                      std::uint32_t, double)>
      stamp_saved_bubble;
  // Puts the open project's saved face into the request; leaves it as it is without one.
  std::function<void(AppSession&, kestro::protocol::RecordRequest&)> attach_saved_face;

  // Enters a stopped take into the library. (library folder, take path, scene name)
  std::function<std::expected<IndexedTake, std::string>(const std::filesystem::path&, const std::string&,
                                                        std::string_view)>
      index_recording;
  // Whether a stopped take's file can be played (its length can be read): nothing, or the capture-failed
  // sentence that names the file, which is kept as it is.
  std::function<std::expected<void, std::string>(const std::string& take_path)> check_take_media;
};

// The program's entries.
CaptureServices default_capture_services();

}  // namespace kestrova::recording
