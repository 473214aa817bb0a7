#pragma once

// The records of the clicks and key markers recorded during a take, with the zooms attached to them, in
// their stored form. The operations on them are in clicks.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestro::project {

// A zoom towards an event, over a window centred on the event's time.
struct ZoomEdit {
  float magnitude = 1.0f;         // strength; 1 shows the picture at twice its size at the peak
  std::uint64_t duration_ms = 0;  // length of the window, centred on the event's time
  std::string easing;             // "linear", "ease-in", "ease-out" or "ease-in-out"

  bool operator==(const ZoomEdit&) const = default;

  static constexpr std::string_view json_name = "ZoomEdit";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    // A magnitude beyond the f32 range is refused rather than read as infinity.
    return std::tuple{finite(required("magnitude", &ZoomEdit::magnitude)),
                      required("duration_ms", &ZoomEdit::duration_ms), required("easing", &ZoomEdit::easing)};
  }
};

// One click or key marker. `key` and `zoom` are written only when present; when read, absent or null means
// none. The array form holds exactly the nine values (null in the places of a missing key or zoom).
struct ClickEvent {
  std::string id;  // "click-{n}"
  std::uint64_t time_ms = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t display_id = 0;
  std::uint8_t button = 0;  // the pointer button's slot: 0, 1 or 2
  std::string kind;         // "single", "double", "drag_end", "key", …
  std::optional<std::string> key;
  std::optional<ZoomEdit> zoom;

  bool operator==(const ClickEvent&) const = default;

  static constexpr std::string_view json_name = "ClickEvent";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &ClickEvent::id),
                      required("time_ms", &ClickEvent::time_ms),
                      required("x", &ClickEvent::x),
                      required("y", &ClickEvent::y),
                      required("display_id", &ClickEvent::display_id),
                      required("button", &ClickEvent::button),
                      required("kind", &ClickEvent::kind),
                      optional_omitted("key", &ClickEvent::key),
                      optional_omitted("zoom", &ClickEvent::zoom)};
  }
};

}  // namespace kestro::project

