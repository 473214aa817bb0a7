#pragma once
// Cutting the kept clips out of a take and joining them into one file: each clip is re-encoded (libx264
// "veryfast", yuv420p, aac, "+faststart") with the take's click zooms and motion rendered into it, and the
// parts are joined by stream copy. Also the small probes the export code shares.
//
// Threads: the caller's; every run blocks it. Temporary files (filter scripts, the join folder
// "kestro-concat-{pid}-{ns}" with mode 0700) are private to this process and removed at the end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/project/model/click_event.hpp"
#include "kestro/project/model/timeline.hpp"

namespace kestrova::editor {

// Encodes [start_ms, end_ms) of the take into `output`, with a simple video filter chain and an audio graph
// reading "[0:a]" and ending in "[aout]" (dropped for a take without sound). Errors: "could not write the
// filter graph: {}", "ffmpeg did not start: {}", the last line of ffmpeg's error output.
std::expected<void, std::string> cut_range(const std::filesystem::path& take, std::uint64_t start_ms,
                                           std::uint64_t end_ms, const std::filesystem::path& output,
                                           const std::optional<std::string>& video_chain,
                                           const std::optional<std::string>& audio_graph);

// Exports the clips (in list order) of the take into `output`, with the zooms of `events` and the take's
// motion (take_spec), then gives the output its own empty motion side file. Errors: "the edit needs at least
// one clip", the shared side-file sentence, probe_size's, the cuts', the join's, the system's text for the join
// folder or list, the sealing's.
std::expected<void, std::string> render_clips(const std::filesystem::path& take,
                                              const std::vector<kestro::project::TimelineClip>& clips,
                                              const std::vector<kestro::project::ClickEvent>& events,
                                              const std::filesystem::path& output);

// The first video stream's frame rate; 30 when it cannot be read or lies outside 1..120.
double probe_rate(const std::filesystem::path& media);
// The first video stream's size, each rounded down to even. Errors: "ffprobe did not start: {}", the last
// line of ffprobe's error output, "could not read the video size" (either side below 2).
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const std::filesystem::path& media);
// probe_size under the name the project commands use.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> media_frame(const std::filesystem::path& media);
// Whether the file has an audio stream (ffprobe printed one); false when ffprobe fails.
bool input_has_audio(const std::filesystem::path& media);

// The parsing of the two probes' output, apart for their tests.
double parse_rate(std::string_view printed);
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view printed);

// One line of the join list for a part file: "file '{}'\n" with backslashes turned to slashes and each single
// quote written as '\''.
std::string concat_line(const std::filesystem::path& part);

}  // namespace kestrova::editor
