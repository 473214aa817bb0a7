#pragma once

// Per-source ("ISO") sessions: every chosen source recorded to a file of its own in one session
// folder. This is the capture side: the plan of the folder and its files, the session's start time,
// stop flag and click watch, and on stop the session description "session.json". Linux records no
// such session: the start plans everything and then refuses with the unsupported error.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kestro/capture/clicks.hpp"
#include "kestro/json/record.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::capture {

using kestro::protocol::EngineError;

// One chosen source of a session.
struct IsoSource {
  std::string source_id;  // kind and number joined by "-": "display-1", "camera-0", "microphone-0"
  std::string kind;       // "display", "camera" or "microphone"
  std::string label;      // as the user interface sent it
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint32_t> camera_index;

  bool operator==(const IsoSource&) const = default;
};

// One planned file.
struct IsoTrack {
  std::string source_id;
  std::string label;
  std::string kind;
  std::string path;  // the full path of the planned file

  bool operator==(const IsoTrack&) const = default;

  static constexpr std::string_view json_name = "IsoTrack";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("source_id", &IsoTrack::source_id), required("label", &IsoTrack::label),
                      required("kind", &IsoTrack::kind), required("path", &IsoTrack::path)};
  }
};

// The content of "session.json".
struct SessionFile {
  std::uint64_t started_unix_ms = 0;
  std::vector<IsoTrack> tracks;

  bool operator==(const SessionFile&) const = default;

  static constexpr std::string_view json_name = "SessionFile";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("started_unix_ms", &SessionFile::started_unix_ms),
                      required("tracks", &SessionFile::tracks)};
  }
};

class IsoSession {
 public:
  // start_in with the exclude switch on.
  static std::expected<IsoSession, EngineError> start_excluding(const std::filesystem::path& folder,
                                                                const std::vector<IsoSource>& sources,
                                                                std::vector<std::string> exclude_apps,
                                                                std::uint32_t output_long_edge);
  // Plans the session (plan_in) and then, on Linux, refuses with the unsupported error
  // "ISO capture is implemented for macOS". The folder stays created.
  static std::expected<IsoSession, EngineError> start_in(const std::filesystem::path& folder,
                                                         const std::vector<IsoSource>& sources, bool exclude,
                                                         std::vector<std::string> exclude_apps,
                                                         std::uint32_t output_long_edge);
  // The plan alone: the folder created (with parents, 0777 before the umask; error: the system's
  // text), one track per source in order ("mp4" for display and camera, "m4a" for microphone; any
  // other kind: "unknown ISO source kind: {}"), the start time taken, no click watch.
  static std::expected<IsoSession, EngineError> plan_in(const std::filesystem::path& folder,
                                                        const std::vector<IsoSource>& sources, bool exclude,
                                                        std::vector<std::string> exclude_apps,
                                                        std::uint32_t output_long_edge);

  IsoSession(IsoSession&&) noexcept = default;
  IsoSession& operator=(IsoSession&& other) noexcept;
  IsoSession(const IsoSession&) = delete;
  IsoSession& operator=(const IsoSession&) = delete;
  // Sets the stop flag; the click watch, when there is one, is stopped and waited for.
  ~IsoSession();

  // Sets the stop flag, collects the click watch's clicks (none without a watch), writes
  // "session.json" in the folder (a failure is logged and otherwise ignored) and answers the tracks
  // and the clicks. Never fails.
  std::pair<std::vector<IsoTrack>, std::vector<ClickEvent>> stop() &&;

  const std::filesystem::path& folder() const { return folder_; }
  const std::vector<IsoTrack>& tracks() const { return tracks_; }
  std::uint64_t started_unix_ms() const { return started_unix_ms_; }
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

 private:
  IsoSession() = default;

  std::filesystem::path folder_;
  std::vector<IsoTrack> tracks_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::uint64_t started_unix_ms_ = 0;
  std::optional<ClickWatch> click_watch_;
  // Capture settings given to the start; nothing on Linux reads them.
  bool exclude_ = false;
  std::vector<std::string> exclude_apps_;
  std::uint32_t output_long_edge_ = 0;
};

namespace iso {

// Each ASCII letter, ASCII digit and "-" kept; every other character (whatever its encoded length)
// becomes one "_".
std::string sanitize(std::string_view text);

}  // namespace iso
}  // namespace kestro::capture
