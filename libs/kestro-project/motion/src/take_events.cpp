// A take's timeline side file and the click events stored in it.

#include <system_error>
#include <utility>

#include "kestro/json/json.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {

namespace {

// The timeline to put the events into: the side file's, a fresh quick timeline of the take when there is no
// side file or it is no valid timeline (write_take_timeline keeps that one), or the system's error when the
// file is there but cannot be read.
std::expected<Timeline, std::string> timeline_to_change(const std::filesystem::path& take) {
  auto text = kestro::sys::read_file(take_timeline_path(take));
  if (text) {
    if (auto timeline = kestro::json::from_str<Timeline>(*text)) return std::move(*timeline);
  } else if (text.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(kestro::sys::error_text(text.error()));
  }
  return quick_timeline(kestro::json::from_utf8_lossy(take.native()), 0, unavailable_transcript());
}

}  // namespace

std::optional<Timeline> load_take_timeline(const std::filesystem::path& take) {
  auto text = kestro::sys::read_file(take_timeline_path(take));
  if (!text) return std::nullopt;
  auto timeline = kestro::json::from_str<Timeline>(*text);
  if (!timeline) return std::nullopt;
  return std::move(*timeline);
}

std::expected<void, std::string> write_take_timeline(const std::filesystem::path& take, const Timeline& timeline) {
  const std::filesystem::path side = take_timeline_path(take);
  if (const auto folder = side.parent_path(); !folder.empty()) {
    if (auto made = kestro::sys::create_dirs(folder); !made) {
      return std::unexpected(kestro::sys::error_text(made.error()));
    }
  }
  auto body = kestro::json::to_file_text(timeline);
  if (!body) return std::unexpected(std::move(body.error()));
  // What is there must not be lost: a side file that cannot be read stops the save, and one that is no
  // timeline (a damaged file, a newer program's form) is kept beside it, so that its clips, transcript and
  // bubble segments can be recovered.
  const auto reads = [](std::string_view old) { return kestro::json::from_str<Timeline>(old).has_value(); };
  if (auto kept = kestro::sys::keep_if_damaged(side, reads); !kept) {
    return std::unexpected(kestro::sys::error_text(kept.error()));
  }
  if (auto written = kestro::sys::write_file_atomic(side, *body); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

std::expected<void, std::string> replace_take_events(const std::filesystem::path& take,
                                                     const std::vector<ClickEvent>& events) {
  auto timeline = timeline_to_change(take);
  if (!timeline) return std::unexpected(std::move(timeline.error()));
  timeline->events = events;
  return write_take_timeline(take, *timeline);
}

std::expected<void, std::string> remember_take_events(const std::filesystem::path& take,
                                                      const std::vector<ClickEvent>& events) {
  if (events.empty()) return {};
  return replace_take_events(take, events);
}

}  // namespace kestro::project
