#pragma once

// The camera bubble's shared vocabulary and geometry, and its spans over a take's or project's timeline:
//   - the shape and cutout quality words (user input and files may carry aliases; records hold the
//     canonical word);
//   - a bubble's box on a screen, in ten-thousandths of the screen, from its position (fractions of the
//     free travel) and size (fraction of the screen width);
//   - bubble segments: made from a take's recorded moves and look changes, and edited in a timeline;
//   - the project camera region, "camera-region.json" of a project folder;
//   - the ffmpeg filter graph that lays the camera over the screen when they are separate tracks.
//
// Everything here is a pure function of its arguments, apart from the camera region file functions, which
// touch only the file they name, and the mix output guard, which resolves paths. Any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::project {

// The look a segment takes when none is given, and that every segment made from scratch starts with.
inline constexpr ShapeLook SEGMENT_DEFAULT_LOOK{.size = 0.22,
                                                .crop = 1.0,
                                                .scale = 1.0,
                                                .pan_x = 0,
                                                .pan_y = 0,
                                                .radius = 0.22,
                                                .feather = 0,
                                                .feather_opacity = 1.0,
                                                .edge = 0.35,
                                                .threshold = 0.45,
                                                .border = false,
                                                .shadow = false};

// One span of the bubble, with one place, size, shape, look and set of flags. The first seven fields are
// required when read; an array of seven to eleven values in field order is accepted too.
struct BubbleSegment {
  std::string id;  // "bubble-{n}"
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  double x = 1.0;  // fraction of the free travel, [0, 1]
  double y = 1.0;
  double size = 0.22;  // bubble width as a fraction of the screen width
  std::string shape;   // canonical shape word
  bool border = false;
  bool mirror = false;
  bool hidden = false;
  ShapeLook look = SEGMENT_DEFAULT_LOOK;

  // Field by field; numbers compared exactly, so a NaN equals nothing.
  bool operator==(const BubbleSegment&) const = default;

  static constexpr std::string_view json_name = "BubbleSegment";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &BubbleSegment::id),
                      required("start_ms", &BubbleSegment::start_ms),
                      required("end_ms", &BubbleSegment::end_ms),
                      required("x", &BubbleSegment::x),
                      required("y", &BubbleSegment::y),
                      required("size", &BubbleSegment::size),
                      required("shape", &BubbleSegment::shape),
                      defaulted("border", &BubbleSegment::border),
                      defaulted("mirror", &BubbleSegment::mirror),
                      defaulted("hidden", &BubbleSegment::hidden),
                      defaulted("look", &BubbleSegment::look)};
  }
};

// ---- sentences

inline constexpr std::string_view NOT_FINITE_POSITION = "camera position must be a finite number";
inline constexpr std::string_view SEGMENT_TOO_SHORT = "that segment is too short to split";
inline constexpr std::string_view PROJECT_NOT_ON_DISK = "that project is not on disk";
// "unknown camera shape {}", "unknown cutout quality {}", "unknown bubble segment {}"
std::string unknown_camera_shape(std::string_view lowered);
std::string unknown_cutout_quality(std::string_view lowered);
std::string unknown_bubble_segment(std::string_view id);

// ---- words

// The canonical shape word of a text: trimmed of Unicode white space, ASCII lower-cased, then one of
// "circle"; "square" or "1:1"; "rounded-square", "rounded_square", "rounded square", "rounded" or "round";
// "cutout"; "widescreen", "wide" or "16:9"; "portrait" or "9:16". Anything else: "unknown camera shape {}"
// with the trimmed, lower-cased text.
std::expected<std::string, std::string> parse_bubble_shape(std::string_view text);

// "fast", "balanced" or "accurate", trimmed and ASCII lower-cased; anything else: "unknown cutout quality
// {}". No default here: the records that carry a quality default to "balanced".
std::expected<std::string, std::string> parse_cutout_quality(std::string_view text);

// ---- boxes
//
// A box is in ten-thousandths of the screen: x and width of its width, y and height of its height. Every box
// has width and height in [1, 10000] and lies wholly on the screen. A screen side of 0 counts as 16 wide or
// 9 high. Positions that are not finite count as 1 (right or bottom edge); others are clamped to [0, 1].

// The box of a bubble whose size the caller has settled: a size that is not finite counts as 0.22, one below
// 0.02 as 0.02. `shape` is compared exactly: "portrait" is 9:16, "widescreen" 16:9, any other text square.
// A box too big for the screen is shrunk, keeping its aspect.
protocol::NormRect placed_fraction(std::string_view shape, std::uint32_t screen_width,
                                   std::uint32_t screen_height, double x, double y, double size);

// The box of a bubble of any shape but "cutout": the size (0.22 when not finite) clamped to [0.12, 0.6],
// then placed_fraction.
protocol::NormRect bubble_box(std::string_view shape, std::uint32_t screen_width, std::uint32_t screen_height,
                              double x, double y, double size);

// The square box of a "cutout" bubble: size (0.34 when not finite) clamped to [0.12, 0.6] times scale (1
// when not finite) clamped to [0.5, 3], capped so the square fits the screen, at least 0.02.
protocol::NormRect cutout_bubble_box(std::uint32_t screen_width, std::uint32_t screen_height, double x,
                                     double y, double size, double scale);

// ---- segments

// The placement of a segment where no move exists, and the one reset_bubble_default puts back.
inline constexpr double SEGMENT_DEFAULT_X = 1.0;
inline constexpr double SEGMENT_DEFAULT_Y = 1.0;
inline constexpr double SEGMENT_DEFAULT_SIZE = 0.22;

// One recorded position of the bubble during a take.
struct MoveSample {
  std::uint64_t time_ms = 0;  // milliseconds from the start of the take
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;

  bool operator==(const MoveSample&) const = default;
};

// One look change of the bubble during a take: from `time_ms` on, the bubble has this shape, look and flags.
struct ChromeMark {
  std::string shape;
  ShapeLook look;
  std::uint64_t time_ms = 0;
  bool border = false;
  bool mirror = false;
  bool hidden = false;

  bool operator==(const ChromeMark&) const = default;
};

// The segments of a take of `length_ms` (0 counts as 1) from its moves: one segment per move that changes
// the place or size by 0.0001 or more (after clamping), in time order, the first from 0, the last to the
// end, each at least 1 ms long and none overlapping; ids "bubble-1", "bubble-2", ...; the default look, no
// flags. No moves give one segment at the default placement. Errors: the shape's sentence, or
// NOT_FINITE_POSITION for a move with a position or size that is not finite.
std::expected<std::vector<BubbleSegment>, std::string> segments_from_moves(
    std::uint64_t length_ms, std::string_view shape, const std::vector<MoveSample>& moves);

// Cuts the segments at the look changes that fall strictly inside them; each piece takes the shape, look
// and flags of the last change at or before its start (keeping its own place and size) and the ids are
// numbered afresh. Nothing changes when either list is empty.
void apply_chrome_marks(std::vector<BubbleSegment>& segments, const std::vector<ChromeMark>& marks);

// Places the segment `id`: x and y clamped to [0, 1], size to [0.12, 0.6], the canonical shape. Errors, in
// this order: the shape's sentence, NOT_FINITE_POSITION, unknown_bubble_segment. Nothing changes on error.
std::expected<void, std::string> set_bubble(std::vector<BubbleSegment>& segments, std::string_view id,
                                            double x, double y, double size, std::string_view shape);

// The one segment "bubble-1" of a timeline of `length_ms` (0 counts as 1) at the given placement, with the
// default look and no flags. Errors: the shape's sentence, NOT_FINITE_POSITION.
std::expected<BubbleSegment, std::string> seed_bubble(std::uint64_t length_ms, std::string_view shape,
                                                      double x, double y, double size);

// Splits the segment `id` at its middle; the second half, inserted after it, gets the id one above the
// largest "bubble-N" of the list, which is answered. Errors: unknown_bubble_segment, SEGMENT_TOO_SHORT.
std::expected<std::string, std::string> split_bubble(std::vector<BubbleSegment>& segments,
                                                     std::string_view id);

// Copies the place, size and shape of the segment `id` to every segment. Error: unknown_bubble_segment.
std::expected<void, std::string> apply_bubble_to_all(std::vector<BubbleSegment>& segments,
                                                     std::string_view id);

// Puts the segment `id` back at the default placement, shape "widescreen", no flags; its look stays.
// Error: unknown_bubble_segment.
std::expected<void, std::string> reset_bubble_default(std::vector<BubbleSegment>& segments,
                                                      std::string_view id);

// The segments as a JSON value (an array of objects), as replies and timeline values carry them.
// Two segment lists are the same when `==` says so: same length, fields equal, numbers compared exactly.
kestro::json::Value bubbles_value(const std::vector<BubbleSegment>& segments);

// ---- project camera region

inline constexpr std::string_view CAMERA_REGION_FILE = "camera-region.json";

// The bubble placement a project keeps of its own. All four keys are required when read.
struct ProjectCameraRegion {
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;
  std::string shape;

  bool operator==(const ProjectCameraRegion&) const = default;

  static constexpr std::string_view json_name = "ProjectCameraRegion";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using R = ProjectCameraRegion;
    return std::tuple{required("x", &R::x), required("y", &R::y), required("size", &R::size),
                      required("shape", &R::shape)};
  }
};

// The region of "camera-region.json" in the project folder, clamped and with the canonical shape; nothing
// when the file is missing, does not read, has an unknown shape or a number that is not finite.
std::optional<ProjectCameraRegion> load_project_camera_region(const std::filesystem::path& project_folder);

// Writes the region, clamped and with the canonical shape, as the folder's "camera-region.json" (pretty,
// replacing the file whole). Errors: PROJECT_NOT_ON_DISK when the path is no existing folder, the shape's
// sentence, NOT_FINITE_POSITION, the system's text of a failed write.
std::expected<void, std::string> remember_project_camera_region(const std::filesystem::path& project_folder,
                                                                const ProjectCameraRegion& region);

// The region of the last segment of the list, clamped and with the canonical shape; nothing for an empty
// list, an unknown shape or a number that is not finite.
std::optional<ProjectCameraRegion> project_camera_region_from_bubbles(
    const std::vector<BubbleSegment>& segments);

// ---- the mix graph: the camera laid over the screen, span by span, when they are separate tracks
//
// ffmpeg inputs: 0 the screen, 1 the camera, 2 on the microphones. The video graph reads "[0:v]" and "[1:v]"
// and ends in "[vout]". Numbers are written locale-independently.

inline constexpr std::string_view NO_BUBBLE_SEGMENT = "there is no bubble segment on this timeline";
inline constexpr std::string_view NO_SCREEN_SIZE = "could not read the screen size";
inline constexpr std::string_view SEGMENTS_OVERLAP = "bubble segments overlap";
inline constexpr std::string_view MIX_OVERWRITES_INPUT = "the mix writes a new file. The recorded tracks stay.";

// The chain that turns the camera picture into the segment's bubble on a width × height screen: mirror,
// scale to cover, crop to the bubble with the look's pan, the shape's alpha mask and ring, the square border.
std::string shape_chain(const BubbleSegment& segment, std::uint32_t width, std::uint32_t height);

// The camera shaped once for each different look (the segments with the same shape chain share it) and laid
// over the screen, segment by segment, during each span (start inclusive, end exclusive, the last also at its
// end; a hidden one never). Errors, in this order:
// NO_BUBBLE_SEGMENT, NO_SCREEN_SIZE (a side below 2), SEGMENTS_OVERLAP (after sorting by start and end).
std::expected<std::string, std::string> bubble_mix_filter(const std::vector<BubbleSegment>& segments,
                                                          std::uint32_t width, std::uint32_t height);

// bubble_mix_filter, with a screen chain that is not blank run on the screen first ("[zscreen]").
std::expected<std::string, std::string> bubble_mix_graph(const std::vector<BubbleSegment>& segments,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::optional<std::string_view> screen_chain);

// The microphone part for `tracks` inputs from 2 on: the graph (empty below two tracks, else one amix ending
// in "[aout]") and the label to map ("0:a:0?" for none, "2:a:0" for one, "[aout]").
struct MixAudio {
  std::string graph;
  std::string map;
  bool operator==(const MixAudio&) const = default;
};
MixAudio bubble_mix_audio(std::size_t tracks);

// Refuses with MIX_OVERWRITES_INPUT an output that is one of the inputs: the same path component by
// component (repeated separators and "." components aside), or the same file once both resolve.
std::expected<void, std::string> mix_output_spares(const std::vector<std::filesystem::path>& inputs,
                                                   const std::filesystem::path& output);

}  // namespace kestro::project
