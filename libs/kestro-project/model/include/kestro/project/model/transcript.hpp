#pragma once

// What was said in a take or project, or why there is no transcript.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestro::project {

inline constexpr std::string_view TRANSCRIPT_READY = "ready";
inline constexpr std::string_view TRANSCRIPT_UNAVAILABLE = "unavailable";

// One timed line. All fields are required when read.
struct TranscriptCue {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;  // trimmed by whoever makes the cue

  bool operator==(const TranscriptCue&) const = default;

  static constexpr std::string_view json_name = "TranscriptCue";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("start_ms", &TranscriptCue::start_ms),
                      required("end_ms", &TranscriptCue::end_ms), required("text", &TranscriptCue::text)};
  }
};

struct TranscriptStatus;

// {"unavailable", "no local transcriber is installed", no cues}: the value of every transcript nobody made yet,
// and the one place that value is written down (a default-made TranscriptStatus takes it from here).
TranscriptStatus unavailable_transcript();

// "ready" with the cues, or any other state with the reason shown to the user. A default-made status is
// unavailable_transcript(). All fields are required when read; the state word is kept as it reads.
struct TranscriptStatus {
  std::string state = unavailable_transcript().state;
  std::string reason = unavailable_transcript().reason;
  std::vector<TranscriptCue> cues;

  bool operator==(const TranscriptStatus&) const = default;

  static constexpr std::string_view json_name = "TranscriptStatus";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("state", &TranscriptStatus::state),
                      required("reason", &TranscriptStatus::reason),
                      required("cues", &TranscriptStatus::cues)};
  }
};

// {"ready", "", cues} for a non-empty list; for an empty one {"unavailable", "the transcriber did not return
// aligned words", no cues}.
TranscriptStatus transcript_from_cues(std::vector<TranscriptCue> cues);

// When `program` is a name (not blank), {"unavailable", "<trimmed name> is installed but did not return aligned
// words", no cues}; otherwise unavailable_transcript().
TranscriptStatus transcript_from_transcriber(const std::optional<std::string>& program);

}  // namespace kestro::project
