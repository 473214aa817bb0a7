// Button presses and releases turned into single clicks, double clicks and drag ends.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "kestro/project/motion/clicks.hpp"

namespace kestro::project {

void ClickSampler::press(std::uint8_t button, std::uint64_t time_ms, std::int32_t x, std::int32_t y,
                         std::uint32_t display_id) {
  if (button >= slots_.size()) return;
  Slot& slot = slots_[button];
  slot.pressed = true;
  slot.moved = false;
  slot.press_ms = time_ms;
  slot.sample_ms = time_ms;
  slot.sample_display = display_id;
  slot.sample_x = x;
  slot.sample_y = y;
}

void ClickSampler::sample(std::uint8_t button, std::uint64_t time_ms, std::int32_t x, std::int32_t y,
                          std::uint32_t display_id, bool moved) {
  if (button >= slots_.size() || !slots_[button].pressed) return;
  Slot& slot = slots_[button];
  slot.sample_ms = time_ms;
  slot.sample_display = display_id;
  slot.sample_x = x;
  slot.sample_y = y;
  slot.moved = slot.moved || moved;
}

void ClickSampler::release(std::uint8_t button, std::uint64_t time_ms, std::int32_t x, std::int32_t y,
                           std::uint32_t display_id) {
  if (button >= slots_.size() || !slots_[button].pressed) return;
  Slot& slot = slots_[button];
  const bool was_drag = slot.moved;
  slot.pressed = false;
  slot.moved = false;

  ClickEvent event;
  event.id = "click-" + std::to_string(next_id_++);
  event.x = x;
  event.y = y;
  event.display_id = display_id;
  event.button = button;
  if (was_drag) {
    // A drag leaves the last click as it was: a click right after it can still make a double.
    event.kind = "drag_end";
    event.time_ms = time_ms;
  } else {
    bool is_double = false;
    if (slot.last_click_ms) {
      const std::uint64_t since = time_ms > *slot.last_click_ms ? time_ms - *slot.last_click_ms : 0;
      const std::int64_t dx = std::llabs(static_cast<std::int64_t>(x) - slot.last_click_x);
      const std::int64_t dy = std::llabs(static_cast<std::int64_t>(y) - slot.last_click_y);
      is_double = since <= DOUBLE_CLICK_MS && std::max(dx, dy) < DOUBLE_CLICK_PX;
    }
    // A double also counts as the last click, so a third quick click in place is another double.
    slot.last_click_ms = time_ms;
    slot.last_click_x = x;
    slot.last_click_y = y;
    event.kind = is_double ? "double" : "single";
    event.time_ms = slot.press_ms;
  }
  events_.push_back(std::move(event));
}

std::vector<ClickEvent> ClickSampler::finish() && {
  for (std::size_t b = 0; b < slots_.size(); ++b) {
    const Slot& slot = slots_[b];
    if (slot.pressed) {
      release(static_cast<std::uint8_t>(b), slot.sample_ms, slot.sample_x, slot.sample_y, slot.sample_display);
    }
  }
  return std::move(events_);
}

}  // namespace kestro::project
