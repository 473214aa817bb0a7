#pragma once
// The neighbours that the studio and preset commands call but whose code lives in other areas: the catalog's
// action entry, the live preview restart and the camera bubble with its shape looks.
//
// Each is one replaceable function of `StudioServices`, so that tests can watch what the commands hand over.
// The session holds one set (`session.services.studio`), made from `default_studio_services()` when the
// session is built: the catalog's own `studio_dispatch`, the preview's restart, the camera feature's files.
//
// Threads: the entries are read by the commands on the command thread. A test replaces an entry on its own
// session before it dispatches against it; replacing one while a command runs is a fault.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "session/camera_bubble.hpp"

namespace kestrova::session {

// The looks of a display's camera shapes: (shape name, look) in the order circle, rounded-square, square,
// cutout.
using ShapeBook = std::vector<std::pair<std::string, kestro::project::ShapeLook>>;

struct StudioServices {
  // The catalog's one entry for actions: (library folder, action, payload) -> the answer or its sentence.
  std::function<std::expected<kestro::json::Value, std::string>(const std::filesystem::path&,
                                                                std::string_view, const kestro::json::Value&)>
      studio_dispatch;

  // Stops the live preview and starts it again from the current studio state, saving `studio-live.json` on
  // the way; the error sentence of the step that failed.
  std::function<std::expected<void, std::string>(AppSession&)> restart_preview;

  // The display's saved camera bubble, or the default bubble of that display. Never fails. (root, display)
  std::function<CameraBubble(const std::filesystem::path&, std::uint32_t)> load_camera_bubble;
  // Stores the bubble as the entry of its display. (root, bubble)
  std::function<std::expected<void, std::string>(const std::filesystem::path&, const CameraBubble&)>
      save_camera_bubble;
  // The looks of the display's four camera shapes. Never fails. (root, display)
  std::function<ShapeBook(const std::filesystem::path&, std::uint32_t)> read_shape_book;
  // Checks the shape name, clamps the look and stores it for the display. (root, display, shape, look)
  std::function<std::expected<void, std::string>(const std::filesystem::path&, std::uint32_t,
                                                 std::string_view, const kestro::project::ShapeLook&)>
      store_shape_look;
  // Moves a camera bubble that is live for the running take onto the display; answers whether it moved.
  std::function<bool(std::uint32_t)> retarget_live_display;
  // Ends a camera bubble that is live for the running take (its source is no longer a display).
  std::function<void()> close_live_bubble;
};

// The program's entries.
StudioServices default_studio_services();

}  // namespace kestrova::session
