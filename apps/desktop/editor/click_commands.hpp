#pragma once
// The click and motion commands of the take review: "take_click_events", "take_motion_spec",
// "apply_take_zoom", "remove_take_zoom" and "save_take_events". Each runs on the command thread; the take's
// side files are its whole state (editor/take_motion.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/json/value.hpp"

namespace kestrova::editor {

// The event view of the take's recorded clicks. Error: "that take is not on disk".
std::expected<kestro::json::Value, std::string> take_click_events(std::string_view path);

// The take's motion specification (show_take_motion).
std::expected<kestro::json::Value, std::string> take_motion_spec(std::string_view path);

// Puts a zoom on the click named by `id` (else the one nearest `timeMs`); answers the event view.
std::expected<kestro::json::Value, std::string> apply_take_zoom(std::string_view path,
                                                                std::optional<std::string_view> id,
                                                                std::optional<std::uint64_t> time_ms,
                                                                std::optional<float> magnitude,
                                                                std::optional<std::uint64_t> duration_ms,
                                                                std::optional<std::string_view> easing);

// Takes the zoom off the click named by `id` (else the one nearest `timeMs`); answers the event view.
std::expected<kestro::json::Value, std::string> remove_take_zoom(std::string_view path,
                                                                 std::optional<std::string_view> id,
                                                                 std::optional<std::uint64_t> time_ms);

// Stores the event list the front end sends back (its undo): read with events_from_view first, whose errors
// ("events have to be a list", the per-event sentences) end the command before anything is written.
std::expected<kestro::json::Value, std::string> save_take_events(std::string_view path,
                                                                 const kestro::json::Value& events);

}  // namespace kestrova::editor
