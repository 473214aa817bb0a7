#pragma once

// The live preview: before and between takes, the picture a take would record (the screen, or the
// camera for the camera scene) as a stream of JPEG images. One LivePreview is one running preview:
// a background thread chooses the pipeline for the scene and the display host, runs one child that
// writes JPEG images, and keeps the newest complete image with a count of the images received, a
// note for the user, the label of the screen the portal shared and a mark saying that no more
// images will come. The thread is a kestro::sys::LiveRun, stopped through its token. Callers poll the
// readers; nothing waits for an image, and no failure is answered to the starter: it becomes the note and the
// unavailable flag.
//
//   auto preview = std::make_unique<LivePreview>(start_live_preview_at(request, 960));
//   if (auto frame = preview->latest_jpeg_since(seen)) { seen = frame->first; show(frame->second); }
//   preview->stop();  // or drop it: the child is killed and reaped, the threads joined

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kestro/capture/frame_cutter.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/live_run.hpp"

namespace kestro::capture {

using kestro::protocol::EngineError;
using kestro::protocol::RecordRequest;

// What the Wayland preview needs of a granted screen share: the PipeWire node and the remote
// descriptor through which the node is read. `hold` keeps the grant (its portal session and the
// descriptor) alive; the preview releases it once its child has ended, which ends the session.
struct ScreenShare {
  std::string node;
  int pipewire_fd = -1;  // -1: the grant carries no remote (a node given by KESTROVA_PORTAL_NODE)
  std::shared_ptr<void> hold;
};

// Asks for a screen share: the show-cursor choice, the preview's stop token (a cancel ends a
// pending pick), and the moment the user's pick began when the preview shows "Waiting for screen
// pick". Blocks until the portal answers.
using ScreenShareOpener = std::function<std::expected<ScreenShare, EngineError>(
    bool show_cursor, const kestro::sys::CancelToken& stop,
    std::optional<std::chrono::steady_clock::time_point> pick_started)>;

// The XDG desktop portal's ScreenCast negotiation, as the Wayland preview uses it.
std::expected<ScreenShare, EngineError> portal_screen_share(
    bool show_cursor, const kestro::sys::CancelToken& stop,
    std::optional<std::chrono::steady_clock::time_point> pick_started);

struct PreviewOptions {
  ScreenShareOpener open_screen_share = portal_screen_share;
};

namespace detail {
struct PreviewShared;
}

class LivePreview {
 public:
  // Starts the preview thread for the request's scene and returns at once; never fails (a thread
  // the system refuses ends the preview with a note).
  static LivePreview start(RecordRequest request, PreviewOptions options = {});

  LivePreview(LivePreview&&) noexcept;
  LivePreview& operator=(LivePreview&&) noexcept;
  LivePreview(const LivePreview&) = delete;
  LivePreview& operator=(const LivePreview&) = delete;
  // As stop().
  ~LivePreview();

  // Cancels the stop token and waits for the preview thread, which reaps its child (the cancel kills it)
  // or leaves the portal negotiation at its next look at the token. Later calls do nothing.
  void stop();
  // Cancels the stop token and returns at once: the child is killed from this thread and the preview
  // thread ends by itself; stop() or the destructor waits for it.
  void request_stop();

  // The newest image and its generation when the generation is neither 0 nor `seen`; takes no lock
  // when nothing new arrived. The image may be newer than the generation, never older.
  std::optional<std::pair<std::uint64_t, JpegBytes>> latest_jpeg_since(std::uint64_t seen) const;
  // The newest image, none before the first.
  std::optional<JpegBytes> latest_jpeg() const;
  // As latest_jpeg_since, for a camera-scene preview only (none for a screen preview).
  std::optional<std::pair<std::uint64_t, JpegBytes>> latest_camera_jpeg_since(std::uint64_t seen) const;
  // The note for the user; none when empty.
  std::optional<std::string> preview_note() const;
  // The label of the screen the portal shared; none until known.
  std::optional<std::string> preview_shared() const;
  // True once the preview ended without being stopped: the note says why no image will come.
  bool reports_unavailable() const;

 private:
  LivePreview(std::shared_ptr<detail::PreviewShared> shared, bool camera_scene);

  std::shared_ptr<detail::PreviewShared> shared_;
  std::optional<kestro::sys::LiveRun<std::monostate>> run_;
  bool camera_scene_ = false;
};

// Starts a preview of the request. The long edge does not reach the Linux pipelines, which scale
// on their own: every edge starts the same preview.
LivePreview start_live_preview_at(RecordRequest request, std::uint32_t long_edge,
                                  PreviewOptions options = {});

// The preview edge that fits the UI's panel: the panel's longer side times `scale` (1 when not a
// finite positive number), rounded, at most the source's longer side (4096 when a source side is
// below 2), made even; 960 when the panel or the result is below 2 pixels.
std::uint32_t preview_edge_for_panel(std::uint32_t panel_width, std::uint32_t panel_height,
                                     std::uint32_t source_width, std::uint32_t source_height, double scale);

}  // namespace kestro::capture
