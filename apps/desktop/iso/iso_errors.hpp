#pragma once
// The project recording's refusals: each kind and its sentence, word for word as its commands answer it, in
// one place. The poisoned-lock sentence is kestro-sys's; the engine's and the writers' texts are passed
// through.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::iso {

enum class IsoError : std::uint8_t {
  NoCategory,        // "choose a category before recording a project"
  NoSources,         // "choose at least one source"
  LiveStreamRuns,    // "Stop the live stream before recording a project."
  QuickCaptureRuns,  // "Stop Quick capture before recording a project."
  AlreadyRunning,    // "A project recording is already running."
  ClockBeforeEpoch,  // "system time is before the Unix epoch"
  NothingRecording,  // "no session is recording"
  FolderMissing,     // "session directory is missing"
  NoOpenProject,     // "no project session is open"
};

// The sentence of a kind.
std::string iso_error(IsoError kind);

inline std::unexpected<std::string> iso_refusal(IsoError kind) {
  return std::unexpected(iso_error(kind));
}

}  // namespace kestrova::iso
