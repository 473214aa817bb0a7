#pragma once

// What was said in a take or project, or why there is no transcript.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestro::project {

inline constexpr std::string_view TRANSCRIPT_READY = "ready";
inline constexpr std::string_view TRANSCRIPT_UNAVAILABLE = "unavailable";
inline constexpr std::string_view NO_TRANSCRIBER_REASON = "no local transcriber is installed";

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

// "ready" with the cues, or any other state with the reason shown to the user. A default-made status is the
// unavailable transcript: no local transcriber, no cues. All fields are required when read; the state word is
// kept as it reads.
struct TranscriptStatus {
  std::string state{TRANSCRIPT_UNAVAILABLE};
  std::string reason{NO_TRANSCRIBER_REASON};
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

}  // namespace kestro::project
