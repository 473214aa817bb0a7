/*
 * Carries out the studio's bubble-segment commands on the open project's timeline. Each command
 * opens the timeline with open_studio_timeline and refuses it unless separated_tracks accepts its
 * tracks. It then edits the bubble segments of that loaded copy in memory and writes the whole
 * timeline back through store_studio_bubbles, which answers the segments' JSON value. The template
 * change_bubbles fixes this order for set, split, reset and apply. Seeding follows the same steps
 * by hand, because its refusal comes from checking the segments after the change rather than from
 * the change itself.
 */
#include "timeline/project_bubbles.hpp"

#include <utility>

#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/model/store.hpp"
#include "studio/studio_errors.hpp"
#include "timeline/project_timeline.hpp"
#include "timeline/project_tracks.hpp"

namespace kestrova::timeline {

namespace fs = std::filesystem;
using kestro::json::Value;
using kestro::project::BubbleSegment;
using Segments = std::vector<BubbleSegment>;

namespace {

// Opens the timeline, checks its tracks, makes the change (a refusal writes nothing) and stores it.
template <class Change>
std::expected<Value, std::string> change_bubbles(AppSession& session, Change&& change) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  // The track check runs before the change, so a timeline whose screen and camera are not separate
  // is refused with nothing edited or saved.
  if (auto tracks = separated_tracks(open->timeline.tracks); !tracks) return std::unexpected(tracks.error());
  // The change edits the loaded copy in place; a failure returns here before any save, so the file
  // on disk keeps its old segments.
  if (auto changed = change(open->timeline.bubbles); !changed) return std::unexpected(changed.error());
  return store_studio_bubbles(open->folder, open->timeline);
}

}  // namespace

std::expected<Value, std::string> store_studio_bubbles(const fs::path& folder,
                                                       const kestro::project::Timeline& timeline) {
  // The save runs before the value is built, so a reply value only ever describes segments that
  // were written.
  if (auto saved = kestro::project::save_timeline(folder, timeline); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  return kestro::project::bubbles_value(timeline.bubbles);
}

std::expected<Value, std::string> studio_seed_bubble(AppSession& session) {
  auto open = open_studio_timeline(session);
  if (!open) return std::unexpected(open.error());
  if (auto tracks = separated_tracks(open->timeline.tracks); !tracks) return std::unexpected(tracks.error());
  seed_separated_bubble(open->folder, open->timeline);
  // seed_separated_bubble reports nothing back, so an empty segment list afterwards is the only
  // sign that seeding placed no bubble; nothing is saved in that case.
  if (open->timeline.bubbles.empty()) return studio::studio_refusal(studio::StudioError::NoBubblePlaced);
  return store_studio_bubbles(open->folder, open->timeline);
}

std::expected<Value, std::string> studio_set_bubble(AppSession& session, std::string_view id, double x,
                                                    double y, double size, std::string_view shape) {
  return change_bubbles(session, [&](Segments& segments) {
    return kestro::project::set_bubble(segments, id, x, y, size, shape);
  });
}

std::expected<Value, std::string> studio_split_bubble(AppSession& session, std::string_view id) {
  std::string created;
  // split_bubble's new id leaves the lambda through `created`, because change_bubbles only passes
  // on success or the error text.
  auto segments = change_bubbles(session, [&](Segments& segments) -> std::expected<void, std::string> {
    auto made = kestro::project::split_bubble(segments, id);
    if (!made) return std::unexpected(made.error());
    created = std::move(*made);
    return {};
  });
  // A refusal goes back unchanged and `created` is never used.
  if (!segments) return segments;
  kestro::json::Object reply;
  reply.emplace("bubbles", std::move(*segments));
  reply.emplace("created", Value(std::move(created)));
  return Value(std::move(reply));
}

std::expected<Value, std::string> studio_reset_bubble(AppSession& session, std::string_view id) {
  return change_bubbles(
      session, [&](Segments& segments) { return kestro::project::reset_bubble_default(segments, id); });
}

std::expected<Value, std::string> studio_apply_bubble(AppSession& session, std::string_view id) {
  return change_bubbles(
      session, [&](Segments& segments) { return kestro::project::apply_bubble_to_all(segments, id); });
}

}  // namespace kestrova::timeline
