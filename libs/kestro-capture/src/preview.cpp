/*
 * Runs a live screen or camera preview on a background thread and hands out its latest JPEG frame.
 * LivePreview::start creates a PreviewShared and starts a thread running run_linux_preview. That
 * thread runs a child for the camera or the X11 display, or takes a portal grant and runs a
 * GStreamer pipeline on Wayland. Frames from the child arrive through deliver. Readers poll
 * latest_jpeg_since with the last generation they saw, and read the note and the shared-source
 * label through text accessors. stop cancels the shared token and joins the thread; it runs on
 * destruction and on move assignment.
 */
#include "kestro/capture/preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/portal.hpp"
#include "kestro/capture/preview_pipeline.hpp"
#include "kestro/encode/encode.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/guarded.hpp"

namespace kestro::capture {

namespace detail {

// Everything the preview value, its thread and the frame reader share.
struct PreviewShared final : FrameSink {
  // Cancelled by request_stop and passed to the child runners so they end.
  kestro::sys::CancelToken stop;
  kestro::sys::Guarded<std::optional<JpegBytes>> latest;
  // The frame generation; 0 means nothing has been delivered yet.
  std::atomic<std::uint64_t> count{0};
  // Set when the preview ended with a message, or when its thread could not start.
  std::atomic<bool> unavailable{false};
  kestro::sys::Guarded<std::string> note;
  kestro::sys::Guarded<std::string> shared;

  // The image goes into the slot first and is counted after, so a reader that sees a count finds
  // an image at least that new. A poisoned slot drops the image but still counts it.
  void deliver(JpegBytes&& jpeg) override {
    if (auto slot = latest.lock()) **slot = std::move(jpeg);
    count.fetch_add(1, std::memory_order_acq_rel);
  }
  std::uint64_t generation() const override { return count.load(std::memory_order_acquire); }

  // Returns nothing before the first frame, when seen equals the current generation, or when the
  // slot is empty or poisoned. Example: with seen 3 and count 5 it returns 5 and a copy of the
  // image.
  std::optional<std::pair<std::uint64_t, JpegBytes>> since(std::uint64_t seen) {
    const std::uint64_t generation = count.load(std::memory_order_acquire);
    if (generation == 0 || generation == seen) return std::nullopt;
    auto slot = latest.lock();
    if (!slot || !**slot || (**slot)->empty()) return std::nullopt;
    return std::pair{generation, ***slot};
  }

  // A text behind its lock; none when empty or poisoned.
  static std::optional<std::string> text_of(kestro::sys::Guarded<std::string>& guarded) {
    auto text = guarded.lock();
    if (!text || (*text)->empty()) return std::nullopt;
    return **text;
  }
};

}  // namespace detail

namespace {

using detail::PreviewShared;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kWaitingForPick = "Waiting for screen pick";
constexpr std::string_view kPickTimedOut = "The screen pick timed out.";

// Sets the note and empties the slot, or (stopped) clears both; the note's lock is taken first.
void set_note_and_slot(PreviewShared& shared, std::string_view text, bool empty_slot) {
  // A poisoned lock skips its own part; the other part still happens.
  auto note = shared.note.lock();
  auto slot = shared.latest.lock();
  if (note) **note = std::string(text);
  if (slot && empty_slot) (*slot)->reset();
}

void clear_note(PreviewShared& shared) {
  if (auto note = shared.note.lock()) (*note)->clear();
}

std::optional<std::string> run_ffmpeg(PreviewShared& shared, const std::vector<std::string>& args) {
  // Clearing the note means a waiting note does not stay up while frames arrive. No descriptor is
  // passed to the child (-1).
  clear_note(shared);
  return spawn_and_read(args, false, -1, shared.stop, shared);
}

// The Wayland screen: a screen share from the portal, read by GStreamer through its remote.
std::optional<std::string> run_wayland(const std::shared_ptr<PreviewShared>& shared,
                                       const RecordRequest& request, const PreviewOptions& options,
                                       std::optional<Clock::time_point> pick_started) {
  auto grant = options.open_screen_share(request.show_cursor, shared->stop, pick_started);
  if (!grant) return grant.error().to_string();
  // A grant without a remote descriptor is refused, because the pipeline reads through that
  // remote.
  if (grant->pipewire_fd < 0) return std::string("Wayland live preview needs the portal PipeWire remote.");
  auto pipeline = wayland_preview_pipeline(grant->pipewire_fd, grant->node);
  if (!pipeline) return pipeline.error().to_string();

  // The label names the node when there is one, otherwise just "Screen share".
  const std::string_view node = kestro::json::trim(grant->node);
  if (auto label = shared->shared.lock()) {
    **label = node.empty() ? std::string("Screen share") : fmt::format("Screen share \u00b7 node {}", node);
  }
  clear_note(*shared);
  auto outcome = spawn_and_read(gst_launch_args(*pipeline), true, grant->pipewire_fd, shared->stop, *shared);
  // Only now, with the child gone, the descriptor is closed and the portal session ends.
  grant->hold.reset();
  return outcome;
}

void run_linux_preview(const std::shared_ptr<PreviewShared>& shared, const RecordRequest& request,
                       const PreviewOptions& options) {
  const bool camera = request.scene == kestro::protocol::CaptureScene::Camera;
  const LinuxHost host = LinuxHost::detect();
  std::optional<Clock::time_point> pick_started;
  // Only a non-camera Wayland session without a fixed node shows the waiting note and starts the
  // pick clock that later limits the portal waits.
  if (!camera && host.wayland && !host.portal_node) {
    set_note_and_slot(*shared, kWaitingForPick, true);
    pick_started = Clock::now();
  }

  std::optional<std::string> outcome;
  if (camera) {
    outcome = run_ffmpeg(*shared, v4l2_preview_args(request.camera_index.value_or(0)));
  } else {
    // Detected again; this second result picks the path, while the first only decided whether to
    // wait for a pick.
    const LinuxHost fresh = LinuxHost::detect();
    if (!fresh.wayland) {
      if (fresh.display.empty()) {
        outcome = "Linux live preview needs a Wayland session or an X11 DISPLAY.";
      } else {
        outcome = run_ffmpeg(*shared, x11_preview_args(fresh.display));
      }
    } else {
      outcome = run_wayland(shared, request, options, pick_started);
    }
  }

  // After a stop, the note and the image are cleared and the preview is not marked unavailable.
  // Otherwise any message marks it unavailable, and the last image is dropped only on a pick
  // timeout.
  if (shared->stop.cancelled()) {
    set_note_and_slot(*shared, "", true);
  } else if (outcome) {
    set_note_and_slot(*shared, *outcome, *outcome == kPickTimedOut);
    shared->unavailable.store(true);
  }
}

}  // namespace

std::expected<ScreenShare, EngineError> portal_screen_share(
    bool show_cursor, const kestro::sys::CancelToken& stop,
    std::optional<std::chrono::steady_clock::time_point> pick_started) {
  auto grant = open_xdg_portal_screencast(show_cursor, stop, pick_started);
  if (!grant) return std::unexpected(std::move(grant.error()));
  // Moved into a shared_ptr so the ScreenShare keeps the grant, and with it the descriptor and
  // session, alive; the node and descriptor are copied out of it.
  auto held = std::make_shared<PortalGrant>(std::move(*grant));
  return ScreenShare{held->node, held->pipewire_fd, held};
}

LivePreview::LivePreview(std::shared_ptr<detail::PreviewShared> shared, bool camera_scene)
    : shared_(std::move(shared)), camera_scene_(camera_scene) {}

// Resetting other.run_ leaves the moved-from value nothing to join, and its null shared_ makes its
// request_stop do nothing.
LivePreview::LivePreview(LivePreview&& other) noexcept
    : shared_(std::move(other.shared_)), run_(std::move(other.run_)), camera_scene_(other.camera_scene_) {
  other.run_.reset();
}

LivePreview& LivePreview::operator=(LivePreview&& other) noexcept {
  if (this != &other) {
    // This preview's own thread is stopped and joined before the other's is taken.
    stop();
    shared_ = std::move(other.shared_);
    run_ = std::move(other.run_);
    other.run_.reset();
    camera_scene_ = other.camera_scene_;
  }
  return *this;
}

LivePreview::~LivePreview() {
  stop();
}

LivePreview LivePreview::start(RecordRequest request, PreviewOptions options) {
  const bool camera = request.scene == kestro::protocol::CaptureScene::Camera;
  auto shared = std::make_shared<detail::PreviewShared>();
  // Built before the thread starts, so a thread failure still returns a preview that carries the
  // note.
  LivePreview preview(shared, camera);
  // A failure inside the preview thread ends the preview; it never reaches the caller.
  auto run = kestro::sys::LiveRun<std::monostate>::start(
      [shared, request = std::move(request), options = std::move(options)](const kestro::sys::CancelToken&,
                                                                           const kestro::sys::ReadySignal&) {
        run_linux_preview(shared, request, options);
        return std::monostate{};
      },
      shared->stop);
  if (run) {
    preview.run_.emplace(std::move(*run));
  } else {
    set_note_and_slot(*shared,
                      fmt::format("Live preview could not start a thread: {}", run.error().message()), true);
    shared->unavailable.store(true);
  }
  return preview;
}

void LivePreview::stop() {
  // Cancel first, then join, which waits until run_linux_preview returns.
  request_stop();
  if (run_) run_->join();
}

void LivePreview::request_stop() {
  if (shared_) shared_->stop.cancel();
}

std::optional<std::pair<std::uint64_t, JpegBytes>> LivePreview::latest_jpeg_since(std::uint64_t seen) const {
  if (!shared_) return std::nullopt;
  return shared_->since(seen);
}

std::optional<JpegBytes> LivePreview::latest_jpeg() const {
  // With seen 0, any delivered frame counts as new.
  auto frame = latest_jpeg_since(0);
  if (!frame) return std::nullopt;
  return std::move(frame->second);
}

std::optional<std::pair<std::uint64_t, JpegBytes>> LivePreview::latest_camera_jpeg_since(
    std::uint64_t seen) const {
  // Previews that are not of the camera scene never report a camera frame.
  if (!camera_scene_) return std::nullopt;
  return latest_jpeg_since(seen);
}

std::optional<std::string> LivePreview::preview_note() const {
  if (!shared_) return std::nullopt;
  return PreviewShared::text_of(shared_->note);
}

std::optional<std::string> LivePreview::preview_shared() const {
  if (!shared_) return std::nullopt;
  return PreviewShared::text_of(shared_->shared);
}

bool LivePreview::reports_unavailable() const {
  return shared_ && shared_->unavailable.load();
}

LivePreview start_live_preview_at(RecordRequest request, std::uint32_t /*long_edge*/,
                                  PreviewOptions options) {
  return LivePreview::start(std::move(request), std::move(options));
}

std::uint32_t preview_edge_for_panel(std::uint32_t panel_width, std::uint32_t panel_height,
                                     std::uint32_t source_width, std::uint32_t source_height, double scale) {
  // A non-finite, zero or negative scale counts as 1.
  if (!std::isfinite(scale) || !(scale > 0.0)) scale = 1.0;
  const double longer = static_cast<double>(std::max(panel_width, panel_height));
  const double rounded = std::round(longer * scale);  // halves away from zero
  const auto want = static_cast<std::uint32_t>(std::clamp(rounded, 0.0, 4294967295.0));
  // Example: a 1x1 panel gives 960. An 800x600 panel at scale 1.5 wants 1200; a 1920x1080 source
  // caps at 1920, so 1200 goes to even_pixels. An unknown source size caps at 4096.
  if ((panel_width < 2 && panel_height < 2) || want < 2) return 960;
  const std::uint32_t cap =
      (source_width < 2 || source_height < 2) ? 4096 : std::max(source_width, source_height);
  return kestro::encode::even_pixels(static_cast<double>(std::min(cap, want)));
}

}  // namespace kestro::capture
