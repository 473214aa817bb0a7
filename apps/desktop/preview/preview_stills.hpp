#pragma once
// Preview stills: one JPEG of what the live preview shows, composed the way the studio presents it (the whole
// frame, cut to 16:9 or 9:16, or stretched to 16:9) and, when a camera frame and a visible bubble are given,
// with the camera bubble painted in. The still and the outcome of each attempt are kept in the settings
// folder
// (`preview-snapshot.jpg`, `preview-snapshot.json`); the still can be copied to the clipboard (`xclip`) or
// shown in the file browser (`xdg-open`).
//
// The bubble's box and the crop window of the camera picture come from kestro::project's bubble geometry, the
// shape look from the camera feature's shape book (camera::stored_shape_look).
//
// Threads: any. Decoding, painting and encoding run on the caller's thread; nothing is cached.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/picture/picture.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestrova::preview {

// The stills are decoded, painted and encoded with the picture library.
using kestro::picture::crop_picture;
using kestro::picture::decode_jpeg;
using kestro::picture::encode_jpeg;
using kestro::picture::JpegData;
using kestro::picture::mirror_picture;
using kestro::picture::resize_picture;
using kestro::picture::RgbaPicture;
using kestro::picture::STILL_JPEG_QUALITY;

inline constexpr std::string_view PREVIEW_SNAPSHOT_JPEG_FILE = "preview-snapshot.jpg";
inline constexpr std::string_view PREVIEW_SNAPSHOT_RESULT_FILE = "preview-snapshot.json";

// The saved camera bubble of a display, as the still painter uses it.
struct StillBubble {
  double x = 0.0;  // fractions of the free travel
  double y = 0.0;
  double size = 0.22;  // width as a fraction of the screen width
  std::uint32_t display_id = 1;
  std::string shape;  // "circle", "square", "rounded-square", "cutout", "widescreen", "portrait"
  bool mirror = false;
  bool border = false;
  bool hidden = false;
};

// A rectangle of pixels.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PixelRect&) const = default;
};

// The result of a composition: an error sentence, no picture (none), or the JPEG.
using StillOutcome = std::expected<std::optional<JpegData>, std::string>;

// ---- composition
// --------------------------------------------------------------------------------------------

// The window a fill cuts out of a width x height frame: the largest of the aspect ("9:16" or else 16:9),
// centred, or against the left ("left") or top ("top") edge.
PixelRect framed_crop_window(std::uint32_t width, std::uint32_t height, std::string_view crop,
                             std::string_view aspect);

// The size a stretch gives a width x height frame; none when the frame is within 1/100 of 16:9 already.
std::optional<std::pair<std::uint32_t, std::uint32_t>> stretched_size(std::uint32_t width,
                                                                      std::uint32_t height);

// Without fill the same bytes; with fill the framed window as JPEG (quality 75).
std::expected<JpegData, std::string> fit_preview_jpeg_framed(const JpegData& jpeg, bool fill,
                                                             std::string_view crop, std::string_view aspect);
// The frame resized to 16:9 (the same bytes when it is within 1/100 of it).
std::expected<JpegData, std::string> stretch_preview_jpeg(const JpegData& jpeg);

StillOutcome compose_preview_still_framed(const std::optional<JpegData>& screen,
                                          const std::optional<JpegData>& camera,
                                          const std::optional<StillBubble>& bubble, bool fill,
                                          std::string_view crop, std::string_view aspect,
                                          const std::filesystem::path& root);
StillOutcome compose_preview_still_stretched(const std::optional<JpegData>& screen,
                                             const std::optional<JpegData>& camera,
                                             const std::optional<StillBubble>& bubble,
                                             const std::filesystem::path& root);

// ---- bubble painting
// ----------------------------------------------------------------------------------------

inline constexpr std::uint8_t MASK_BOX = 0;
inline constexpr std::uint8_t MASK_ROUNDED = 1;
inline constexpr std::uint8_t MASK_ELLIPSE = 2;
inline constexpr std::uint32_t BUBBLE_RING = 3;    // border width in pixels
inline constexpr std::uint32_t BUBBLE_SHADOW = 6;  // shadow offset in pixels
inline constexpr std::uint8_t BORDER_RGBA[4] = {0xF5, 0xC4, 0x00, 0xFF};

// Whether pixel (x, y) of a w x h box lies inside the mask (kind 0 box, 1 rounded with `radius` as a fraction
// of the shorter side, 2 inscribed ellipse).
bool inside_preview_mask(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                         std::uint8_t kind, double radius);

// Halves the colour of the pixels of the hard shadow, 6 pixels right and down of the masked box, that lie
// outside the bubble itself.
void darken_preview_shadow(RgbaPicture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t w,
                           std::uint32_t h, std::uint8_t kind, double radius);

// Where and how a bubble is painted on the screen picture.
struct BubblePlacement {
  PixelRect box;     // on the screen picture, already cut at its edges
  PixelRect window;  // of the (mirrored) camera picture
  std::uint8_t kind = MASK_BOX;
  double radius = 0.0;
  bool border = false;
  bool shadow = false;
};

// Paints the camera picture into the placement's box of the canvas: the window resized to the box, masked,
// ringed with the border colour when asked, shadowed when asked.
void paint_bubble_into(RgbaPicture& canvas, const RgbaPicture& camera, const BubblePlacement& placement);

// The screen frame as RGBA with the camera bubble painted in. Errors: the decoder's text,
// PreviewError::FrameEmpty.
std::expected<RgbaPicture, std::string> paint_preview_bubble(const JpegData& screen, const JpegData& camera,
                                                             const StillBubble& bubble,
                                                             const std::filesystem::path& root);

// ---- snapshot files
// -----------------------------------------------------------------------------------------

// `preview-snapshot.json`: compact, keys in this order.
struct SnapshotResult {
  std::uint64_t stamp = 0;
  bool ok = false;
  std::string note;

  bool operator==(const SnapshotResult&) const = default;

  static constexpr std::string_view json_name = "SnapshotResult";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("stamp", &SnapshotResult::stamp), required("ok", &SnapshotResult::ok),
                      required("note", &SnapshotResult::note)};
  }
};

std::filesystem::path preview_snapshot_jpeg_path(const std::filesystem::path& root);
std::filesystem::path preview_snapshot_result_path(const std::filesystem::path& root);

// Writes the still (when one of at least one byte is given) and then the outcome record: ok with an empty
// note, or not ok with the note (PreviewError::NoPictureYet when empty). Each file goes through a temporary
// file named with the process id and the stamp and a rename. Errors: the system's text; a failed still write
// stops before the record.
std::expected<void, std::string> write_preview_snapshot_with_note(const std::filesystem::path& root,
                                                                  std::uint64_t stamp,
                                                                  const std::optional<JpegData>& jpeg,
                                                                  std::string_view note);
std::expected<void, std::string> write_preview_snapshot(const std::filesystem::path& root,
                                                        std::uint64_t stamp,
                                                        const std::optional<JpegData>& jpeg);

// The canonical path of `path` when it is the preview snapshot of root. Errors: PreviewError::StillNotOnDisk,
// PreviewError::StillNotSnapshot.
std::expected<std::filesystem::path, std::string> preview_still_file(const std::filesystem::path& root,
                                                                     std::string_view path);

// The clipboard command for a still: on Linux `xclip -selection clipboard -t image/jpeg -i PATH`.
std::vector<std::string> copy_still_image_argv(std::string_view system, const std::filesystem::path& path);

// Copies the snapshot to the clipboard; waits for the tool. Errors: those of preview_still_file, "could not
// copy the still: {}".
std::expected<void, std::string> copy_preview_still_image(const std::filesystem::path& root,
                                                          std::string_view path);

// Starts the file browser on the snapshot's folder without waiting. Errors: those of preview_still_file,
// "could not reveal the still: {}".
std::expected<void, std::string> reveal_preview_still(const std::filesystem::path& root,
                                                      std::string_view path);

}  // namespace kestrova::preview
