/*
 * Maps each IsoError kind to the exact sentence its commands answer, with one switch case per
 * enumerator; iso_refusal in the header wraps this sentence in std::unexpected for callers that
 * return std::expected.
 */
#include "iso/iso_errors.hpp"

namespace kestrova::iso {

std::string iso_error(IsoError kind) {
  switch (kind) {
    case IsoError::NoCategory:
      return "choose a category before recording a project";
    case IsoError::NoSources:
      return "choose at least one source";
    case IsoError::LiveStreamRuns:
      return "Stop the live stream before recording a project.";
    case IsoError::QuickCaptureRuns:
      return "Stop Quick capture before recording a project.";
    case IsoError::AlreadyRunning:
      return "A project recording is already running.";
    case IsoError::ClockBeforeEpoch:
      return "system time is before the Unix epoch";
    case IsoError::NothingRecording:
      return "no session is recording";
    case IsoError::FolderMissing:
      return "session directory is missing";
    case IsoError::NoOpenProject:
      return "no project session is open";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer, and then
  // answers an empty sentence.
  return {};
}

}  // namespace kestrova::iso
