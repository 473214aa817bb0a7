#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::project {

bool media_reads_back(const std::filesystem::path& media) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(media, ec);  // never read as an option
  kestro::sys::ProcessSpec spec;
  spec.program = "ffprobe";
  spec.args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", (ec ? media : absolute).native()};
  auto ran = kestro::sys::run(spec, std::chrono::seconds(60));
  if (!ran || ran->timed_out || !ran->status.success()) return false;
  const std::string_view duration = kestro::json::trim(ran->out);
  return !duration.empty() && duration != "N/A";
}

}  // namespace kestro::project

namespace kestro::project {

std::string ffmpeg_line(std::string_view error_output) {
  const std::string text = kestro::json::from_utf8_lossy(error_output);
  std::string_view rest = text;
  while (!rest.empty()) {
    // The last line: everything after the last "\n" that is not the text's final character.
    std::string_view body = rest;
    if (body.ends_with('\n')) body.remove_suffix(1);
    const std::size_t start = body.rfind('\n');
    std::string_view line = start == std::string_view::npos ? body : body.substr(start + 1);
    rest = start == std::string_view::npos ? std::string_view{} : body.substr(0, start + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!kestro::json::trim(line).empty()) return std::string(line);
  }
  return "ffmpeg failed";
}

}  // namespace kestro::project
