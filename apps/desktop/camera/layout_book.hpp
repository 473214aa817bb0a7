#pragma once
// Bubble positions per picture layout: while the user's switch "remember bubble position per layout" is on,
// the bubble's place is kept per (display, layout) in "bubble-layout-positions.json" of the settings folder,
// a compact JSON object {"remember": bool, "slots": [{"display_id", "layout", "x", "y"}, ...]}. The
// positions are fractions of the free travel, like the bubble's own x and y.
//
// Every operation takes the home root and reads and writes the whole file within the call; nothing is cached
// or locked, so the last writer wins. A file that does not read as a book reads as the empty book and is
// replaced by the next save. Writes go through a temporary file and a rename.
//
// Threads: any.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestrova::camera {

inline constexpr std::string_view LAYOUT_BOOK_FILE = "bubble-layout-positions.json";

// One remembered position. All four keys are required in a stored slot.
struct LayoutBubbleSlot {
  std::uint32_t display_id = 1;  // never 0 when written here
  std::string layout;            // a layout key (layout_slot_key)
  double x = 0.0;                // [0, 1]
  double y = 0.0;

  bool operator==(const LayoutBubbleSlot&) const = default;

  static constexpr std::string_view json_name = "LayoutBubbleSlot";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = LayoutBubbleSlot;
    return std::tuple{required("display_id", &S::display_id), required("layout", &S::layout),
                      required("x", &S::x), required("y", &S::y)};
  }
};

// The whole file. At most one slot per (display, layout key), in the order first stored.
struct BubbleLayoutBook {
  bool remember = false;
  std::vector<LayoutBubbleSlot> slots;

  bool operator==(const BubbleLayoutBook&) const = default;

  static constexpr std::string_view json_name = "BubbleLayoutBook";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using B = BubbleLayoutBook;
    return std::tuple{defaulted("remember", &B::remember), defaulted("slots", &B::slots)};
  }
};

// root/.kestrova/bubble-layout-positions.json
std::filesystem::path layout_book_path(const std::filesystem::path& root);

// The key a layout's slot is stored under: the layout's canonical name when the text names a layout
// ("Picture-In-Picture" gives "pip"), else the trimmed text with A to Z lower-cased ("Studio A" gives
// "studio a"). Blank text gives "".
std::string layout_slot_key(std::string_view layout);

// Sets the position of (display, layout) in the list, appending a slot when there is none; x and y clamped
// to [0, 1], display 0 stored as 1. Errors, nothing changed: "layout name is empty", "camera position must
// be a finite number".
std::expected<void, std::string> write_layout_slot(std::vector<LayoutBubbleSlot>& slots,
                                                   std::uint32_t display, std::string_view layout, double x,
                                                   double y);

// The book of the file; the empty book when the file is missing or does not read as a whole.
BubbleLayoutBook load_bubble_layout_book(const std::filesystem::path& root);

// Writes the book compact, creating the settings folder. Errors: the system's text.
std::expected<void, std::string> save_bubble_layout_book(const std::filesystem::path& root,
                                                         const BubbleLayoutBook& book);

// The user's switch.
bool remember_bubble_layouts(const std::filesystem::path& root);

// The slots of a display (0 counts as 1), in the book's order.
std::vector<LayoutBubbleSlot> layout_bubble_slots(const std::filesystem::path& root, std::uint32_t display);

// Stores one position while the switch is on; with it off, accepts anything and writes nothing.
std::expected<void, std::string> save_layout_bubble(const std::filesystem::path& root, std::uint32_t display,
                                                    std::string_view layout, double x, double y);

// Sets the switch and, when turning it on, stores the position of (display, layout) as well; a refused
// position writes nothing. Turning it off keeps the slots.
std::expected<void, std::string> set_remember_bubble_layouts(const std::filesystem::path& root, bool on,
                                                             std::uint32_t display, std::string_view layout,
                                                             double x, double y);

}  // namespace kestrova::camera
