#pragma once
// The take review: a take's length, its kept clips and its transcript, kept in its timeline side file
// ("{stem}.timeline.json"), and the clip list the review screen saves.
//
// Threads: the command thread. Each read-change-write of the side file holds the take's editor lock
// (kestro::project::take_gate) from its read to its write, never across a transcriber run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "editor/take_export.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/project/model/transcript.hpp"

namespace kestrova::editor {

// What "review_take" answers.
struct QuickReviewDto {
  std::uint64_t duration_ms = 0;
  std::uint64_t trim_start_ms = 0;
  std::uint64_t trim_end_ms = 0;
  std::vector<kestro::project::TimelineClip> clips;
  kestro::project::TranscriptStatus transcript;

  bool operator==(const QuickReviewDto&) const = default;

  static constexpr std::string_view json_name = "QuickReviewDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("duration_ms", &QuickReviewDto::duration_ms),
                      required("trim_start_ms", &QuickReviewDto::trim_start_ms),
                      required("trim_end_ms", &QuickReviewDto::trim_end_ms),
                      required("clips", &QuickReviewDto::clips), required("transcript", &QuickReviewDto::transcript)};
  }
};

// Takes longer than this are not transcribed by the review.
inline constexpr std::uint64_t REVIEW_TRANSCRIBE_LIMIT_MS = 120'000;
inline constexpr std::string_view DEFERRED_REASON =
    "This take is longer than a couple of minutes. Onboard transcription stays available when you ask for it. "
    "Cloud transcription is offered when you export.";

kestro::project::TranscriptStatus deferred_transcript();

// The take's timeline side file, or none when it is missing, unreadable or not a timeline.
std::optional<kestro::project::Timeline> load_sidecar(const std::filesystem::path& take);
// Writes the side file whole (pretty, two-space indent) through an atomic replace; the take's folder must exist.
// Errors: the writer's message, or the system's text of the failed write.
std::expected<void, std::string> write_sidecar(const std::filesystem::path& take,
                                               const kestro::project::Timeline& timeline);
// The timeline clip edits start from: the side file's (with the given length) when it has a track; else the
// quick timeline with the side file's transcript and click events; else the quick timeline with the
// unavailable transcript.
kestro::project::Timeline timeline_for_edit(const std::filesystem::path& take, std::uint64_t duration_ms);

// True when the path names an existing regular file (links followed).
bool is_take_file(const std::filesystem::path& take);

// "review_take": measures the take, chooses its transcript (a stored "ready" or "deferred" one, else a local
// run for takes up to 120000 ms, else the deferred one), rewrites the side file from the quick timeline with
// the old clips that still fit and the old click events, and leaves an "edit" recovery offer in the catalog.
// A take whose length cannot be read is refused with the failed capture's sentence when its stop was answered
// as failed (the catalog still offers its recording for recovery), else with "could not read this take's
// duration. ...".
std::expected<QuickReviewDto, std::string> review_take(std::string_view path);

// "save_take_clips": stores the clips as the take's edit, then closes the catalog's recovery offers of the path.
std::expected<void, std::string> save_take_clips(std::string_view path, const std::vector<ClipArg>& clips);

}  // namespace kestrova::editor
