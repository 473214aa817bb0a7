/*
 * Tests the three ways of building a transcript status: the unavailable default, a status from
 * cues, and a status from an optional transcriber name. Each test compares whole TranscriptStatus
 * values, so state, reason and cues must all match.
 */
#include "kestro/project/model/transcript.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestro::project {
namespace {

// Builds an expected unavailable status with no cues, so each case only states its reason.
TranscriptStatus unavailable(std::string reason) {
  return TranscriptStatus{.state = "unavailable", .reason = std::move(reason), .cues = {}};
}

TEST(TranscriptConstructors, TheDefaultStatusIsTheUnavailableTranscript) {
  EXPECT_EQ(unavailable_transcript(), unavailable("no local transcriber is installed"));
  // A value-initialised status must equal the unavailable transcript.
  EXPECT_EQ(TranscriptStatus{}, unavailable_transcript());
}

TEST(TranscriptConstructors, CuesMakeAReadyStatusAndNoCuesTheEmptyTranscriptReason) {
  const std::vector<TranscriptCue> cues{{.start_ms = 0, .end_ms = 900, .text = "Hello"},
                                        {.start_ms = 500, .end_ms = 500, .text = "there"}};
  // The cues overlap and one has zero length, yet they are expected back unchanged.
  EXPECT_EQ(transcript_from_cues(cues), (TranscriptStatus{.state = "ready", .reason = "", .cues = cues}));
  EXPECT_EQ(transcript_from_cues({}), unavailable("the transcriber did not return aligned words"));
}

TEST(TranscriptConstructors, TranscriberNameIsTrimmedAndABlankNameMeansNoTranscriber) {
  struct Case {
    std::optional<std::string> program;
    TranscriptStatus status;
  };
  const Case cases[] = {
      {"whisper", unavailable("whisper is installed but did not return aligned words")},
      {"  whisper \t", unavailable("whisper is installed but did not return aligned words")},
      {"\u3000/usr/bin/whisper-cli\u00a0",
       unavailable("/usr/bin/whisper-cli is installed but did not return aligned words")},
      {"", unavailable_transcript()},
      {" \n\u2003", unavailable_transcript()},
      {std::nullopt, unavailable_transcript()},
  };
  for (const Case& c : cases) {
    // Prints the program name, or "(none)", so a failure shows which case broke.
    EXPECT_EQ(transcript_from_transcriber(c.program), c.status) << c.program.value_or("(none)");
  }
}

}  // namespace
}  // namespace kestro::project
