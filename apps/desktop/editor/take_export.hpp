#pragma once
// Exporting a take's kept clips into "{stem}-export.mp4" beside it, and the clip as the front end sends it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/project/model/timeline.hpp"

namespace kestrova::editor {

// One clip as the front end sends it: {"id", "startMs" or "start_ms", "endMs" or "end_ms"} (both forms of one
// time at once are a duplicate), or [id, start, end]. The times are whole numbers of zero or more.
struct ClipArg {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  bool operator==(const ClipArg&) const = default;

  kestro::project::TimelineClip clip() const { return {id, start_ms, end_ms}; }

  static constexpr std::string_view json_name = "ClipArg";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &ClipArg::id), aliased(required("start_ms", &ClipArg::start_ms), "startMs"),
                      aliased(required("end_ms", &ClipArg::end_ms), "endMs")};
  }
};

std::vector<kestro::project::TimelineClip> timeline_clips(const std::vector<ClipArg>& clips);

// "{stem}-export.mp4" beside the take ("take-export.mp4" for a stem that is missing or not UTF-8).
std::filesystem::path export_path(const std::filesystem::path& take);

// Renders the clips of the take with the click events of its timeline side file (none without one) into
// `output`; the renderer's outcome.
std::expected<void, std::string> export_sequence(const std::filesystem::path& take,
                                                 const std::vector<kestro::project::TimelineClip>& clips,
                                                 const std::filesystem::path& output);

// "export_take": checks the clips against the take's length, renders them into "{stem}-export.mp4" and stores
// them as the take's clip list (a failure to store is silent). Answers the export's path.
std::expected<std::string, std::string> export_take(std::string_view path,
                                                    const std::vector<ClipArg>& clips);

// "export_editor": renders the clips of the take's editor document, refusing a hidden video track and editor
// changes the render would lose. Answers the export's path; the side file is not written.
std::expected<std::string, std::string> export_editor(std::string_view path);

}  // namespace kestrova::editor

