/*
 * Makes media from the open project's separated tracks: the frame size of the first track, a JPEG
 * poster for one bubble segment, and the exported bubble mix. Each command opens the timeline and
 * requires separated_tracks before it touches any file. Posters go into a "posters" subfolder,
 * named by file_safe_id and the segment's start. The mix is rendered from both tracks, the
 * microphone tracks, the segments and a motion plan into "bubble-mix.mp4" in the project folder,
 * then marked as rendered.
 */
#include "timeline/project_media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "editor/bubble_mix.hpp"
#include "editor/clip_render.hpp"
#include "editor/ffmpeg_run.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "studio/studio_errors.hpp"
#include "timeline/project_timeline.hpp"
#include "timeline/project_tracks.hpp"

namespace kestrova::timeline {

namespace fs = std::filesystem;
using kestro::json::Value;

namespace {

constexpr std::string_view MIX_FILE = "bubble-mix.mp4";

// The byte is compared against fixed ASCII ranges, so the result does not depend on the locale the
// way isalnum would.
bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Example: "cam 1" becomes "cam-1", and a two-byte character such as "é" becomes one '-' because
// its second byte is skipped; the result is never longer than the id.
std::string file_safe_id(std::string_view id) {
  std::string safe;
  safe.reserve(id.size());
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte of the character already written
    safe.push_back(ascii_alnum(c) ? ch : '-');
  }
  return safe;
}

std::expected<Value, std::string> studio_screen_frame(AppSession& session) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  auto tracks = separated_tracks(open->timeline.tracks);
  if (!tracks) return std::unexpected(tracks.error());
  auto frame = editor::media_frame(tracks->first->path);
  if (!frame) return std::unexpected(frame.error());
  kestro::json::Object reply;
  // The pair from media_frame is read as width first and height second.
  reply.emplace("height", Value(static_cast<std::uint64_t>(frame->second)));
  reply.emplace("width", Value(static_cast<std::uint64_t>(frame->first)));
  return Value(std::move(reply));
}

std::expected<std::string, std::string> studio_span_poster(AppSession& session, std::string_view id) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  const auto& bubbles = open->timeline.bubbles;
  // The segment is looked up before the tracks are checked, so an unknown id is refused even on a
  // timeline without separate tracks.
  const auto segment = std::ranges::find_if(bubbles, [&](const auto& b) { return b.id == id; });
  if (segment == bubbles.end()) return std::unexpected(kestro::project::unknown_bubble_segment(id));
  auto tracks = separated_tracks(open->timeline.tracks);
  if (!tracks) return std::unexpected(tracks.error());

  const fs::path folder = open->folder / "posters";
  // The start time is part of the name, so a moved segment gets a new poster file; for example, id
  // "cam 1" starting at 1500 ms gives "cam-1-1500.jpg".
  const fs::path poster = folder / fmt::format("{}-{}.jpg", file_safe_id(segment->id), segment->start_ms);
  if (auto made = kestro::sys::create_dirs(folder); !made)
    return std::unexpected(kestro::sys::error_text(made.error()));

  // ffmpeg writes to the pending output's path, and finish_output is reached only once that file
  // is known to hold a picture.
  auto pending = editor::start_output(poster);
  if (!pending) return std::unexpected(pending.error());
  kestro::sys::ProcessSpec grab;
  grab.program = kestro::sys::ffmpeg_bin().native();
  // "-ss" is placed before "-i", so the seek applies to the input; 1500 ms is passed as "1.500"
  // and a single frame is written at JPEG quality 3.
  grab.args = {"-y",
               "-hide_banner",
               "-loglevel",
               "error",
               "-ss",
               fmt::format("{:.3f}", static_cast<double>(segment->start_ms) / 1000.0),
               "-i",
               editor::child_path(tracks->first->path),
               "-frames:v",
               "1",
               "-q:v",
               "3",
               editor::child_path(pending->path())};
  auto child = kestro::sys::Child::spawn(grab);
  if (!child)
    return studio::studio_refusal(studio::StudioError::FfmpegDidNotStart,
                                  kestro::sys::error_text(child.error()));
  // The exit status and the pending file's size are only looked at after ffmpeg has exited.
  const kestro::sys::ExitStatus status = child->wait();
  // A run that wrote no picture (a seek past the end) fails as ffmpeg says, or with "ffmpeg failed".
  if (!status.success() || pending->size().value_or(0) == 0) {
    return std::unexpected(editor::ffmpeg_line(child->take_err()));
  }
  if (auto done = editor::finish_output(*pending); !done) return std::unexpected(done.error());
  // The finished poster is read back from its final path and answered as base64 text.
  auto bytes = kestro::sys::read_file(poster);
  if (!bytes) return std::unexpected(kestro::sys::error_text(bytes.error()));
  return kestro::net::base64_encode(*bytes);
}

std::expected<std::string, std::string> studio_export_mix(AppSession& session) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  const kestro::project::Timeline& timeline = open->timeline;
  auto tracks = separated_tracks(timeline.tracks);
  if (!tracks) return std::unexpected(tracks.error());
  // A timeline with no segments is refused before any rendering starts.
  if (timeline.bubbles.empty()) return studio::studio_refusal(studio::StudioError::NoBubbleSegment);

  const fs::path output = open->folder / MIX_FILE;
  std::vector<fs::path> microphones;
  // Every track of kind "microphone" is passed in timeline order; with none, the list stays empty.
  for (const auto& track : timeline.tracks) {
    if (track.kind == "microphone") microphones.emplace_back(track.path);
  }
  // The plan built from the folder and events is passed through project_events before rendering.
  kestro::project::MotionSpec plan = studio_motion_plan(open->folder, timeline.events);
  kestro::project::project_events(plan, timeline.events);
  if (auto mixed =
          editor::render_bubble_mix(tracks->first->path, tracks->second->path, microphones, timeline.bubbles,
                                    timeline.events, plan, timeline.duration_ms, output);
      !mixed) {
    return std::unexpected(mixed.error());
  }
  // The output is marked only after a successful render, and the answer is its path as text.
  if (auto marked = kestro::project::mark_rendered_output(output); !marked)
    return std::unexpected(marked.error());
  return output.string();
}

}  // namespace kestrova::timeline
