#pragma once
// The studio program (layout, cameras and placed rectangles of the picture that is previewed and recorded)
// and the layout of the open project.
//
// Threads: the command thread. `set_program` holds the studio state's lock while it changes the state and
// remembers a new first camera, and takes the iso session's lock only after releasing it; the preview
// restart runs with no lock held, since it takes the locks it needs itself. The project commands hold the
// open-project lock only to copy the folder; the read-change-write of "project.json" is not locked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/model/placed_region.hpp"

namespace kestrova::timeline {

// The layout and rectangles stored with the open project, in the order screen, first camera, second camera.
struct OpenProjectLayout {
  std::string layout;
  std::vector<kestro::project::PlacedRegion> regions;

  bool operator==(const OpenProjectLayout&) const = default;

  static constexpr std::string_view json_name = "OpenProjectLayout";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("layout", &OpenProjectLayout::layout),
                      required("regions", &OpenProjectLayout::regions)};
  }
};

// Puts the given parts of the program into the studio state (an absent part stays as it is): the layout text
// as sent once the layout names are checked ("unknown layout: {}", nothing changed), the scene "screen"
// turned to "screen_and_camera" for a camera layout with a camera, the second camera (negative clears it),
// the first camera (negative keeps it; a change is remembered in "settings.json", a failure of that ignored)
// and the rectangles. Then restarts the preview, unless a iso session is held: its error sentence, the
// state changes kept.
std::expected<void, std::string> set_program(
    AppSession& session, std::optional<std::string> layout, std::optional<std::int32_t> camera_b_index,
    std::optional<std::int32_t> camera_index,
    std::optional<std::vector<kestro::project::PlacedRegion>> regions);

// Records a layout switch in the open project: its layout becomes the text as sent and one entry joins its
// layout changes, timed from the project's start (0 when the start lies ahead). "unknown layout: {}" comes
// before anything is read; "no project session is open"; a project file error as its text.
std::expected<void, std::string> set_session_layout(AppSession& session, std::string_view layout);

// The open project's layout and rectangles; none without an open project; a project file error as its text.
std::expected<std::optional<OpenProjectLayout>, std::string> open_project_layout(AppSession& session);

}  // namespace kestrova::timeline
