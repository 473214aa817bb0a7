/*
 * Maps each ProjectsError to the sentence given for it.
 */
#include "projects/projects_errors.hpp"

namespace kestrova::projects {

// Each enumerator has its own case, with no default.
std::string projects_error(ProjectsError kind) {
  switch (kind) {
    case ProjectsError::NoCategory:
      return "choose a category before recording a project";
    case ProjectsError::NoSources:
      return "choose at least one source";
    case ProjectsError::LiveStreamRuns:
      return "Stop the live stream before recording a project.";
    case ProjectsError::QuickCaptureRuns:
      return "Stop Quick capture before recording a project.";
    case ProjectsError::AlreadyRunning:
      return "A project recording is already running.";
    case ProjectsError::ClockBeforeEpoch:
      return "system time is before the Unix epoch";
    case ProjectsError::NothingRecording:
      return "no session is recording";
    case ProjectsError::FolderMissing:
      return "session directory is missing";
    case ProjectsError::NoOpenProject:
      return "no project session is open";
  }
  // Reached only for a value outside the listed enumerators, for example a cast integer; it
  // answers an empty string.
  return {};
}

}  // namespace kestrova::projects
