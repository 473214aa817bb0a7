/*
 * Builds the transcript statuses a timeline stores: the default unavailable one, a ready one from
 * cues, and an unavailable one that names a transcriber that returned nothing usable. Each result
 * sets all three fields.
 */
#include "kestro/project/model/transcript.hpp"

#include <fmt/format.h>

#include <utility>

#include "kestro/json/text.hpp"

namespace kestro::project {

TranscriptStatus unavailable_transcript() {
  // Every member is given, so no default member initializer (which calls back here) runs.
  return TranscriptStatus{
      .state = std::string{TRANSCRIPT_UNAVAILABLE}, .reason = "no local transcriber is installed", .cues = {}};
}

TranscriptStatus transcript_from_cues(std::vector<TranscriptCue> cues) {
  // This function never marks an empty list ready, so a ready status it returns has cues to show.
  if (cues.empty()) {
    return TranscriptStatus{.state = std::string{TRANSCRIPT_UNAVAILABLE},
                            .reason = "the transcriber did not return aligned words",
                            .cues = {}};
  }
  return TranscriptStatus{.state = std::string{TRANSCRIPT_READY}, .reason = "", .cues = std::move(cues)};
}

TranscriptStatus transcript_from_transcriber(const std::optional<std::string>& program) {
  if (program) {
    // A name made only of white space counts as no program and falls through to the default
    // reason.
    const std::string_view name = kestro::json::trim(*program);
    if (!name.empty()) {
      return TranscriptStatus{.state = std::string{TRANSCRIPT_UNAVAILABLE},
                              .reason = fmt::format("{} is installed but did not return aligned words", name),
                              .cues = {}};
    }
  }
  return unavailable_transcript();
}

}  // namespace kestro::project
