#pragma once
// The camera bubble as the UI and a take see it while it may be live:
//   - read_camera_bubble: the bubble to show, preferring this process's live bubble, then the live file of
//     another running instance, over the saved one;
//   - update_camera_bubble: a partial change, kept in step with the shape book and handed to the live bubble
//     after it is saved;
//   - toggle_camera_bubble_hidden: the bubble-hide shortcut;
//   - stamp_saved_bubble and arm_camera_overlay: the saved bubble put into a take's capture request, and the
//     live bubble opened for the take.
// Every function takes the home root (kestro::sys::settings_home()); nothing is cached.
//
// Threads: any (the command thread, the shortcut thread, the take's start).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kestro/protocol/protocol.hpp"
#include "session/camera_bubble.hpp"
#include "sources/sources.hpp"

namespace kestrova::camera {

// A partial change of a display's bubble; an absent field stays as stored.
struct CameraBubblePatch {
  std::uint32_t display_id = 0;  // 0 means display 1
  std::optional<std::string> shape;
  std::optional<double> x, y, size;
  std::optional<bool> mirror, border, hidden;
  std::optional<std::string> cutout_quality;
};

// The bubble the UI shows for a display (0 counts as 1) and the live bubble's toolbar flag. Never fails.
std::pair<session::CameraBubble, bool> read_camera_bubble(const std::filesystem::path& root,
                                                          std::uint32_t display);

// Applies the patch to the saved bubble (the old and the new shape's looks kept in the shape book) and hands
// it to the live bubble of that display. Errors: "unknown camera shape {}", "unknown cutout quality {}",
// "camera position must be a finite number", "camera size must be a finite number", the files' texts.
std::expected<session::CameraBubble, std::string> update_camera_bubble(const std::filesystem::path& root,
                                                                       const CameraBubblePatch& patch);

// Flips the live bubble's hidden flag, or the saved one of display 1 when nothing is live.
std::expected<session::CameraBubble, std::string> toggle_camera_bubble_hidden(
    const std::filesystem::path& root);

// Whether a process runs: signal 0 can be sent to it. Ids outside 1..2147483647 never run.
bool process_runs(std::uint64_t pid);

// Puts the saved bubble's box into a "screen_and_camera" picture-in-picture request without regions; answers
// the cutout size used for a "cutout" bubble with a finite size.
std::optional<double> stamp_saved_bubble(kestro::protocol::RecordRequest& request,
                                         const session::CameraBubble& bubble, std::uint32_t screen_width,
                                         std::uint32_t screen_height, double cutout_scale);

// Opens the take's live bubble (placing its box when the request has none yet), or closes any live bubble
// when the take has none to follow. Answers the opening's note ("" when nothing was opened). `list_sources`
// gives the screen size when the request has no capture area.
std::expected<std::string, std::string> arm_camera_overlay(kestro::protocol::RecordRequest& request,
                                                           bool on_screen, std::optional<double> cutout_size,
                                                           const std::filesystem::path& root,
                                                           const sources::SourceLister& list_sources);

}  // namespace kestrova::camera
