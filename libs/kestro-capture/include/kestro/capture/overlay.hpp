#pragma once
// The live camera bubble of a running take: one Drive, held by the studio's LiveBubble while it is live. It
// answers the capture argument builder's questions (box, look, paint, hidden), records every move and look
// change with its time in the take, and writes the take's bubble segments beside the take when it closes.
//
// The Drive shares three files of the settings folder that holds its `bubbles_path`: "camera-bubbles.json"
// (its display's row), "camera-shape-settings.json" (the shape book) and "camera-bubble-live.json" (the live
// file, written by flush and deleted at close). Every file is replaced through a temporary file and a rename.
// Outside writes are told from the Drive's own by the files' modification times and the row it last saw.
//
// Threads: any. The LiveBubble's lock is held only to copy, put or take the handle. A Drive keeps its state
// behind one lock and its lists behind another; neither is held while a file is read or written, and no other
// lock is taken while one is held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::capture::overlay {

inline constexpr std::string_view ON_SCREEN_NOTE =
    "Linux capture cannot exclude one window the way ScreenCaptureKit can, so the live bubble stays off the "
    "screen. The preview still places it, and the recording keeps that placement.";
inline constexpr std::string_view LIVE_FILE = "camera-bubble-live.json";
inline constexpr std::string_view SHAPE_BOOK_FILE = "camera-shape-settings.json";

// What opens a live bubble (built by the arming of a take).
struct CameraOverlayRequest {
  std::string shape;  // parsed here
  std::filesystem::path take_path;
  std::string cutout_quality;  // parsed here; an unknown word is "balanced"
  std::optional<std::filesystem::path> bubbles_path;  // the settings folder's "camera-bubbles.json"
  std::optional<std::uint32_t> display_id;
  double x = 1.0;
  double y = 1.0;
  double size = 0.22;
  std::uint32_t slot_width = 0;  // the request's bubble box in 1/10000 of the screen, 0 when none
  std::uint32_t slot_height = 0;
  bool mirror = false;
  bool border = false;
  bool hidden = false;
  bool on_screen = false;
};

// A display's row of "camera-bubbles.json" as the Drive last read or wrote it; a field is absent when the row
// lacks the key or holds another JSON type.
struct SeenBubble {
  std::optional<double> size, x, y;
  std::optional<std::string> shape, cutout_quality;
  std::optional<bool> border, mirror, hidden;
  bool operator==(const SeenBubble&) const = default;
};
SeenBubble seen_bubble(const kestro::json::Value& row);

// The answer of Drive::look.
struct LiveBubbleLook {
  kestro::protocol::NormRect box;
  kestro::project::ShapeLook look;  // the Drive's look with its size and border
  bool circle = false;
  bool rounded_square = false;
  bool border = false;
  bool hidden = false;
  bool mirror = false;
  bool cutout = false;
};

// The live state as the live file holds it and read_live_bubble answers it.
struct LiveBubbleView {
  std::string shape;
  std::string cutout_quality;
  std::optional<std::uint32_t> display_id;  // always present: the Drive's display or 1
  double x = 0, y = 0, size = 0;
  bool border = false, mirror = false, hidden = false, toolbar = false;
  bool operator==(const LiveBubbleView&) const = default;
};

// A partial change of the live bubble; an absent field leaves that part alone.
struct LiveBubblePatch {
  std::optional<double> x, y, size;
  std::optional<double> crop, scale, pan_x, pan_y, radius, feather, feather_opacity, edge, threshold;
  std::optional<std::string> shape, cutout_quality;
  std::optional<bool> border, mirror, hidden, shadow;
};

// A placement from a bubble box.
struct Travel {
  double x = 0, y = 0, size = 0;
  bool operator==(const Travel&) const = default;
};

class Drive;

// look_from_book of the shape book beside `bubbles_path` ("[]" when it cannot be read).
kestro::project::ShapeLook load_shape_book(const std::filesystem::path& bubbles_path, std::uint32_t display,
                                           std::string_view shape, double size, bool border);
// Merges the look into the shape book beside `bubbles_path`; failures are ignored.
void save_shape_book(const std::filesystem::path& bubbles_path, std::uint32_t display, std::string_view shape,
                     const kestro::project::ShapeLook& look, double size, bool border);

std::optional<std::uint32_t> overlay_display_id(std::optional<std::uint32_t> first,
                                                std::optional<std::uint32_t> second);
Travel travel_from_norm(const kestro::protocol::NormRect& box);
// Puts the bubble's box into the request (layout custom, the whole screen and the box, the circle flag);
// nothing for a camera-only request.
void place_overlay_region(kestro::protocol::RecordRequest& request, std::string_view shape, std::uint32_t width,
                          std::uint32_t height, double x, double y, double size, double scale);

LiveBubbleView live_view_of(const Drive& drive);

// The live camera bubble of a studio: the one Drive that is live, if any. Every read-out and change goes to
// the Drive that is live when it is called; nothing happens when none is.
class LiveBubble {
 public:
  // Opens a new live bubble (closing the one that was live with length 0). Answers ON_SCREEN_NOTE when the
  // request asks for an on-screen bubble, else "". Error: "unknown camera shape {}" (nothing changes).
  std::expected<std::string, std::string> open(const CameraOverlayRequest& request);
  // Ends the live bubble and answers the take's segments (written beside the take as
  // "{file name}.bubbles.json" when there are any); none when nothing was live. `length_ms` 0: the Drive's
  // own elapsed time.
  std::vector<kestro::project::BubbleSegment> close(std::uint64_t length_ms);
  // The live Drive, if any.
  std::shared_ptr<Drive> current() const;
  // Starts counting take time now on the live Drive (the take's first frame); false when nothing is live.
  bool mark_take_started();

  // Read-outs.
  std::optional<std::string> live_shape() const;
  bool camera_hidden() const;
  std::optional<BubblePaint> saved_paint() const;
  std::optional<std::uint32_t> display() const;
  std::optional<LiveBubbleView> view() const;
  // Gives a live bubble without a display this one (0 is ignored).
  void note_unset_display(std::uint32_t display);

  // The periodic sync during a take: reload_external, then flush.
  void sync();
  // Applies a patch and saves; false when nothing is live.
  bool apply(const LiveBubblePatch& patch);
  // Flips the hidden flag; its new value, or nothing when nothing is live.
  std::optional<bool> toggle_hidden();
  // Moves the live Drive to another display; true when it did.
  bool retarget_display(std::uint32_t display);

 private:
  mutable std::mutex mutex_;  // held only to copy, put or take the handle
  std::shared_ptr<Drive> drive_;
};

class Drive {
 public:
  using Clock = std::chrono::steady_clock;

  Drive(std::filesystem::path take_path, std::optional<std::filesystem::path> bubbles_path);

  const std::filesystem::path take_path;
  const std::optional<std::filesystem::path> bubbles_path;

  Travel position() const;
  std::string shape_name() const;
  std::string quality_name() const;
  std::optional<std::uint32_t> display() const;
  bool hidden() const;
  bool dirty() const { return dirty_.load(); }
  std::vector<kestro::project::MoveSample> moves() const;
  std::vector<kestro::project::ChromeMark> marks() const;

  // Milliseconds since `started`; 0 when not started or started in the future.
  std::uint64_t elapsed_ms() const;
  void stamp_started(Clock::time_point at);

  LiveBubbleLook look(std::uint32_t width, std::uint32_t height) const;
  void sample_move(std::uint64_t time_ms);
  void note_chrome(std::uint64_t time_ms);
  // Stores x and y unclamped; true (and dirty) when either moved by more than 0.0001.
  bool set_travel(double x, double y);
  void clear_slots();

  // Saves the row and the live file when dirty.
  void flush();
  // Takes over changes of the shape book and of the Drive's row written by others.
  void reload_external();

 private:
  friend class LiveBubble;
  friend LiveBubbleView live_view_of(const Drive&);

  struct State {
    double x = 1.0, y = 1.0, size = 0.22;
    std::string shape = "widescreen";
    bool mirror = false, border = false, hidden = false;
    std::string cutout_quality = "balanced";
    std::optional<std::uint32_t> display_id;
    std::optional<Clock::time_point> started;
    std::optional<std::filesystem::file_time_type> bubbles_seen_at;
    std::optional<SeenBubble> seen;
    kestro::project::ShapeLook shape_look;
    std::optional<std::filesystem::file_time_type> book_seen_at;
    std::uint32_t slot_width = 0, slot_height = 0;
  };
  State snapshot() const;
  std::uint32_t display_or_one() const;

  mutable std::mutex state_mutex_;
  State state_;
  mutable std::mutex lists_mutex_;
  std::vector<kestro::project::MoveSample> moves_;
  std::vector<kestro::project::ChromeMark> marks_;
  std::atomic<bool> dirty_{false};
};

}  // namespace kestro::capture::overlay

namespace kestro::capture::bubble_chrome {

// One display's row of "camera-bubbles.json" as the capture side uses it.
struct BubbleFileRow {
  std::string shape = "widescreen";
  std::string cutout_quality = "balanced";
  double x = 1.0, y = 1.0, size = 0.22;
  std::uint32_t display_id = 1;
  bool mirror = false, border = false, hidden = false;
  bool operator==(const BubbleFileRow&) const = default;
};

// The display's row (0 counts as 1) of "camera-bubbles.json" under kestro::sys::settings_home()/.kestrova; nothing when
// the file is missing, is no JSON array or has no row of that display. Missing keys take the defaults above.
std::optional<BubbleFileRow> saved_bubble_row(std::uint32_t display);
// The same, from a given file.
std::optional<BubbleFileRow> bubble_row_in(const std::filesystem::path& bubbles_path, std::uint32_t display);
// The bubble file's text with the row set (keys of other writers kept) or appended; text that is no JSON array
// is replaced by an array of the row. Compact, keys in byte order.
std::string upsert_camera_bubble_json(std::string_view text, const BubbleFileRow& row);

}  // namespace kestro::capture::bubble_chrome
