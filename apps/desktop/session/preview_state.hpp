#pragma once
// What the live preview keeps in the session between its commands. The session holds one; see
// app/lock_order.hpp for how its locks stand to the others.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestro/capture/sink_pacer.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/guarded.hpp"

namespace kestro::capture {
class LivePreview;  // the running live preview: its thread, frame slot and status; dropping it ends them
}  // namespace kestro::capture

namespace kestrova::session {

// A source chosen through the external preview control, waiting to be remembered in the preview source file.
struct PreviewChoice {
  kestro::protocol::SourceKind kind = kestro::protocol::SourceKind::Display;
  std::uint32_t id = 0;
  bool operator==(const PreviewChoice&) const = default;
};

// Crop anchors of `PreviewPresentation::crop`.
inline constexpr std::uint8_t CROP_CENTER = 0;
inline constexpr std::uint8_t CROP_TOP = 1;
inline constexpr std::uint8_t CROP_LEFT = 2;

inline constexpr std::uint32_t PREVIEW_EDGE_AT_START = 960;

// Whether anything shows the preview's picture. The page keeps it out of sight on another screen or while it is
// hidden, the window while it is minimised or hidden; a preview that nothing shows is not run, and `owed` marks
// one that was stopped or not started for that reason alone, to be started when the picture is shown again.
struct PreviewSight {
  bool page_away = false;
  bool window_away = false;
  bool owed = false;
  [[nodiscard]] bool hidden() const { return page_away || window_away; }
};

// The preview's following of its sight, off the thread that noted a change: one job of the blocking pool at a
// time stops or starts the preview as the sight stands when it looks, and looks again while changes came
// meanwhile, so that a burst of changes costs one stop and one start at most.
struct SightSettling {
  std::mutex mutex;
  std::condition_variable idle;  // told when a job ends with nothing left to look at
  bool due = false;              // a change was noted that no job has looked at yet
  bool running = false;          // a job is queued or runs
};

// The default sound sink's pace while the Studio is shown and its takes record the system sound
// (kestro::capture::SinkPacer): `asked` once the sound server was asked whether its sink needs pacing,
// `pacer` the pacing stream when it does. Both are dropped when the picture goes out of sight or the system
// sound is turned off, so the next time the sink is asked again.
struct SoundPace {
  bool asked = false;
  std::optional<kestro::capture::SinkPacer> pacer;
};

// How the studio shows the preview, as the front end last told it. The fields belong together (the still is
// composed from all of them at once), so the record is written and read whole.
struct PreviewPresentation {
  bool studio = false;   // shown in the studio view (its fit applies)
  bool fill = false;     // fit "fill"
  bool stretch = false;  // fit "stretch"
  std::uint8_t crop = CROP_CENTER;
  bool vertical = false;  // aspect 9:16 rather than 16:9
  bool set = false;       // the front end has told a presentation since the start
  bool operator==(const PreviewPresentation&) const = default;
};

// The camera label the external preview last reported, for the camera index it was listed for.
struct CameraLabelSeen {
  std::optional<std::optional<std::uint32_t>> key;  // engaged once a label was stored
  std::optional<std::string> label;
};

struct PreviewState {
  // `layout_seen`: the settings' layout revision when the saved picture had a non-blank layout, else none.
  explicit PreviewState(std::optional<std::uint64_t> layout_seen_value = std::nullopt)
      : layout_seen(layout_seen_value) {}

  // The running live preview, if any.
  kestro::sys::Guarded<std::shared_ptr<kestro::capture::LivePreview>> live;
  // Whether the picture is shown, and whether a preview is owed for when it is (taken alone, or under
  // `live`).
  kestro::sys::Guarded<PreviewSight> sight;
  // The jobs that make the preview follow `sight` (its mutex is never held with another lock).
  SightSettling settling;
  // A preview told to stop whose thread has not been waited for yet (`stop_preview_soon`); the next stop or
  // restart of the preview, or the session's end, waits for it.
  kestro::sys::Guarded<std::shared_ptr<kestro::capture::LivePreview>> ending;
  // A source choice of the external preview control waiting to be remembered; every preview restart clears
  // it.
  kestro::sys::Guarded<std::optional<PreviewChoice>> pending_named_preview;
  // A preview-start notice for the front end is pending; every preview restart clears it.
  kestro::sys::Guarded<bool> pending_start_toast{false};
  // The default layout revision the session has already applied or acknowledged.
  kestro::sys::Guarded<std::optional<std::uint64_t>> layout_seen;

  // The live preview's long edge in pixels at start.
  std::atomic<std::uint32_t> edge{PREVIEW_EDGE_AT_START};
  // The preview was asked for explicitly (on Wayland a screen preview starts only while set).
  std::atomic<bool> wanted{false};
  // The camera bubble is drawn into the preview.
  std::atomic<bool> bubble{false};
  // The preview's presentation, changed and read under its lock only, so a reader never sees half of one
  // change (nothing can fail inside the lock: it is read and written with lock_ignoring_poison).
  kestro::sys::Guarded<PreviewPresentation> presentation;
  // What `cached_camera_label` listed last.
  kestro::sys::Guarded<CameraLabelSeen> camera_label;
  // The default sound sink's pace (`pace_sound_sink`).
  kestro::sys::Guarded<SoundPace> sound_pace;

  // A copy of the presentation as one change left it.
  PreviewPresentation presentation_now() { return *presentation.lock_ignoring_poison(); }
};

}  // namespace kestrova::session
