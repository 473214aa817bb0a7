/*
 * Checks whether ffprobe can read a duration from a media file, and reduces ffmpeg error output to
 * one line of cause, using a fixed phrase when no cause is found.
 */
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::project {

bool media_reads_back(const std::filesystem::path& media) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(media, ec);  // never read as an option
  kestro::sys::ProcessSpec spec;
  spec.program = "ffprobe";
  // If absolute() failed, the path goes to ffprobe as it was given.
  spec.args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", (ec ? media : absolute).native()};
  auto ran = kestro::sys::run(spec, std::chrono::seconds(60));
  // A failed launch, a run past 60 seconds or a nonzero exit all count as unreadable.
  if (!ran || ran->timed_out || !ran->status.success()) return false;
  const std::string_view duration = kestro::json::trim(ran->out);
  return !duration.empty() && duration != "N/A";
}

}  // namespace kestro::project

namespace kestro::project {

std::string ffmpeg_line(std::string_view error_output) {
  std::string cause = kestro::sys::ffmpeg_cause(error_output);
  return cause.empty() ? std::string("ffmpeg failed") : cause;
}

}  // namespace kestro::project
