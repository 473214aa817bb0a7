#pragma once
// The neighbours of the project recording that live in other areas or that tests hold in their hand. The
// session holds one set (`session.services.iso`), made from `default_iso_services()` when the
// session is built; a test replaces an entry on its own session.
//
// Threads: the command thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/capture/iso.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestrova::session {

// What opening the session's live camera bubble is given.
struct IsoOverlayOpening {
  std::filesystem::path bubble_file;  // camera_bubble_path(home)
  std::filesystem::path take;         // "{session folder}/session.mp4"
  std::optional<std::uint32_t> display;
  kestro::project::BubbleSegment bubble;  // shape, x, y, size, mirror, border, hidden of the saved bubble
  std::string cutout_quality;
};

struct IsoServices {
  // The engine's iso start (on Linux: the plan, then the unsupported refusal).
  std::function<std::expected<kestro::capture::IsoSession, kestro::protocol::EngineError>(
      const std::filesystem::path& folder, const std::vector<kestro::capture::IsoSource>&,
      std::vector<std::string> exclude_apps, std::uint32_t output_long_edge)>
      start_iso;
  // Opens the live camera bubble for the session; its note or its refusal (both ignored by the start).
  std::function<std::string(const IsoOverlayOpening&)> open_camera_overlay;
  // Ends the live camera bubble with the session's length (0: the bubble's own time; callers drop the
  // segments); its segments, also written beside the bubble's take.
  std::function<std::vector<kestro::project::BubbleSegment>(AppSession&, std::uint64_t length_ms)>
      close_camera_overlay;
  // The preview's stop before a start (its restart is the studio services' restart_preview).
  std::function<void(AppSession&)> stop_preview;
};

// The program's entries: the engine's start, the live camera bubble, the preview's stop.
IsoServices default_iso_services();

}  // namespace kestrova::session
