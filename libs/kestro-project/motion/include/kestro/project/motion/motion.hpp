#pragma once

// The motion plan of a take or a project timeline: its records and side file, the projection of click
// markers into it, the preset catalog, the ffmpeg filter texts that render it, its contact sheet and the
// glyphs of its overlay texts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestro::project {

// ---------------------------------------------------------------------------------------------
// Records. Times are milliseconds on the take's or the project's timeline.

// The parameters of one placed effect. The first five are required when read; a float that is not finite
// once read makes the record invalid.
struct MotionParams {
  float magnitude = 0.0f;
  std::uint64_t duration_ms = 0;  // the effect's span, centred on the instance's at_ms
  std::uint64_t hold_ms = 0;      // held after the span
  std::string easing;             // "linear", "ease-in", "ease-out" or "ease-in-out"
  bool enabled = false;
  float dx = 0.0f;  // offsets of the presets that move the picture, as fractions of the frame
  float dy = 0.0f;
  std::string shape;
  std::string text;
  float rate = 0.0f;  // playback rate of a speed ramp; absent reads as 0

  bool operator==(const MotionParams&) const = default;

  static constexpr std::string_view json_name = "MotionParams";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{finite(required("magnitude", &MotionParams::magnitude)),
                      required("duration_ms", &MotionParams::duration_ms),
                      required("hold_ms", &MotionParams::hold_ms),
                      required("easing", &MotionParams::easing),
                      required("enabled", &MotionParams::enabled),
                      finite(defaulted("dx", &MotionParams::dx)),
                      finite(defaulted("dy", &MotionParams::dy)),
                      defaulted("shape", &MotionParams::shape),
                      defaulted("text", &MotionParams::text),
                      finite(defaulted("rate", &MotionParams::rate))};
  }
};

// A moment of the take that motion relates to: one per click marker.
struct MotionBeat {
  std::string id;  // "beat-{marker id}"
  std::uint64_t time_ms = 0;
  std::string purpose;  // the marker's kind
  std::string enter;    // the preset anchored here, or "none"
  std::string exit;     // "hold"
  std::string preset;   // the same as enter

  bool operator==(const MotionBeat&) const = default;

  static constexpr std::string_view json_name = "MotionBeat";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &MotionBeat::id),           required("time_ms", &MotionBeat::time_ms),
                      required("purpose", &MotionBeat::purpose), required("enter", &MotionBeat::enter),
                      required("exit", &MotionBeat::exit),       required("preset", &MotionBeat::preset)};
  }
};

// One preset placed on the timeline, anchored to a click marker.
struct MotionInstance {
  std::string id;
  std::string preset;  // a catalog id: "click-zoom", "pan", "lower-third", …
  std::string klass;   // the preset's class ("class" in the file)
  std::uint64_t at_ms = 0;
  std::string marker_id;
  MotionParams params;

  bool operator==(const MotionInstance&) const = default;

  static constexpr std::string_view json_name = "MotionInstance";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &MotionInstance::id),
                      required("preset", &MotionInstance::preset),
                      required("class", &MotionInstance::klass),
                      required("at_ms", &MotionInstance::at_ms),
                      required("marker_id", &MotionInstance::marker_id),
                      required("params", &MotionInstance::params)};
  }
};

struct MotionCue {
  std::string id;  // "cue-{beat id}"
  std::uint64_t time_ms = 0;
  std::string kind;  // the beat's purpose

  bool operator==(const MotionCue&) const = default;

  static constexpr std::string_view json_name = "MotionCue";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &MotionCue::id), required("time_ms", &MotionCue::time_ms),
                      required("kind", &MotionCue::kind)};
  }
};

struct MotionSpec {
  std::uint32_t version = 0;
  std::uint64_t seed = 0;
  std::vector<MotionBeat> beats;          // one per marker, in marker order
  std::vector<MotionInstance> instances;  // in placement order
  std::vector<MotionCue> cues;            // one per beat
  std::vector<std::string> formats;       // the aspect ratios planned for output

  bool operator==(const MotionSpec&) const = default;

  static constexpr std::string_view json_name = "MotionSpec";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{
        required("version", &MotionSpec::version), required("seed", &MotionSpec::seed),
        required("beats", &MotionSpec::beats),     required("instances", &MotionSpec::instances),
        required("cues", &MotionSpec::cues),       required("formats", &MotionSpec::formats)};
  }
};

// The motion state at one moment, for one output format: an entry of a contact sheet. The crop is in
// pixels of the frame size the sheet was asked for.
struct MotionFrame {
  std::uint64_t time_ms = 0;
  std::string reason;
  std::string format;
  std::string preset;
  float amount = 0.0f;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_w = 0;
  std::uint32_t crop_h = 0;
  std::string overlay;
  std::string overlay_kind;
  float rate = 0.0f;
  float fade = 0.0f;

  bool operator==(const MotionFrame&) const = default;

  static constexpr std::string_view json_name = "MotionFrame";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("time_ms", &MotionFrame::time_ms),
                      required("reason", &MotionFrame::reason),
                      required("format", &MotionFrame::format),
                      required("preset", &MotionFrame::preset),
                      required("amount", &MotionFrame::amount),
                      required("crop_x", &MotionFrame::crop_x),
                      required("crop_y", &MotionFrame::crop_y),
                      required("crop_w", &MotionFrame::crop_w),
                      required("crop_h", &MotionFrame::crop_h),
                      required("overlay", &MotionFrame::overlay),
                      required("overlay_kind", &MotionFrame::overlay_kind),
                      required("rate", &MotionFrame::rate),
                      required("fade", &MotionFrame::fade)};
  }
};

// ---------------------------------------------------------------------------------------------
// The side file.

inline constexpr std::string_view PROJECT_MOTION_FILE = "motion.json";

// "{stem}.motion.json" beside the take (the stem rule of take_side_path).
std::filesystem::path take_motion_path(const std::filesystem::path& take);

// The specification in the file; none when the file is missing, unreadable or not a valid specification.
std::optional<MotionSpec> load_motion(const std::filesystem::path& path);

// Writes the specification's pretty form, creating the parent folders first, through an atomic replace. An
// existing file that is not a valid specification is first kept as "{path}.bad"; an existing file that
// cannot be read (for a reason other than its absence) is left alone and its read error answered. A number
// that is not finite is refused ("a number is not finite"): the file would never read again. Errors are the
// system's text ("Permission denied (os error 13)").
std::expected<void, std::string> save_motion(const std::filesystem::path& path, const MotionSpec& spec);

// Version 1, seed 1, nothing placed, formats "16:9", "9:16", "1:1".
MotionSpec empty_spec();

// Gives a rendered output an empty plan of its own, so that its motion is never applied twice.
std::expected<void, std::string> mark_rendered_output(const std::filesystem::path& output);

// ---------------------------------------------------------------------------------------------
// Click markers projected into the plan.

// Rebuilds the derived part of the plan from the markers: click-zoom instances from the markers' zoom
// edits (every other "click-zoom" instance is dropped), anchored instances moved to their marker's time,
// one beat and one cue per marker. Projecting twice equals projecting once.
void project_events(MotionSpec& spec, const std::vector<ClickEvent>& events);

// empty_spec() with the markers projected into it.
MotionSpec derive_motion(const std::vector<ClickEvent>& events);

// Loads the file (an absent or invalid one starts empty), projects the markers, saves and returns the plan.
std::expected<MotionSpec, std::string> sync_motion_file(const std::filesystem::path& path,
                                                        const std::vector<ClickEvent>& events);

// The preset anchored at a marker by an enabled instance: "click-zoom" when one is, else the shortest
// name (the first of equally short ones); "none" without any.
std::string preset_on(const MotionSpec& spec, std::string_view marker_id);

// Whether an enabled instance's span, from at_ms − duration/2 to at_ms + max(duration/2, 1) + hold, meets the
// half-open range [start_ms, end_ms).
bool instance_overlaps(const MotionInstance& instance, std::uint64_t start_ms, std::uint64_t end_ms);

// ---------------------------------------------------------------------------------------------
// The preset catalog and output formats.

struct MotionPreset {
  std::string id;
  std::string klass;
  std::string label;
  MotionParams params;

  bool operator==(const MotionPreset&) const = default;
};

inline constexpr std::string_view PRESET_REFUSAL =
    "preset is click-zoom, pan, bubble-move, lower-third, callout, headline, speed-ramp, or transition";
inline constexpr std::string_view FORMAT_REFUSAL = "format is 16:9, 9:16, or 1:1";

// The eight presets, in catalog order, built fresh.
std::vector<MotionPreset> preset_catalog();
MotionPreset preset(std::string_view id, std::string_view klass, std::string_view label,
                    const MotionParams& params);

// The entry named loosely: trimmed, ASCII lower case, "_" as "-", with the aliases zoom, clickzoom, speed,
// speedramp, bubble, camera-bubble and lowerthird. Error: PRESET_REFUSAL.
std::expected<MotionPreset, std::string> find_preset(std::string_view name);

// Places a preset at a marker: a click zoom becomes the marker's own zoom edit, any other preset an instance
// (an existing one of that preset at that marker is enabled and moved again); then the markers are projected
// into the plan. Errors, checked in this order, leave both unchanged: PRESET_REFUSAL, "name one marker",
// "no marker {}", "a key marker cannot zoom".
std::expected<void, std::string> apply_motion_preset(std::vector<ClickEvent>& events, MotionSpec& spec,
                                                     std::string_view preset, std::string_view marker);

// "16:9", "9:16" or "1:1" for a loosely written format (empty: "16:9"; "x" for ":"; landscape, portrait,
// square). Error: FORMAT_REFUSAL.
std::expected<std::string, std::string> normalize_format(std::string_view format);

// The visible window of a format inside a frame, in pixels, with even sizes and positions.
struct FormatWindow {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const FormatWindow&) const = default;
};

// The whole frame for "16:9"; for "9:16" and "1:1" the largest window of that shape centred on (cx, cy) as
// far as the frame allows. Error: FORMAT_REFUSAL.
std::expected<FormatWindow, std::string> format_window(std::string_view format, std::uint32_t width,
                                                       std::uint32_t height, std::int32_t cx,
                                                       std::int32_t cy);

// ---------------------------------------------------------------------------------------------
// Overlay text glyphs.

// The rectangles "between(X,{x0},{x1})*between(Y,{y0},{y1})" of the text's lit glyph pixels, each glyph of
// 5 by 7 pixels scaled by a whole factor that fits the text between x0 and limit and into the box's height,
// centred vertically in the box. A text that does not fit is cut at the first character that reaches the
// limit.
std::vector<std::string> text_rects(std::string_view text, std::uint32_t x0, std::uint32_t box_top,
                                    std::uint32_t box_height, std::uint32_t limit);

// ---------------------------------------------------------------------------------------------
// Expression helpers of the filters.

// A number as written into filter expressions: three decimals at most (ties to the even digit), without
// trailing zeros or point; locale-independent.
std::string fmt_num(double value);

// "(a+b)" built as a balanced tree: "0" for none, the item itself for one.
std::string balanced_sum(const std::vector<std::string>& items);

// The strength of an effect over the variable: rising over half_s to 1 at start_s, held for hold_s, falling
// over half_s; shaped by the easing.
std::string envelope_expr(std::string_view variable, std::string_view easing, double start_s, double half_s,
                          double hold_s);

// The same curve as a number, at t_ms for an effect centred at at_ms.
float effect_envelope(std::string_view easing, std::uint64_t t_ms, std::uint64_t at_ms,
                      std::uint64_t duration_ms, std::uint64_t hold_ms);

// A geq filter that moves each channel towards the colour (red in the lowest byte) by (alpha)*(mask).
std::string blend_geq(std::string_view mask, std::uint32_t colour, std::string_view alpha);

// ---------------------------------------------------------------------------------------------
// The screen filter: click zooms and pans in one zoompan, then a chain of per-pixel blends for each overlay
// (lower third, callout, headline, bubble move) of the range [start_ms, end_ms). Time 0 of the filter is
// start_ms. None when there is nothing to draw or the frame is smaller than 2 by 2.
std::optional<std::string> motion_screen_filter(std::uint32_t width, std::uint32_t height,
                                                const std::vector<ClickEvent>& events, const MotionSpec& spec,
                                                double fps, std::uint64_t start_ms, std::uint64_t end_ms);

// ---------------------------------------------------------------------------------------------
// Speed ramps, dips and the sound that follows the ramps. Ranges are [start_ms, end_ms) of the take; times
// inside the filters are seconds from start_ms. An absent text means the range needs no such filter.

// One stretch of constant rate inside a speed ramp, in seconds from the range start (3 decimals).
struct SpeedPiece {
  double start = 0.0;
  double end = 0.0;
  double rate = 1.0;  // 0.25 .. 4; 2 plays twice as fast

  bool operator==(const SpeedPiece&) const = default;
};

// The pieces of the enabled "speed-ramp" instances that meet the range: each ramp's span cut into eight,
// each piece at the strongest ramp's rate at its middle. Time outside the ramps gets no piece.
std::vector<SpeedPiece> speed_pieces(const std::vector<MotionInstance>& instances, std::uint64_t start_ms,
                                     std::uint64_t end_ms);

// "setpts='(…)/TB'": the time map that moves every frame to its output time.
std::optional<std::string> motion_speed_filter(const MotionSpec& spec, std::uint64_t start_ms,
                                               std::uint64_t end_ms);

// The sound cut into the pieces' segments, each re-timed with atempo and joined again into [aout].
std::optional<std::string> motion_audio_from(const MotionSpec& spec, std::uint64_t start_ms,
                                             std::uint64_t end_ms, std::string_view input);
// motion_audio_from with the first input's sound, "[0:a]".
std::optional<std::string> motion_audio_filter(const MotionSpec& spec, std::uint64_t start_ms,
                                               std::uint64_t end_ms);

// The dip to black of one transition: two timed fades, or a darkening by its envelope when the dip starts
// before the range does.
std::string dip_filter(const MotionInstance& instance, std::uint64_t start_ms);
// The dips of the enabled "transition" instances that meet the range, joined with ",".
std::optional<std::string> motion_dip_filter(const MotionSpec& spec, std::uint64_t start_ms,
                                             std::uint64_t end_ms);

// The screen filter, then the dips (none below 2 by 2 pixels).
std::optional<std::string> motion_picture_filter(std::uint32_t width, std::uint32_t height,
                                                 const std::vector<ClickEvent>& events,
                                                 const MotionSpec& spec, double fps, std::uint64_t start_ms,
                                                 std::uint64_t end_ms);
// Everything a take's picture needs: the picture filter, then the speed ramps' time map. The size is not
// tested here: a picture of any size keeps its ramps.
std::optional<std::string> motion_export_filter(std::uint32_t width, std::uint32_t height,
                                                const std::vector<ClickEvent>& events, const MotionSpec& spec,
                                                double fps, std::uint64_t start_ms, std::uint64_t end_ms);

// ---------------------------------------------------------------------------------------------
// Motion frames and the contact sheet.

inline constexpr std::string_view NO_BEATS = "this take has no beats to review";

// The motion state at a moment for one output format: the visible crop (format window, zoom, pan), the
// preset in effect, the strongest overlay, the playback rate and the dip. `reason` is empty. Error:
// FORMAT_REFUSAL.
std::expected<MotionFrame, std::string> frame_at(const std::vector<ClickEvent>& events,
                                                 const MotionSpec& spec, std::uint64_t time_ms,
                                                 std::string_view format, std::uint32_t width,
                                                 std::uint32_t height);

// One frame per beat ("beat"), then five across the shortest enabled effect ("transition"). Errors: NO_BEATS
// when there is nothing to show, else FORMAT_REFUSAL.
std::expected<std::vector<MotionFrame>, std::string> contact_sheet(const std::vector<ClickEvent>& events,
                                                                   const MotionSpec& spec,
                                                                   std::string_view format,
                                                                   std::uint32_t width, std::uint32_t height);

// Writes "contact.json" and one 160 by 90 black-and-white "frame-NNN.ppm" per frame (the crop in white) into
// the folder, creating it. Errors: NO_BEATS for no frames, else the system's text of the first failure.
std::expected<void, std::string> write_contact_sheet(const std::filesystem::path& folder,
                                                     const std::vector<MotionFrame>& frames,
                                                     std::uint32_t width, std::uint32_t height);

}  // namespace kestro::project
