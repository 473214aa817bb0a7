#pragma once
// The studio's small shared rules: scenes and how a camera choice or a program change moves them, which
// display a take captures, and the record request of a quick take built from the studio picture and completed
// with the open project's plan from the catalog.
//
// Everything here is pure except switch_scene and select_camera (which change the state passed in, under the
// caller's lock) and the apply_/keep_ functions (which change the request passed in).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/protocol/protocol.hpp"
#include "session/session_state.hpp"

namespace kestrova::studio {

using kestro::protocol::CaptureScene;
using kestro::protocol::Named;
using kestro::protocol::RecordRequest;

// "screen", "camera" or "screen_and_camera", compared byte for byte; else "unknown scene: {}" and the state
// kept.
std::expected<void, std::string> switch_scene(session::SessionState& state, std::string_view scene);

// Stores the camera (none included); the scene "screen" becomes "screen_and_camera". Answers the scene.
Named<CaptureScene> select_camera(session::SessionState& state, std::optional<std::uint32_t> camera_index);

// "screen_and_camera" when the scene is "screen", the layout shows a camera after a program change and the
// program camera is present and not negative; otherwise the scene unchanged.
Named<CaptureScene> scene_after_program(Named<CaptureScene> scene, kestro::protocol::LayoutMode layout,
                                        std::optional<std::int32_t> program_camera);

// The program camera when present and not negative, else the current camera.
std::optional<std::uint32_t> camera_index_after_program(std::optional<std::uint32_t> current,
                                                        std::optional<std::int32_t> program_camera);

// What a quick take records when the user asks for a layout of its own.
struct QuickTakePlan {
  std::string layout;                         // the layout text to record
  std::optional<CaptureScene> implied_scene;  // the scene that layout implies, if any
  bool keep_regions = true;                   // whether the studio's regions still apply

  bool operator==(const QuickTakePlan&) const = default;
};

// A requested layout that is not blank wins (trimmed; "unknown layout: {}" when it is no layout); otherwise
// the studio's layout is kept as it is, never refused.
std::expected<QuickTakePlan, std::string> plan_quick_take(std::string_view studio_layout,
                                                          std::optional<std::string_view> requested_layout);

// The default request for a scene: "unknown scene: {}" for any other text; the layout falls back to "pip";
// system audio on, microphone off, H.264.
std::expected<RecordRequest, std::string> record_request_for_scene(const std::filesystem::path& output,
                                                                   std::string_view scene,
                                                                   std::string_view layout);

// The request of a quick take from the studio picture. Errors: "unknown layout: {}", "unknown scene: {}".
std::expected<RecordRequest, std::string> studio_picture_request(
    const std::filesystem::path& output, const session::StudioPicture& picture,
    std::optional<std::string_view> requested_layout);

// What the catalog contributes to a quick take: the open project's audio mix and camera roles, and the
// studio's display list. Whoever reads the catalog fills it in (an unreadable catalog gives the empty plan).
struct CatalogPlan {
  struct Project {
    // The mix's gains from 0 to 1 in the order microphone, system sound, camera, 0 for a muted source.
    double mic_gain = 1.0;
    double system_gain = 1.0;
    double camera_gain = 1.0;
    bool mic_mute = false;
    bool system_mute = false;
    bool camera_mute = false;
    std::optional<std::uint32_t> primary;    // the main camera
    std::vector<std::uint32_t> secondaries;  // the extra cameras, in order
  };
  std::optional<Project> project;              // the open project, when the catalog has one
  std::vector<std::uint32_t> studio_displays;  // the studio settings' `displays`

  bool operator==(const CatalogPlan&) const = default;
};

// A gain from 0 to 1 in thousandths: rounded half away from zero, clamped to 0..4294967295; NaN gives 0.
std::uint32_t gain_thousandths(double gain);

// Completes a request with the catalog's plan: the project's gains, mutes and camera roles, and, when
// `use_display_list` is on and the request names no displays, the studio display list.
void apply_catalog_plan(RecordRequest& request, const CatalogPlan& plan, bool use_display_list);

// apply_catalog_plan, then true exactly when the request has no regions, shows screen and camera, in "pip":
// the take then gets the saved camera bubble stamped in.
bool stage_after_catalog(RecordRequest& request, const CatalogPlan& plan, bool use_display_list);

// The ids without 0 and without repeats, in order of first appearance.
std::vector<std::uint32_t> eligible_display_ids(const std::vector<std::uint32_t>& ids);

// The display when present, not 0 and attached; else none.
std::optional<std::uint32_t> kept_display_id(std::optional<std::uint32_t> display,
                                             const std::vector<std::uint32_t>& attached);

// The display a studio choice stands for: with a window, the display or none; else the display, the fallback,
// or the first eligible id of the list.
std::optional<std::uint32_t> studio_display_id(std::optional<std::uint32_t> display,
                                               std::optional<std::uint32_t> window,
                                               std::optional<std::uint32_t> fallback,
                                               const std::vector<std::uint32_t>& display_list);

// Fills an empty `display_ids` with the list's eligible ids and puts the chosen display in front when
// missing.
void keep_studio_display(RecordRequest& request, const std::vector<std::uint32_t>& display_list);

// The display when a window is chosen or the list has no eligible id; else the display when it is eligible,
// or the first eligible id.
std::optional<std::uint32_t> keep_eligible_display(std::optional<std::uint32_t> display,
                                                   std::optional<std::uint32_t> window,
                                                   const std::vector<std::uint32_t>& display_list);

// The first attached of: the chosen display, the second choice, the studio list's eligible ids, the last
// choice; then none when nothing is attached, else the first attached id that is not 0.
std::optional<std::uint32_t> display_on_attached_screens(std::optional<std::uint32_t> chosen,
                                                         std::optional<std::uint32_t> second,
                                                         const std::vector<std::uint32_t>& studio_displays,
                                                         const std::vector<std::uint32_t>& attached,
                                                         std::optional<std::uint32_t> last);

}  // namespace kestrova::studio
