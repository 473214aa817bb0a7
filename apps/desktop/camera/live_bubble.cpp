/*
 * Works out which camera bubble the UI and a take use for a display, drawing on three sources:
 * this process's live overlay, a fresh live file from a running instance, and the saved bubble.
 * read_camera_bubble tries those sources in that order. update_camera_bubble loads the saved
 * bubble and applies a patch. It stores the outgoing and incoming shapes' looks, saves the bubble,
 * and only then pushes a live patch if the overlay shows that display. toggle_camera_bubble_hidden
 * goes through update_camera_bubble. stamp_saved_bubble writes the saved box into a record
 * request's regions, and arm_camera_overlay reads those regions back to open the take's overlay.
 */
#include "camera/live_bubble.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>

#include "app/storage.hpp"
#include "camera/camera_errors.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/clock.hpp"

namespace kestrova::camera {

namespace fs = std::filesystem;
namespace json = kestro::json;
namespace project = kestro::project;
namespace overlay = kestro::capture::overlay;
using kestro::protocol::CaptureScene;
using kestro::protocol::LayoutMode;
using kestro::protocol::NormRect;
using kestro::protocol::RecordRequest;

namespace {

// A live file counts as stale once its seen_ms is more than 5000 ms behind the clock. When the
// clock cannot be read, the file is treated as fresh.
constexpr std::uint64_t LIVE_FILE_FRESH_MS = 5000;

// The saved bubble with the live values of a display.
session::CameraBubble with_live(session::CameraBubble saved, std::uint32_t display, std::string shape,
                                double x, double y, double size, bool mirror, bool border, bool hidden,
                                std::string quality) {
  // Every other saved field is kept, and only these nine are overwritten with the live values.
  saved.shape = std::move(shape);
  saved.x = x;
  saved.y = y;
  saved.size = size;
  saved.mirror = mirror;
  saved.border = border;
  saved.hidden = hidden;
  saved.cutout_quality = std::move(quality);
  saved.display_id = display;
  return saved;
}

// A missing, non-integer, zero or over-UINT32_MAX id falls back to display 1. So a live file with
// "display_id": 0 or 5000000000 matches display 1.
std::uint32_t display_of(const json::Value* id) {
  if (!id || !id->is_u64() || *id->as_u64() > UINT32_MAX || *id->as_u64() == 0) return 1;
  return static_cast<std::uint32_t>(*id->as_u64());
}

// The live file of another instance (or of this one, left behind), when its writer runs and it is fresh.
std::optional<json::Value> counting_live_file(const fs::path& root) {
  // An unreadable file, text that is not UTF-8, or JSON that is not an object all count as no live
  // file.
  const auto text = kestro::sys::read_file(kestro::sys::settings_folder(root) / overlay::LIVE_FILE);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* pid = parsed->find("pid");
  // The pid must lie in 1..UINT32_MAX here, and process_runs then rejects anything above INT_MAX.
  if (!pid || !pid->is_u64() || *pid->as_u64() < 1 || *pid->as_u64() > UINT32_MAX) return std::nullopt;
  std::uint64_t seen_ms = 0;
  // A missing or non-integer seen_ms stays 0, so the file is stale whenever the clock reads more
  // than 5000.
  if (const json::Value* seen = parsed->find("seen_ms"); seen && seen->is_u64()) seen_ms = *seen->as_u64();
  bool stale = false;
  if (const auto clock = kestro::sys::unix_millis()) {
    const std::uint64_t now = *clock;
    // A seen_ms ahead of the clock gives age 0 instead of wrapping the unsigned subtraction. For
    // example, now 10000 and seen 12000 is fresh, while now 20000 and seen 14000 gives age 6000
    // and is stale.
    const std::uint64_t age = seen_ms > now ? 0 : now - seen_ms;
    stale = age > LIVE_FILE_FRESH_MS;
  }
  if (stale) return std::nullopt;
  // A file written by this very process is accepted without probing. A file from any other pid
  // needs its writer to answer signal 0.
  if (*pid->as_u64() != static_cast<std::uint64_t>(::getpid()) && !process_runs(*pid->as_u64())) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::expected<void, std::string> store_look_of(const fs::path& root, std::uint32_t display,
                                               const session::CameraBubble& bubble,
                                               project::ShapeLook* stored = nullptr) {
  // Starts from the look stored for the bubble's shape and overwrites its size and border with the
  // bubble's. The look is copied out through `stored` before the write, so the caller gets it even
  // if the write fails.
  project::ShapeLook look =
      session::stored_shape_look(root, display, bubble.shape, bubble.size, bubble.border);
  look.size = bubble.size;
  look.border = bubble.border;
  if (stored) *stored = look;
  return session::write_stored_shape_look(root, display, bubble.shape, bubble.size, look, bubble.border);
}

// Absent or whitespace-only text counts as no change, so a patch shape of "  " leaves the shape
// alone.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = json::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

bool process_runs(std::uint64_t pid) {
  // The upper bound keeps the pid_t cast positive, since kill with a negative pid addresses a
  // process group. A process that exists but refuses the signal (EPERM) counts as not running.
  if (pid < 1 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::pair<session::CameraBubble, bool> read_camera_bubble(const fs::path& root, std::uint32_t display) {
  // Display 0 is treated as display 1, as everywhere else in this file.
  if (display == 0) display = 1;
  session::CameraBubble saved = session::load_camera_bubble(root, display);
  // An in-process live bubble wins outright. If it shows another display, the saved bubble is
  // returned and the live file is never read.
  if (const auto view = overlay::read_live_bubble()) {
    const std::uint32_t live_display = view->display_id.value_or(1) == 0 ? 1 : view->display_id.value_or(1);
    if (live_display != display) return {std::move(saved), false};
    return {with_live(std::move(saved), display, view->shape, view->x, view->y, view->size, view->mirror,
                      view->border, view->hidden, view->cutout_quality),
            view->toolbar};
  }
  const auto file = counting_live_file(root);
  if (!file || display_of(file->find("display_id")) != display) return {std::move(saved), false};
  // Each key falls back to the default given at its call when missing or of the wrong type. For
  // example, no "size" gives 0.22, a numeric "shape" gives "widescreen", and a missing flag gives
  // false.
  const auto text = [&](std::string_view key, std::string_view fallback) {
    const json::Value* v = file->find(key);
    return v && v->is_string() ? *v->if_string() : std::string(fallback);
  };
  const auto number = [&](std::string_view key, double fallback) {
    const json::Value* v = file->find(key);
    return v && v->is_number() ? *v->as_f64() : fallback;
  };
  const auto flag = [&](std::string_view key) {
    const json::Value* v = file->find(key);
    return v && v->is_bool() && *v->as_bool();
  };
  // Values taken from the live file are passed on unclamped.
  return {with_live(std::move(saved), display, text("shape", "widescreen"), number("x", 1.0), number("y", 1.0),
                    number("size", 0.22), flag("mirror"), flag("border"), flag("hidden"),
                    text("cutout_quality", "balanced")),
          flag("toolbar")};
}

std::expected<session::CameraBubble, std::string> update_camera_bubble(const fs::path& root,
                                                                       const CameraBubblePatch& patch) {
  const std::uint32_t display = patch.display_id == 0 ? 1 : patch.display_id;
  session::CameraBubble bubble = session::load_camera_bubble(root, display);
  // The pre-patch shape is kept so a shape switch can be detected after parsing.
  const std::string old_shape = bubble.shape;
  const std::optional<std::string> shape_text = trimmed(patch.shape);
  if (shape_text) {
    auto word = project::parse_bubble_shape(*shape_text);
    // An unknown shape returns before anything is written.
    if (!word) return std::unexpected(std::move(word.error()));
    bubble.shape = std::move(*word);
  }
  // On a switch, the outgoing shape's look is written first with the still-unpatched size and
  // border. The incoming shape's stored look then supplies size and border unless the patch sets
  // them. For example, circle to cutout with no size in the patch takes the cutout look's size.
  if (bubble.shape != old_shape) {
    session::CameraBubble old = bubble;
    old.shape = old_shape;
    if (auto stored = store_look_of(root, display, old); !stored) return std::unexpected(stored.error());
    const project::ShapeLook look =
        session::stored_shape_look(root, display, bubble.shape, bubble.size, bubble.border);
    if (!patch.size) bubble.size = look.size;
    if (!patch.border) bubble.border = look.border;
  }
  // Finite positions are clamped to 0..1, so 1.4 becomes 1.0, and non-finite ones are refused.
  if (patch.x) {
    if (!std::isfinite(*patch.x)) return std::unexpected(std::string(project::NOT_FINITE_POSITION));
    bubble.x = std::clamp(*patch.x, 0.0, 1.0);
  }
  if (patch.y) {
    if (!std::isfinite(*patch.y)) return std::unexpected(std::string(project::NOT_FINITE_POSITION));
    bubble.y = std::clamp(*patch.y, 0.0, 1.0);
  }
  // Size is clamped to 0.12..0.6, so 0.05 becomes 0.12 and 0.9 becomes 0.6.
  if (patch.size) {
    if (!std::isfinite(*patch.size)) return camera_refusal(CameraError::SizeNotFinite);
    bubble.size = std::clamp(*patch.size, 0.12, 0.6);
  }
  if (patch.border) bubble.border = *patch.border;
  if (patch.mirror) bubble.mirror = *patch.mirror;
  if (patch.hidden) bubble.hidden = *patch.hidden;
  const std::optional<std::string> quality_text = trimmed(patch.cutout_quality);
  if (quality_text) {
    auto word = project::parse_cutout_quality(*quality_text);
    if (!word) return std::unexpected(std::move(word.error()));
    bubble.cutout_quality = std::move(*word);
  }
  project::ShapeLook look;
  // The new shape's look is written with the final size and border and captured in `look` for the
  // live patch. Only after that is the bubble itself saved.
  if (auto stored = store_look_of(root, display, bubble, &look); !stored) return std::unexpected(stored.error());
  if (auto saved = session::save_camera_bubble(root, bubble); !saved) return std::unexpected(saved.error());

  // When no overlay display is set, this display is noted. live_overlay_display is then asked
  // again on the next line, so the note can decide whether the patch is sent.
  if (!overlay::live_overlay_display()) overlay::note_unset_overlay_display(display);
  if (overlay::live_overlay_display() == display) {
    // Position, mirror, hidden, shape and quality pass through only as the patch gave them, so
    // absent fields stay as they are on the live bubble. Shape and quality are the patch's raw
    // text. Size, border and the whole look come from the saved result. The apply result is
    // discarded.
    overlay::LiveBubblePatch live;
    live.x = patch.x;
    live.y = patch.y;
    live.size = bubble.size;
    live.crop = look.crop;
    live.scale = look.scale;
    live.pan_x = look.pan_x;
    live.pan_y = look.pan_y;
    live.radius = look.radius;
    live.feather = look.feather;
    live.feather_opacity = look.feather_opacity;
    live.edge = look.edge;
    live.threshold = look.threshold;
    live.shape = patch.shape;
    live.cutout_quality = patch.cutout_quality;
    live.border = bubble.border;
    live.mirror = patch.mirror;
    live.hidden = patch.hidden;
    live.shadow = look.shadow;
    (void)overlay::apply_live_bubble(live);
  }
  // The saved bubble is returned whether or not an overlay took the patch.
  return bubble;
}

std::expected<session::CameraBubble, std::string> toggle_camera_bubble_hidden(const fs::path& root) {
  // Acts on the display the overlay shows, else on display 1.
  const std::uint32_t display = overlay::live_overlay_display().value_or(1);
  // The live bubble is flipped first. When nothing is live, the saved flag is flipped instead.
  const std::optional<bool> live = overlay::toggle_live_bubble_hidden();
  session::CameraBubble bubble = session::load_camera_bubble(root, display);
  CameraBubblePatch patch;
  patch.display_id = display;
  if (!live) {
    patch.hidden = !bubble.hidden;
  } else if (*live == bubble.hidden) {
    return bubble;
  } else {
    // The saved flag follows the new live state. update_camera_bubble then saves it and sends it
    // back to the live bubble.
    patch.hidden = *live;
  }
  return update_camera_bubble(root, patch);
}

std::optional<double> stamp_saved_bubble(RecordRequest& request, const session::CameraBubble& bubble,
                                         std::uint32_t screen_width, std::uint32_t screen_height,
                                         double cutout_scale) {
  // Only screen-and-camera picture-in-picture requests with an overlay and no regions are stamped.
  // Any other request is left untouched and gets nullopt.
  if (!request.camera_overlay || request.layout != LayoutMode::Pip || !request.regions.empty() ||
      request.scene != CaptureScene::ScreenAndCamera) {
    return std::nullopt;
  }
  const bool cutout = bubble.shape == "cutout";
  NormRect box;
  if (cutout) {
    // Non-finite saved cutout values fall back to x 1.0, y 1.0 and size 0.34.
    const double x = std::isfinite(bubble.x) ? bubble.x : 1.0;
    const double y = std::isfinite(bubble.y) ? bubble.y : 1.0;
    const double size = std::isfinite(bubble.size) ? bubble.size : 0.34;
    box = project::cutout_bubble_box(screen_width, screen_height, x, y, size, cutout_scale);
  } else {
    box = session::bubble_camera_region(bubble, screen_width, screen_height);
  }
  // The request becomes Custom with two regions in 0..10000 units: the full frame, then the bubble
  // box. arm_camera_overlay treats any request with two or more regions as already boxed and reads
  // regions[1].
  request.layout = LayoutMode::Custom;
  request.regions = {NormRect{0, 0, 10000, 10000}, box};
  // round_camera is overwritten on every stamped request: true only for circle.
  request.round_camera = bubble.shape == "circle";
  // The answer is clamped, so 0.7 becomes 0.6. A non-finite size gives nullopt even though the box
  // used 0.34.
  if (cutout && std::isfinite(bubble.size)) return std::clamp(bubble.size, 0.12, 0.6);
  return std::nullopt;
}

std::expected<std::string, std::string> arm_camera_overlay(RecordRequest& request, bool on_screen,
                                                           std::optional<double> cutout_size, const fs::path& root,
                                                           const sources::SourceLister& list_sources) {
  // A request without an overlay, a camera-only scene, or a take not on screen closes any live
  // bubble and answers "".
  if (!request.camera_overlay || request.scene == CaptureScene::Camera || !on_screen) {
    (void)overlay::close_camera_overlay(0);
    return std::string();
  }
  // An absent display or display 0 means display 1.
  const std::uint32_t display = request.display_id && *request.display_id != 0 ? *request.display_id : 1;
  const session::CameraBubble bubble = session::load_camera_bubble(root, display);
  // round_camera forces a circle. Otherwise the saved shape is used if it parses, else
  // "widescreen".
  const std::string shape = request.round_camera
                                ? std::string("circle")
                                : project::parse_bubble_shape(bubble.shape).value_or("widescreen");
  double scale = 1.0;
  // Only a cutout reads its look's scale, and every other shape keeps 1.0.
  if (shape == "cutout") {
    scale = session::stored_shape_look(root, display, "cutout",
                                       std::isfinite(bubble.size) ? bubble.size : 0.34, bubble.border)
                .scale;
  }
  // Two or more regions mean the box was already placed, for instance by stamp_saved_bubble. The
  // position then comes from regions[1] and not from the saved bubble.
  const bool boxed = request.regions.size() >= 2;
  double x = 1.0, y = 1.0, size = 0.22;
  std::uint32_t slot_width = 0, slot_height = 0;
  if (!boxed) {
    // Saved values are clamped, with non-finite ones falling back to x 1, y 1 and size 0.22.
    x = std::isfinite(bubble.x) ? std::clamp(bubble.x, 0.0, 1.0) : 1.0;
    y = std::isfinite(bubble.y) ? std::clamp(bubble.y, 0.0, 1.0) : 1.0;
    size = std::isfinite(bubble.size) ? std::clamp(bubble.size, 0.12, 0.6) : 0.22;
  } else {
    const NormRect& box = request.regions[1];
    const overlay::Travel travel = overlay::travel_from_norm(box);
    x = travel.x;
    y = travel.y;
    slot_width = box.width;
    slot_height = box.height;
    // For a cutout, the size is the caller's cutout_size if given, else the saved size, else 0.34,
    // clamped to 0.12..0.6.
    if (shape == "cutout") {
      const double given = cutout_size && std::isfinite(*cutout_size)
                               ? *cutout_size
                               : (std::isfinite(bubble.size) ? bubble.size : 0.34);
      size = std::clamp(given, 0.12, 0.6);
    } else {
      // Other shapes take their size from the box width, so width 3000 gives 0.3.
      size = std::clamp(box.width / 10000.0, 0.01, 1.0);
    }
  }

  std::uint32_t width = 0, height = 0;
  // The area is rounded down to even sides by clearing bit 0, so 1281 becomes 1280. An area under
  // 2 px falls through to the source listing, and with neither, width and height stay 0.
  if (request.region && request.region->width >= 2 && request.region->height >= 2) {
    width = request.region->width & ~1u;
    height = request.region->height & ~1u;
  } else if (list_sources) {
    if (auto list = list_sources()) {
      const sources::ScreenFacts facts = sources::preview_source_facts(*list, request.display_id, request.window_id);
      if (facts.width && facts.height && *facts.width >= 2 && *facts.height >= 2) {
        width = *facts.width & ~1u;
        height = *facts.height & ~1u;
      }
    }
  }

  // An unboxed request gets its region placed, and mirror_camera copied from the saved bubble,
  // only for Pip or Custom layouts. A boxed request is always forced to Custom.
  if (!boxed) {
    if (request.layout == LayoutMode::Pip || request.layout == LayoutMode::Custom) {
      request.mirror_camera = bubble.mirror;
      overlay::place_overlay_region(request, shape, width, height, x, y, size, scale);
    }
  } else if (request.layout != LayoutMode::Custom) {
    request.layout = LayoutMode::Custom;
  }

  // on_screen is always true here because the closing branch returned earlier. display_id is set
  // only when the request names a nonzero display.
  overlay::CameraOverlayRequest open;
  open.shape = shape;
  open.take_path = request.output;
  open.cutout_quality = bubble.cutout_quality;
  open.bubbles_path = session::camera_bubble_path(root);
  if (request.display_id && *request.display_id != 0) open.display_id = request.display_id;
  open.x = x;
  open.y = y;
  open.size = size;
  open.slot_width = slot_width;
  open.slot_height = slot_height;
  open.mirror = request.mirror_camera;
  open.border = bubble.border;
  open.hidden = bubble.hidden;
  open.on_screen = true;
  // The overlay's note is answered unchanged.
  return overlay::open_camera_overlay(open);
}

}  // namespace kestrova::camera
