/*
 * Keeps the per-layout bubble positions as one JSON book in the settings folder. Every operation
 * loads the whole book, edits it in memory and, when it writes, saves the whole book back.
 * write_layout_slot is the single place a position is checked and normalized, so
 * save_layout_bubble and set_remember_bubble_layouts share its rules. Loading never fails: a
 * missing, non-UTF-8 or unparsable file reads as the default book, with the switch off and no
 * slots.
 */
#include "camera/layout_book.hpp"

#include <algorithm>
#include <cmath>

#include "camera/camera_errors.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/file.hpp"
#include "app/storage.hpp"

namespace kestrova::camera {

namespace fs = std::filesystem;
namespace json = kestro::json;

fs::path layout_book_path(const fs::path& root) {
  return kestro::sys::settings_folder(root) / LAYOUT_BOOK_FILE;
}

std::string layout_slot_key(std::string_view layout) {
  const std::string_view trimmed = json::trim(layout);
  // Recognized layout names collapse to one canonical key, so different spellings of the same
  // layout share a slot; other text only gets ASCII lower-casing.
  if (const auto mode = kestro::protocol::layout_from_name(trimmed)) {
    return std::string(kestro::protocol::layout_name(*mode));
  }
  return json::ascii_lower(trimmed);
}

std::expected<void, std::string> write_layout_slot(std::vector<LayoutBubbleSlot>& slots,
                                                   std::uint32_t display, std::string_view layout, double x,
                                                   double y) {
  std::string key = layout_slot_key(layout);
  // The check comes after trimming, so a name of only whitespace is refused too.
  if (key.empty()) return camera_refusal(CameraError::LayoutNameEmpty);
  // Non-finite values are refused before clamping because std::clamp would pass NaN through
  // unchanged; x = 1.4 becomes 1.0, but NaN is an error.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return std::unexpected(std::string(kestro::project::NOT_FINITE_POSITION));
  }
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  // Display 0 is stored as 1, matching layout_bubble_slots, which also reads 0 as 1, so the slot
  // is found again.
  if (display == 0) display = 1;
  // Matching on display and key together keeps at most one slot per pair; an update keeps the
  // slot's place in the list.
  const auto it = std::find_if(slots.begin(), slots.end(), [&](const LayoutBubbleSlot& s) {
    return s.display_id == display && s.layout == key;
  });
  if (it != slots.end()) {
    it->x = x;
    it->y = y;
  } else {
    slots.push_back({display, std::move(key), x, y});
  }
  return {};
}

BubbleLayoutBook load_bubble_layout_book(const fs::path& root) {
  const auto text = kestro::sys::read_file(layout_book_path(root));
  // A file that is not valid UTF-8 is never parsed and reads as the empty book, which the next
  // save overwrites.
  if (!text || !json::is_valid_utf8(*text)) return {};
  auto book = json::from_str<BubbleLayoutBook>(*text);
  return book ? std::move(*book) : BubbleLayoutBook{};
}

std::expected<void, std::string> save_bubble_layout_book(const fs::path& root, const BubbleLayoutBook& book) {
  // The settings folder is created first so the atomic write has a directory to land in.
  if (auto made = app::create_settings_dir(root); !made) return made;
  auto text = json::to_file_text(book, json::Style::Compact);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = kestro::sys::write_file_atomic(layout_book_path(root), *text); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

bool remember_bubble_layouts(const fs::path& root) {
  return load_bubble_layout_book(root).remember;
}

std::vector<LayoutBubbleSlot> layout_bubble_slots(const fs::path& root, std::uint32_t display) {
  if (display == 0) display = 1;
  std::vector<LayoutBubbleSlot> slots = load_bubble_layout_book(root).slots;
  // Only this display's slots are kept, in the order the book stores them.
  std::erase_if(slots, [&](const LayoutBubbleSlot& s) { return s.display_id != display; });
  return slots;
}

std::expected<void, std::string> save_layout_bubble(const fs::path& root, std::uint32_t display,
                                                    std::string_view layout, double x, double y) {
  BubbleLayoutBook book = load_bubble_layout_book(root);
  // The switch is checked before any validation, so while it is off even a NaN position returns
  // success.
  if (!book.remember) return {};
  if (auto written = write_layout_slot(book.slots, display, layout, x, y); !written) return written;
  return save_bubble_layout_book(root, book);
}

std::expected<void, std::string> set_remember_bubble_layouts(const fs::path& root, bool on,
                                                             std::uint32_t display, std::string_view layout,
                                                             double x, double y) {
  BubbleLayoutBook book = load_bubble_layout_book(root);
  book.remember = on;
  if (on) {
    // Turning the switch off skips write_layout_slot, so the given position is ignored and the old
    // slots are saved unchanged.
    if (auto written = write_layout_slot(book.slots, display, layout, x, y); !written) return written;
  }
  return save_bubble_layout_book(root, book);
}

}  // namespace kestrova::camera
