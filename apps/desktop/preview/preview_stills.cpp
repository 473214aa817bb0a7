/*
 * Builds the preview still from a screen JPEG, and optionally a camera JPEG, and handles its file
 * on disk. The two compose functions either cut the frame to an aspect window or stretch it to
 * 16:9, and paint the camera bubble when one is visible. Framed composition paints before cutting,
 * while stretched composition stretches before painting. Painting decodes both pictures, gets the
 * bubble box and the camera window from the project geometry and the stored shape look, then
 * masks, rings and shadows the bubble pixel by pixel. The snapshot writer stores the still and a
 * JSON outcome record in the settings folder, and the copy and reveal actions accept only a path
 * that resolves to that snapshot.
 */
#include "preview/preview_stills.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/storage.hpp"
#include "kestro/json/json.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "preview/preview_errors.hpp"
#include "session/camera_bubble.hpp"

namespace kestrova::preview {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

// Target ratios are width divided by height, so TALL is 9/16.
constexpr double WIDE = 16.0 / 9.0;
constexpr double TALL = 0.5625;
// Two ratios count as 16:9 when they differ from it by at most this amount.
constexpr double WIDE_TOLERANCE = 0.017777777777777778;  // one hundredth of 16:9

bool has_bytes(const std::optional<JpegData>& jpeg) {
  return jpeg && !jpeg->empty();
}

// The negated comparison also sends NaN to 0. Values in range are truncated toward zero.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Refusing a zero side here keeps later width/height ratios from dividing by zero.
std::expected<RgbaPicture, std::string> decode_frame(const JpegData& jpeg) {
  auto picture = decode_jpeg(jpeg);
  if (!picture) return std::unexpected(std::move(picture.error()));
  if (picture->width == 0 || picture->height == 0) return preview_refusal(PreviewError::FrameEmpty);
  return picture;
}

// Paints the bubble on the frame and encodes the result.
std::expected<JpegData, std::string> painted_jpeg(const JpegData& screen, const JpegData& camera,
                                                  const StillBubble& bubble, const fs::path& root) {
  // The painted canvas is encoded again, so the result is always a new JPEG, never the input
  // bytes.
  auto canvas = paint_preview_bubble(screen, camera, bubble, root);
  if (!canvas) return std::unexpected(std::move(canvas.error()));
  return encode_jpeg(*canvas);
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  if (auto written = kestro::sys::write_file_atomic(path, bytes); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

}  // namespace

// ---- composition
// --------------------------------------------------------------------------------------------

PixelRect framed_crop_window(std::uint32_t width, std::uint32_t height, std::string_view crop,
                             std::string_view aspect) {
  // Every aspect other than "9:16" means 16:9.
  const double target = aspect == "9:16" ? TALL : WIDE;
  PixelRect window;
  // A frame narrower than the target keeps its full width: 1000x1000 gives a height of
  // floor(562.5)=562 and y=(1000-562)/2=219. A wider frame keeps its height: 3000x1000 gives a
  // width of 1777 and x=611.
  if (static_cast<double>(width) / height <= target) {
    window.width = width;
    window.height = std::min(saturate_u32(std::floor(width / target)), height);
  } else {
    window.height = height;
    window.width = std::min(saturate_u32(std::floor(target * height)), width);
  }
  // A frame one pixel wide would otherwise get a zero height from the floor.
  window.width = std::max<std::uint32_t>(window.width, 1);
  window.height = std::max<std::uint32_t>(window.height, 1);
  // Each side is at most the frame's side, so the subtraction cannot wrap. "left" only pins x and
  // "top" only pins y; any other crop centres both.
  window.x = crop == "left" ? 0 : (width - window.width) / 2;
  window.y = crop == "top" ? 0 : (height - window.height) / 2;
  return window;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> stretched_size(std::uint32_t width,
                                                                      std::uint32_t height) {
  // 1366x768 is about 0.0009 from 16:9, so it is left alone. 1280x1024 (ratio 1.25) gets width
  // round(1820.4)=1820 and keeps height 1024.
  const double ratio = static_cast<double>(width) / height;
  if (std::abs(ratio - WIDE) <= WIDE_TOLERANCE) return std::nullopt;
  std::uint32_t new_width = width;
  std::uint32_t new_height = height;
  if (ratio < WIDE) {
    new_width = saturate_u32(std::round(height * 16.0 / 9.0));
  } else {
    new_height = saturate_u32(std::round(width * 9.0 / 16.0));
  }
  return std::pair{std::max<std::uint32_t>(new_width, 1), std::max<std::uint32_t>(new_height, 1)};
}

std::expected<JpegData, std::string> fit_preview_jpeg_framed(const JpegData& jpeg, bool fill,
                                                             std::string_view crop, std::string_view aspect) {
  // Without fill nothing is decoded, so the input bytes come back unchecked.
  if (!fill) return jpeg;
  auto picture = decode_frame(jpeg);
  if (!picture) return std::unexpected(std::move(picture.error()));
  const PixelRect w = framed_crop_window(picture->width, picture->height, crop, aspect);
  return encode_jpeg(crop_picture(*picture, w.x, w.y, w.width, w.height));
}

std::expected<JpegData, std::string> stretch_preview_jpeg(const JpegData& jpeg) {
  auto picture = decode_frame(jpeg);
  if (!picture) return std::unexpected(std::move(picture.error()));
  const auto size = stretched_size(picture->width, picture->height);
  // Returning the original bytes avoids a second lossy encode.
  if (!size) return jpeg;
  return encode_jpeg(resize_picture(*picture, size->first, size->second));
}

StillOutcome compose_preview_still_framed(const std::optional<JpegData>& screen,
                                          const std::optional<JpegData>& camera,
                                          const std::optional<StillBubble>& bubble, bool fill,
                                          std::string_view crop, std::string_view aspect,
                                          const fs::path& root) {
  // A missing or empty screen frame is a success with no picture, not an error.
  if (!has_bytes(screen)) return std::optional<JpegData>();
  // The bubble needs camera bytes, a bubble and a visible flag; otherwise only the screen is used.
  // The bubble is painted on the full frame and then cut with it, so a fill can clip it.
  if (has_bytes(camera) && bubble && !bubble->hidden) {
    auto painted = painted_jpeg(*screen, *camera, *bubble, root);
    if (!painted) return std::unexpected(std::move(painted.error()));
    if (!fill) return std::optional<JpegData>(std::move(*painted));
    auto fitted = fit_preview_jpeg_framed(*painted, true, crop, aspect);
    if (!fitted) return std::unexpected(std::move(fitted.error()));
    return std::optional<JpegData>(std::move(*fitted));
  }
  if (!fill) return std::optional<JpegData>(*screen);
  auto fitted = fit_preview_jpeg_framed(*screen, true, crop, aspect);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  return std::optional<JpegData>(std::move(*fitted));
}

StillOutcome compose_preview_still_stretched(const std::optional<JpegData>& screen,
                                             const std::optional<JpegData>& camera,
                                             const std::optional<StillBubble>& bubble, const fs::path& root) {
  if (!has_bytes(screen)) return std::optional<JpegData>();
  // Stretching comes first here, so the bubble is placed on the already stretched frame and keeps
  // its own proportions.
  auto stretched = stretch_preview_jpeg(*screen);
  if (!stretched) return std::unexpected(std::move(stretched.error()));
  if (has_bytes(camera) && bubble && !bubble->hidden) {
    auto painted = painted_jpeg(*stretched, *camera, *bubble, root);
    if (!painted) return std::unexpected(std::move(painted.error()));
    return std::optional<JpegData>(std::move(*painted));
  }
  return std::optional<JpegData>(std::move(*stretched));
}

// ---- bubble painting
// ----------------------------------------------------------------------------------------

bool inside_preview_mask(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                         std::uint8_t kind, double radius) {
  // Each pixel is tested at its centre.
  const double px = x + 0.5;
  const double py = y + 0.5;
  // The ellipse test works in box-normalised coordinates, so u²+v²≤0.25 is the ellipse inscribed
  // in the w x h box.
  if (kind == MASK_ELLIPSE) {
    const double u = px / w - 0.5;
    const double v = py / h - 0.5;
    return u * u + v * v <= 0.25;
  }
  // MASK_BOX and any unknown kind cover the whole box.
  if (kind != MASK_ROUNDED) return true;
  // The radius is a fraction of the shorter side. A non-finite value falls back to 0.22 and the
  // rest are clamped to 0..0.5.
  const double f = std::isfinite(radius) ? std::clamp(radius, 0.0, 0.5) : 0.22;
  double r = std::min(w, h) * f;
  // Any nonzero fraction rounds at least one pixel.
  if (f != 0.0) r = std::max(r, 1.0);
  const double half_w = w / 2.0;
  const double half_h = h / 2.0;
  const double dx = std::abs(px - half_w);
  const double dy = std::abs(py - half_h);
  if (dx > half_w || dy > half_h) return false;
  const double cx = std::max(half_w - r, 0.0);
  const double cy = std::max(half_h - r, 0.0);
  // Pixels in the straight bands are inside. Corner pixels are tested against the arc. For a
  // 100x50 box with f=0.22: r=11, cx=39, cy=14, and pixel (0,0) has (10.5²+10.5²)=220.5>121, so it
  // is outside.
  if (dx <= cx || dy <= cy) return true;
  return (dx - cx) * (dx - cx) + (dy - cy) * (dy - cy) <= r * r;
}

void darken_preview_shadow(RgbaPicture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t w,
                           std::uint32_t h, std::uint8_t kind, double radius) {
  // The sums are done in 64 bits so left+w+shadow cannot wrap, then cut to the picture.
  const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{left} + w + BUBBLE_SHADOW, picture.width);
  const std::uint64_t bottom =
      std::min<std::uint64_t>(std::uint64_t{top} + h + BUBBLE_SHADOW, picture.height);
  for (std::uint64_t row = top; row < bottom; ++row) {
    for (std::uint64_t col = left; col < right; ++col) {
      const auto rx = static_cast<std::uint32_t>(col - left);
      const auto ry = static_cast<std::uint32_t>(row - top);
      // Pixels covered by the bubble itself are never darkened.
      if (rx < w && ry < h && inside_preview_mask(rx, ry, w, h, kind, radius)) continue;
      // A pixel is in shadow when the pixel BUBBLE_SHADOW up and left of it lies inside the mask.
      // This guard keeps that subtraction from wrapping.
      if (rx < BUBBLE_SHADOW || ry < BUBBLE_SHADOW) continue;
      const std::uint32_t sx = rx - BUBBLE_SHADOW;
      const std::uint32_t sy = ry - BUBBLE_SHADOW;
      if (sx >= w || sy >= h || !inside_preview_mask(sx, sy, w, h, kind, radius)) continue;
      std::uint8_t* p = picture.at(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row));
      // Only the colour channels are halved; alpha is kept.
      p[0] /= 2;
      p[1] /= 2;
      p[2] /= 2;
    }
  }
}

void paint_bubble_into(RgbaPicture& canvas, const RgbaPicture& camera, const BubblePlacement& placement) {
  const std::uint32_t w = placement.box.width;
  const std::uint32_t h = placement.box.height;
  // An empty box or camera picture paints nothing. The camera check also keeps the `- 1` below
  // from wrapping.
  if (w == 0 || h == 0 || camera.width == 0 || camera.height == 0) return;
  // The window is the camera code's answer; keep it inside the picture all the same.
  PixelRect window = placement.window;
  window.x = std::min(window.x, camera.width - 1);
  window.y = std::min(window.y, camera.height - 1);
  window.width = std::clamp<std::uint32_t>(window.width, 1, camera.width - window.x);
  window.height = std::clamp<std::uint32_t>(window.height, 1, camera.height - window.y);
  // Cropping and then resizing to the box size makes face pixel (x, y) line up with box pixel (x,
  // y).
  const RgbaPicture face =
      resize_picture(crop_picture(camera, window.x, window.y, window.width, window.height), w, h);

  const auto inside = [&](std::uint32_t x, std::uint32_t y) {
    return inside_preview_mask(x, y, w, h, placement.kind, placement.radius);
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!inside(x, y)) continue;
      const std::uint8_t* source = face.at(x, y);
      if (placement.border) {
        // A pixel is ring when it is within BUBBLE_RING of the box edge or a neighbour that far
        // away falls outside the mask. The edge tests come first, so the short-circuit stops x -
        // BUBBLE_RING and y - BUBBLE_RING from wrapping.
        const bool ringed = x < BUBBLE_RING || y < BUBBLE_RING || x + BUBBLE_RING >= w ||
                            y + BUBBLE_RING >= h || !inside(x - BUBBLE_RING, y) ||
                            !inside(x + BUBBLE_RING, y) || !inside(x, y - BUBBLE_RING) ||
                            !inside(x, y + BUBBLE_RING);
        if (ringed) source = BORDER_RGBA;
      }
      // All four bytes are copied, alpha included. The caller must keep box.x+w and box.y+h within
      // the canvas.
      std::copy_n(source, 4, canvas.at(placement.box.x + x, placement.box.y + y));
    }
  }
  // The shadow is drawn after the bubble and skips the bubble's own pixels, so it only darkens the
  // surroundings.
  if (placement.shadow) {
    darken_preview_shadow(canvas, placement.box.x, placement.box.y, w, h, placement.kind, placement.radius);
  }
}

std::expected<RgbaPicture, std::string> paint_preview_bubble(const JpegData& screen, const JpegData& camera,
                                                             const StillBubble& bubble,
                                                             const fs::path& root) {
  auto canvas = decode_jpeg(screen);
  if (!canvas) return std::unexpected(std::move(canvas.error()));
  auto face = decode_jpeg(camera);
  if (!face) return std::unexpected(std::move(face.error()));
  // Mirroring happens before the window is computed, so the window applies to the mirrored
  // picture.
  if (bubble.mirror) mirror_picture(*face);
  const std::uint32_t W = canvas->width;
  const std::uint32_t H = canvas->height;
  // Only the screen is checked here; an empty camera picture is skipped by paint_bubble_into.
  if (W == 0 || H == 0) return preview_refusal(PreviewError::FrameEmpty);

  const kestro::project::ShapeLook look =
      session::stored_shape_look(root, bubble.display_id, bubble.shape, bubble.size, bubble.border);
  const bool cutout = bubble.shape == "cutout";
  // Box values are in ten-thousandths of the frame, as the divisions by 10000 below show.
  const kestro::protocol::NormRect box =
      cutout ? kestro::project::cutout_bubble_box(W, H, bubble.x, bubble.y, bubble.size, look.scale)
             : kestro::project::bubble_box(bubble.shape, W, H, bubble.x, bubble.y, bubble.size);
  // The cutout box is computed with look.scale, and its camera window uses a scale of 1. Other
  // shapes pass look.scale to picture_window.
  const double window_scale = cutout ? 1.0 : look.scale;

  // For example, box.x=2500 on a 1920-wide frame gives left=480.
  const std::uint64_t left = std::uint64_t{box.x} * W / 10000;
  const std::uint64_t top = std::uint64_t{box.y} * H / 10000;
  // A box that starts off the picture leaves the canvas unpainted.
  if (left >= W || top >= H) return canvas;
  // The width is kept at least 1 and no larger than the room right of `left`, so painting never
  // leaves the canvas. The height is handled the same way below the box top.
  auto width = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(std::uint64_t{box.width} * W / 10000, 1, W - left));
  auto height = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(std::uint64_t{box.height} * H / 10000, 1, H - top));
  // Circle and square use the shorter side for both dimensions, keeping them square after edge
  // clipping.
  if (bubble.shape == "circle" || bubble.shape == "square") {
    width = height = std::max<std::uint32_t>(std::min(width, height), 1);
  }

  BubblePlacement placement;
  placement.box = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), width, height};
  const kestro::project::PictureWindow window = kestro::project::picture_window(
      face->width, face->height, width, height, look.crop, window_scale, look.pan_x, look.pan_y);
  placement.window = {window.x, window.y, window.width, window.height};
  // Shapes other than rounded-square and circle keep the plain box mask.
  if (bubble.shape == "rounded-square") {
    placement.kind = MASK_ROUNDED;
    placement.radius = look.radius;
  } else if (bubble.shape == "circle") {
    placement.kind = MASK_ELLIPSE;
  }
  placement.border = bubble.border;
  // A cutout is never shadowed.
  placement.shadow = look.shadow && !cutout;
  paint_bubble_into(*canvas, *face, placement);
  return canvas;
}

// ---- snapshot files
// -----------------------------------------------------------------------------------------

fs::path preview_snapshot_jpeg_path(const fs::path& root) {
  return kestro::sys::settings_folder(root) / PREVIEW_SNAPSHOT_JPEG_FILE;
}

fs::path preview_snapshot_result_path(const fs::path& root) {
  return kestro::sys::settings_folder(root) / PREVIEW_SNAPSHOT_RESULT_FILE;
}

std::expected<void, std::string> write_preview_snapshot_with_note(const fs::path& root, std::uint64_t stamp,
                                                                  const std::optional<JpegData>& jpeg,
                                                                  std::string_view note) {
  // The settings folder must exist before either file is replaced.
  if (auto made = app::create_settings_dir(root); !made) return std::unexpected(made.error());
  // The record starts as a failure. An empty note is replaced by the NoPictureYet text.
  SnapshotResult result{stamp, false, note.empty() ? preview_error(PreviewError::NoPictureYet) : std::string(note)};
  if (has_bytes(jpeg)) {
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    // A failed still write returns before the record, so the previous record stays on disk.
    if (auto written = replace_file(preview_snapshot_jpeg_path(root), bytes); !written) return written;
    result.ok = true;
    result.note.clear();
  }
  // The record is written even without a picture, so readers always see the latest stamp.
  return replace_file(preview_snapshot_result_path(root), json::to_string(result));
}

std::expected<void, std::string> write_preview_snapshot(const fs::path& root, std::uint64_t stamp,
                                                        const std::optional<JpegData>& jpeg) {
  return write_preview_snapshot_with_note(root, stamp, jpeg, preview_error(PreviewError::NoPictureYet));
}

std::expected<fs::path, std::string> preview_still_file(const fs::path& root, std::string_view path) {
  // A missing path, a path that cannot be resolved and a non-regular file all give the same
  // refusal.
  const auto not_on_disk = preview_refusal(PreviewError::StillNotOnDisk);
  if (path.empty()) return not_on_disk;
  std::error_code error;
  const fs::path file = fs::canonical(fs::path(path), error);
  if (error || !fs::is_regular_file(file, error) || error) return not_on_disk;
  // Both sides are canonical, so a relative or symlinked name of the snapshot is accepted, and any
  // other file is refused with StillNotSnapshot.
  const fs::path snapshot = fs::canonical(preview_snapshot_jpeg_path(root), error);
  if (error) return not_on_disk;
  if (file != snapshot) return preview_refusal(PreviewError::StillNotSnapshot);
  return file;
}

std::vector<std::string> copy_still_image_argv(std::string_view /*system*/, const fs::path& path) {
  // Every system is treated as Linux. xclip takes "--" for a file name, so none is given: the path is
  // canonical and absolute and never reads as an option.
  return {"xclip", "-selection", "clipboard", "-t", "image/jpeg", "-i", path.string()};
}

std::expected<void, std::string> copy_preview_still_image(const fs::path& root, std::string_view path) {
  auto file = preview_still_file(root, path);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::vector<std::string> argv = copy_still_image_argv("linux", *file);
  kestro::sys::ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  // xclip stays behind to serve the clipboard; with its output on /dev/null nothing waits for it.
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  // Without the parent-death signal, xclip outlives this process and keeps serving the clipboard.
  spec.parent_death_signal = false;
  // The run is limited to ten seconds. A timeout, a launch error and a failing exit status each
  // map to their own refusal.
  auto done = kestro::sys::run(spec, std::chrono::seconds(10));
  if (!done) return preview_refusal(PreviewError::CopyFailed, kestro::sys::error_text(done.error()));
  if (done->timed_out) return preview_refusal(PreviewError::ClipboardToolHung);
  if (!done->status.success()) return preview_refusal(PreviewError::CopyFailed, done->status.describe());
  return {};
}

std::expected<void, std::string> reveal_preview_still(const fs::path& root, std::string_view path) {
  auto file = preview_still_file(root, path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The desktop opener is given the folder holding the snapshot, not the file itself.
  auto launched = kestro::sys::open_with_desktop_watched(file->parent_path().string());
  if (!launched) return preview_refusal(PreviewError::RevealFailed, kestro::sys::error_text(launched.error()));
  return {};
}

}  // namespace kestrova::preview
