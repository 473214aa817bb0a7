#pragma once
// The camera-and-screen mix of a recording whose screen, camera and microphones are separate tracks: one
// ffmpeg run lays the camera bubble over the screen along the bubble segments, renders the click zooms and
// the motion plan (dips, speed ramps), mixes the microphones and writes one new MP4.
//
// Threads: the caller's; the run blocks it until ffmpeg ends.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/model/click_event.hpp"
#include "kestro/project/motion/motion.hpp"

namespace kestrova::editor {

// The end of the motion range of a mix without a known length.
inline constexpr std::uint64_t OPEN_END_MS = (std::uint64_t{1} << 62) - 1;

struct MixVideo {
  std::string graph;
  std::string label;  // the last output: "[vout]", "[vdip]" or "[vmix]"
};

// The screen's motion chain, the bubble graph over it, then the dips and the speed ramps of [0, end_ms).
// Error: the bubble graph's.
std::expected<MixVideo, std::string> mix_video_filter(const std::vector<kestro::project::BubbleSegment>& segments,
                                                      std::uint32_t width, std::uint32_t height,
                                                      const std::vector<kestro::project::ClickEvent>& events,
                                                      double fps, const kestro::project::MotionSpec& spec,
                                                      std::uint64_t end_ms);

// Extends the graph with the microphone mix and the motion audio as the microphone count asks, and answers
// the label to map as the output's sound. The motion audio reads the screen's sound only when `screen_sound`.
std::string attach_mix_audio(std::string& graph, std::size_t microphones, bool screen_sound,
                             const std::optional<std::string>& motion_audio);

// Renders the mix into `output` (its folder made when missing). Errors, word for word: "the screen and camera
// tracks are not on disk", "the microphone track is not on disk", the output guard's sentence, the system's
// text for the output folder, the size probe's, the bubble graph's, "could not write the filter graph: {}",
// "ffmpeg did not start: {}", ffmpeg's last error line, "the mix did not write a new file".
std::expected<void, std::string> render_bubble_mix(const std::filesystem::path& screen,
                                                   const std::filesystem::path& camera,
                                                   const std::vector<std::filesystem::path>& microphones,
                                                   const std::vector<kestro::project::BubbleSegment>& segments,
                                                   const std::vector<kestro::project::ClickEvent>& events,
                                                   const kestro::project::MotionSpec& spec,
                                                   std::uint64_t duration_ms, const std::filesystem::path& output);

}  // namespace kestrova::editor
