// The UI's view of click events and the lenient reader of the views it sends back.

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "kestro/json/json.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/motion/clicks.hpp"

namespace kestro::project {

using kestro::json::Object;
using kestro::json::Value;

namespace {

constexpr std::string_view ZOOM_KEY = "zoom";

// A member that is a string, else none (missing and mistyped keys read alike).
std::optional<std::string_view> string_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? v->as_str() : std::nullopt;
}

// A member written as a non-negative integer (no fraction, no exponent).
std::optional<std::uint64_t> u64_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? v->as_u64() : std::nullopt;
}

std::optional<std::int32_t> i32_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (!v) return std::nullopt;
  const auto i = v->as_i64();
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*i);
}

// The zoom of a view: the stored "zoom" object when one is given, else the flat keys when "zoom_applied" is
// true. Nothing is clamped here.
std::expected<std::optional<ZoomEdit>, std::string> zoom_of(const Value& object) {
  if (const Value* nested = object.find(ZOOM_KEY); nested && !nested->is_null()) {
    auto zoom = kestro::json::from_value<ZoomEdit>(*nested);
    if (!zoom) return std::unexpected(std::move(zoom.error().message));
    return std::optional<ZoomEdit>(std::move(*zoom));
  }
  const Value* applied = object.find("zoom_applied");
  if (!applied || applied->as_bool() != true) return std::optional<ZoomEdit>();

  ZoomEdit zoom{.magnitude = DEFAULT_ZOOM_MAGNITUDE, .duration_ms = DEFAULT_ZOOM_MS,
                .easing = std::string(DEFAULT_EASING)};
  if (const Value* m = object.find("magnitude")) {
    if (const auto number = m->as_f64()) {
      zoom.magnitude = static_cast<float>(*number);
      // 1e39 would turn into infinity, be written as null and leave the timeline unreadable.
      if (!std::isfinite(zoom.magnitude)) return std::unexpected(std::string("magnitude has to be a number"));
    }
  }
  if (const auto duration = u64_member(object, "duration_ms")) zoom.duration_ms = *duration;
  if (const auto easing = string_member(object, "easing")) zoom.easing = std::string(*easing);
  return std::optional<ZoomEdit>(std::move(zoom));
}

}  // namespace

Value event_value(const ClickEvent& event) {
  Object o;
  o.emplace("id", Value(event.id));
  o.emplace("time_ms", Value(event.time_ms));
  o.emplace("x", Value(event.x));
  o.emplace("y", Value(event.y));
  o.emplace("display_id", Value(event.display_id));
  o.emplace("button", Value(event.button));
  o.emplace("kind", Value(event.kind));
  o.emplace("zoom_applied", Value(event.zoom.has_value()));
  o.emplace("key", event.key ? Value(*event.key) : Value());
  if (event.zoom) {
    // A float widens to the double it stands for; a non-finite one becomes null.
    o.emplace("magnitude", Value(event.zoom->magnitude));
    o.emplace("duration_ms", Value(event.zoom->duration_ms));
    o.emplace("easing", Value(event.zoom->easing));
  }
  return Value(std::move(o));
}

Value events_value(const std::vector<ClickEvent>& events) {
  kestro::json::Array a;
  a.reserve(events.size());
  for (const auto& e : events) a.push_back(event_value(e));
  return Value(std::move(a));
}

std::expected<ClickEvent, std::string> click_from_value(const Value& value) {
  ClickEvent event;
  const auto id = string_member(value, "id");
  const std::string_view trimmed = id ? kestro::json::trim(*id) : std::string_view();
  if (trimmed.empty()) return std::unexpected(std::string("a click needs an id"));
  event.id = std::string(trimmed);

  const auto time = u64_member(value, "time_ms");
  if (!time) return std::unexpected(event.id + " needs time_ms");
  event.time_ms = *time;

  const auto x = i32_member(value, "x");
  if (!x) return std::unexpected(std::string("a click needs x"));
  event.x = *x;
  const auto y = i32_member(value, "y");
  if (!y) return std::unexpected(std::string("a click needs y"));
  event.y = *y;

  // Out-of-range numbers keep their low bits, as the view's own integers always fit.
  event.display_id = static_cast<std::uint32_t>(u64_member(value, "display_id").value_or(0));
  event.button = static_cast<std::uint8_t>(u64_member(value, "button").value_or(0));

  const auto kind = string_member(value, "kind");
  event.kind = kind && !kind->empty() ? std::string(*kind) : std::string("single");

  auto zoom = zoom_of(value);
  if (!zoom) return std::unexpected(std::move(zoom.error()));
  event.zoom = std::move(*zoom);

  if (const auto key = string_member(value, "key")) {
    const std::string_view k = kestro::json::trim(*key);
    if (!k.empty()) event.key = std::string(k);
  }
  return event;
}

std::expected<std::vector<ClickEvent>, std::string> events_from_view(const Value& value) {
  const auto* items = value.if_array();
  if (!items) return std::unexpected(std::string("events have to be a list"));
  std::vector<ClickEvent> events;
  events.reserve(items->size());
  for (const auto& item : *items) {
    auto event = click_from_value(item);
    if (!event) return std::unexpected(std::move(event.error()));
    events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace kestro::project
