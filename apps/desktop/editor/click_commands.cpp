/*
 * Entry points for the take review's click and motion commands. Each first checks the path with
 * `check_library_take` and returns its error unchanged, then hands the take's path to the
 * functions in take_motion.hpp. Only `take_click_events` refuses a take missing on disk at this
 * level. `save_take_events` parses the sent view completely before any write.
 */
#include "editor/click_commands.hpp"

#include <filesystem>
#include <string>

#include "editor/editor_errors.hpp"
#include "editor/take_motion.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "library/take_files.hpp"

namespace kestrova::editor {

namespace edit = kestrova::editor;

// The on-disk check sits here; the other commands leave it to what they call.
std::expected<kestro::json::Value, std::string> take_click_events(std::string_view path) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  const std::filesystem::path take(path);
  // A path that passes the library check can still be gone from disk; that case gets its own
  // refusal.
  if (!edit::take_on_disk(take)) return edit::editor_refusal(edit::EditorError::TakeNotOnDisk);
  return edit::take_events(take);
}

std::expected<kestro::json::Value, std::string> take_motion_spec(std::string_view path) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  return edit::show_take_motion(std::filesystem::path(path));
}

std::expected<kestro::json::Value, std::string> apply_take_zoom(std::string_view path,
                                                                std::optional<std::string_view> id,
                                                                std::optional<std::uint64_t> time_ms,
                                                                std::optional<float> magnitude,
                                                                std::optional<std::uint64_t> duration_ms,
                                                                std::optional<std::string_view> easing) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  // The mode string selects applying; choosing the click by id or time is done in
  // `edit_take_zoom`.
  return edit::edit_take_zoom(std::filesystem::path(path), "apply", id, time_ms, magnitude, duration_ms, easing);
}

std::expected<kestro::json::Value, std::string> remove_take_zoom(std::string_view path,
                                                                 std::optional<std::string_view> id,
                                                                 std::optional<std::uint64_t> time_ms) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  // Removal carries no magnitude, duration or easing.
  return edit::edit_take_zoom(std::filesystem::path(path), "remove", id, time_ms, std::nullopt, std::nullopt,
                              std::nullopt);
}

std::expected<kestro::json::Value, std::string> save_take_events(std::string_view path,
                                                                 const kestro::json::Value& events) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  // Parsed before the save, so a malformed view ends the command with nothing written.
  auto read = kestro::project::events_from_view(events);
  if (!read) return std::unexpected(read.error());
  return edit::save_take_events(std::filesystem::path(path), *read);
}

}  // namespace kestrova::editor
