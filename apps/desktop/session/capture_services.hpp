#pragma once
// What the recording and capture commands call that tests hold in their hand: the capture engine a take runs
// on, the live camera bubble of a take, and the library's side of a stopped take.
//
// Each is one replaceable function of `CaptureServices`. The session holds one set
// (`session.services.capture`), made from `default_capture_services()` when the session is built; tests put
// stand-ins in place on their own session.
//
//   - `arm_camera_overlay` / `close_camera_overlay`: the live camera bubble of a take (the camera feature's
//     arming and the capture layer's bubble window).
//   - `index_recording`: the library entry of a stopped take: the library's indexing (its catalog row, the
//     open project and its take record).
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
#include "session/live_take.hpp"
#include "session/studio_services.hpp"
#include "sources/sources.hpp"

namespace kestrova::session {

// What the stop hands on of an indexed take: the path the library knows it by.
struct IndexedTake {
  std::string path;
  bool operator==(const IndexedTake&) const = default;
};

struct CaptureServices {
  // The engine the live take records on; the default plans the take's picture with the session's live camera
  // bubble.
  std::function<std::shared_ptr<TakeEngine>(AppSession&)> take_engine;

  // Prepares the take's live camera bubble and places its box in the request when `overlay_on`; with it off,
  // ends a live bubble. (session, request, overlay switch, root folder, cutout size) -> a note, or the error
  // that fails the capture request. The default looks the sources up through the session's source listing.
  std::function<std::expected<std::optional<std::string>, std::string>(
      AppSession&, kestro::protocol::RecordRequest&, bool overlay_on, const std::filesystem::path& root,
      std::optional<double> cutout_size)>
      arm_camera_overlay;
  // Ends the session's live camera bubble, given the take's length in milliseconds (0: the bubble's own
  // time).
  std::function<void(AppSession&, std::uint64_t length_ms)> close_camera_overlay;

  // Enters a stopped take into the library. (library folder, take path, scene name)
  std::function<std::expected<IndexedTake, std::string>(const std::filesystem::path&, const std::string&,
                                                        std::string_view)>
      index_recording;
};

// The program's entries.
CaptureServices default_capture_services();

}  // namespace kestrova::session
