#include "preview/preview_sync.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/storage.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/clock.hpp"
#include "kestro/sys/guarded.hpp"
#include "picker/source_choice.hpp"
#include "preview/preview_commands.hpp"
#include "preview/preview_control.hpp"
#include "preview/preview_errors.hpp"
#include "preview/preview_stills.hpp"
#include "preview/still_commands.hpp"
#include "session/preview_services.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "sources/names.hpp"
#include "sources/sources.hpp"
#include "studio/scenes.hpp"
#include "studio/studio_commands.hpp"

namespace kestrova::preview {

namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::protocol::SourceKind;
using Answer = std::expected<std::optional<std::string>, std::string>;

namespace {

bool present(std::optional<std::uint32_t> id) {
  return id && *id != 0;
}

// The parts of an announcement between its bars.
std::vector<std::string_view> tokens_of(std::string_view announcement) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = announcement.find('|', start);
    parts.push_back(announcement.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return parts;
    start = bar + 1;
  }
}

bool has_token(const std::optional<std::string>& announcement, std::string_view token) {
  if (!announcement) return false;
  const auto parts = tokens_of(*announcement);
  return std::find(parts.begin(), parts.end(), token) != parts.end();
}

std::optional<std::string> with_token(std::optional<std::string> announcement, std::string_view token) {
  if (has_token(announcement, token)) return announcement;
  if (!announcement || announcement->empty()) return std::string(token);
  return fmt::format("{}|{}", *announcement, token);
}

// The values of one call that a status or refusal record carries over.
struct Carried {
  std::string fit;
  std::string crop;
  std::string aspect;
  std::uint64_t applied_ms = 0;
};

// Writes the refusal record of an outside action: the sentence as the note, unavailable, nothing shown.
std::expected<void, std::string> write_refusal(const fs::path& home, const Carried& carried,
                                               std::string_view sentence) {
  PreviewWatch watch;
  watch.watching = true;
  watch.unavailable = true;
  watch.note = std::string(sentence);
  watch.at_ms = kestro::sys::unix_millis_or_zero();
  watch.applied_ms = carried.applied_ms;
  watch.fit = carried.fit;
  watch.crop = carried.crop;
  watch.aspect = carried.aspect;
  return write_preview_watch(home, watch);
}

Answer answer_of(const std::expected<void, std::string>& written) {
  if (!written) return std::unexpected(written.error());
  return std::optional<std::string>();
}

// A refused pick: the start notice is dropped and the refusal recorded; the holder request stays.
Answer refuse_external_pick(AppSession& session, const fs::path& home, const Carried& carried,
                            std::string_view sentence) {
  clear_pending_start_toast(session);
  return answer_of(write_refusal(home, carried, sentence));
}

// A refused action other than a pick: as a refused pick, and the client's holder request is dismissed.
Answer refuse_and_dismiss(AppSession& session, const fs::path& home, const Carried& carried,
                          std::string_view sentence, std::uint64_t number) {
  clear_pending_start_toast(session);
  auto written = write_refusal(home, carried, sentence);
  if (written) (void)dismiss_preview_holder(home, number);
  return answer_of(written);
}

std::optional<session::PreviewChoice> choice_of(const std::optional<PreviewTarget>& target) {
  if (!target) return std::nullopt;
  if (target->window_id) return session::PreviewChoice{SourceKind::Window, *target->window_id};
  if (target->display_id) return session::PreviewChoice{SourceKind::Display, *target->display_id};
  return std::nullopt;
}

// The announcement of a "hides" word: "private:on|off" and "finder:on|off" as the word carries them.
std::string hides_announcement(std::string_view word) {
  std::vector<std::string_view> tokens;
  if (word.find("private-on") != std::string_view::npos) {
    tokens.push_back("private:on");
  } else if (word.find("private-off") != std::string_view::npos) {
    tokens.push_back("private:off");
  }
  if (word.find("finder-on") != std::string_view::npos) {
    tokens.push_back("finder:on");
  } else if (word.find("finder-off") != std::string_view::npos) {
    tokens.push_back("finder:off");
  }
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += '|';
    out += tokens[i];
  }
  return out;
}

struct CameraLabelCache {
  std::optional<std::optional<std::uint32_t>> key;  // engaged once a label was stored
  std::optional<std::string> label;
};
kestro::sys::Guarded<CameraLabelCache> camera_label_cache;

}  // namespace

std::optional<std::string> external_preview_announcement(bool screen, std::optional<std::string_view> fit,
                                                         std::optional<std::string_view> source_key) {
  std::vector<std::string> tokens;
  if (screen) tokens.emplace_back("screen");
  if (fit && !fit->empty()) tokens.emplace_back(*fit);
  if (source_key && !source_key->empty()) tokens.push_back(fmt::format("source:{}", *source_key));
  if (tokens.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += '|';
    out += tokens[i];
  }
  return out;
}

std::string announce_change(std::optional<std::string_view> announcement) {
  if (!announcement || announcement->empty()) return "change";
  const auto parts = tokens_of(*announcement);
  if (std::find(parts.begin(), parts.end(), "change") != parts.end()) return std::string(*announcement);
  return fmt::format("{}|change", *announcement);
}

std::optional<std::string> preview_source_key(std::optional<std::uint32_t> display_id,
                                              std::optional<std::uint32_t> window_id) {
  if (window_id) return fmt::format("window:{}", *window_id);
  if (display_id) return fmt::format("display:{}", *display_id);
  return std::nullopt;
}

void clear_pending_named_preview(AppSession& session) {
  if (auto pending = session.preview.pending_named_preview.lock()) (*pending)->reset();
}

void clear_pending_start_toast(AppSession& session) {
  if (auto toast = session.preview.pending_start_toast.lock()) **toast = false;
}

std::expected<PreviewTarget, std::string> resolve_external_source(AppSession& session,
                                                                           const fs::path& home,
                                                                           std::string_view name) {
  auto list = session.services.sources.list_sources();
  if (!list) return std::unexpected(list.error().to_string());
  std::vector<PreviewCandidate> candidates;
  for (const auto& source : list->sources) {
    const std::string kind(kestro::protocol::source_kind_name(source.kind));
    const auto alias = sources::source_alias(home, kind, source.id);
    candidates.push_back({kind, sources::shown_source_label(source.label, alias), source.id});
  }
  return resolve_preview_source(name, candidates);
}

std::string cached_camera_label(std::optional<std::uint32_t> camera_index, bool refresh) {
  if (!refresh) {
    if (auto cache = camera_label_cache.lock(); cache && (*cache)->label && (*cache)->key == camera_index) {
      return *(*cache)->label;
    }
  }
  std::string label = "Camera";
  for (const auto& camera : kestro::capture::list_cameras()) {
    if (!camera_index || camera.index == *camera_index) {
      label = camera.label;
      break;
    }
  }
  if (auto cache = camera_label_cache.lock()) {
    (*cache)->key = camera_index;
    (*cache)->label = label;
  }
  return label;
}

Answer sync_external_preview(AppSession& session) {
  const fs::path home = kestro::sys::settings_home();

  // 1. What the last status carried.
  Carried carried;
  if (auto previous = read_preview_watch(home)) {
    carried = {previous->fit, previous->crop, previous->aspect, previous->applied_ms};
  }

  std::optional<std::string> announcement;
  bool stopped = false;
  bool replaced = false;

  // 2. At most one action.
  if (auto action = take_preview_action(home)) {
    // 3.
    carried.applied_ms = action->number;

    // 4. No source changes while a recording runs.
    if (action->rest && source_locked(session)) {
      return refuse_and_dismiss(session, home, carried,
                                preview_error(PreviewError::StopRecordingForSource),
                                action->number);
    }

    // 5. A new fit.
    if (action->fit) {
      carried.fit = *action->fit;
      auto shown = session.preview.presentation.lock_ignoring_poison();
      shown->fill = carried.fit == "fill";
      shown->stretch = carried.fit == "stretch";
    }

    if (action->word == "pick") {
      // 6. Show that source now, through the studio's own source choice.
      auto target = resolve_external_source(session, home, action->rest.value_or(std::string()));
      if (!target) return refuse_external_pick(session, home, carried, target.error());
      std::expected<void, std::string> chosen;
      if (target->window_id) {
        chosen = session.services.preview.apply_set_source(session, "window", *target->window_id);
      } else if (target->display_id) {
        chosen = session.services.preview.apply_set_source(session, "display", *target->display_id);
      } else {
        return refuse_external_pick(session, home, carried, preview_error(PreviewError::NameASource));
      }
      if (!chosen) return refuse_external_pick(session, home, carried, chosen.error());
      const auto key = preview_source_key(target->display_id, target->window_id);
      announcement = external_preview_announcement(false, action->fit, key);
      replaced = true;
    } else {
      // 7. A named source becomes the studio's choice.
      std::optional<PreviewTarget> resolved;
      if (action->rest) {
        auto target = resolve_external_source(session, home, *action->rest);
        if (!target) return refuse_and_dismiss(session, home, carried, target.error(), action->number);
        bool screen = false;
        if (auto state = session.state.lock()) {
          session::SessionState& s = **state;
          s.display_id = target->display_id;
          s.window_id = target->window_id;
          if (s.scene == "camera") {
            s.scene = "screen";
            if (s.layout != "full" && s.layout != "smart") s.layout = "full";
            screen = true;
          }
        }
        const auto key = preview_source_key(target->display_id, target->window_id);
        announcement = external_preview_announcement(screen, action->fit, key);
        resolved = *target;
      } else {
        announcement = action->fit;
      }

      const std::string& word = action->word;
      if (word.size() >= 5 && word.starts_with("hides")) {
        // 8. The hide switches replace every other token.
        announcement = hides_announcement(word);
      } else if (word == "stop") {
        // 9. The outside client lets go of the preview.
        session.preview.wanted.store(false);
        clear_pending_named_preview(session);
        clear_pending_start_toast(session);
        stop_preview(session);
        (void)write_preview_holder(home, "studio");
        stopped = true;
      } else if (word == "start" || word == "change") {
        session.preview.wanted.store(true);
        if (auto restarted = restart_preview(session); !restarted) {
          if (word == "start") (void)dismiss_preview_holder(home, action->number);
          return std::unexpected(std::move(restarted.error()));
        }
        bool running = false;
        if (auto slot = session.preview.live.lock()) running = **slot != nullptr;
        if (running) {
          if (auto pending = session.preview.pending_named_preview.lock()) **pending = choice_of(resolved);
          if (word == "start") {
            if (auto toast = session.preview.pending_start_toast.lock()) **toast = true;
          }
        }
        if (word == "start") {
          announcement = with_token(std::move(announcement), "held");
          (void)accept_preview_holder(home, action->number);
        } else {
          announcement = announce_change(announcement);
        }
        replaced = true;
      } else if (word == "snapshot") {
        auto still = preview_snapshot_still(session, carried.fit);
        auto written = still ? write_preview_snapshot(home, action->number, *still)
                             : write_preview_snapshot_with_note(home, action->number, std::nullopt,
                                                                         still.error());
        if (!written) return std::unexpected(std::move(written.error()));
      }
    }
  }

  // 10. What the preview does now.
  bool running = false;
  bool has_frame = false;
  bool unavailable = false;
  std::string note;
  std::string shared;
  {
    auto slot = session::lock_field(session.preview.live);
    if (!slot) return std::unexpected(slot.error());
    if (const auto& preview = **slot) {
      running = true;
      has_frame = preview->latest_jpeg().has_value();
      unavailable = preview->reports_unavailable();
      note = preview->preview_note().value_or(std::string());
      shared = preview->preview_shared().value_or(std::string());
    }
  }

  // 11. A named source is remembered once its preview shows a picture, and dropped when it cannot.
  std::optional<session::PreviewChoice> pending;
  if (auto slot = session.preview.pending_named_preview.lock()) pending = **slot;
  if (has_frame && !unavailable && pending) {
    clear_pending_named_preview(session);
    const bool window = pending->kind == SourceKind::Window;
    (void)remember_named_preview_source(
        home, window ? std::nullopt : std::optional<std::uint32_t>(pending->id),
        window ? std::optional<std::uint32_t>(pending->id) : std::nullopt);
  } else if (unavailable) {
    clear_pending_named_preview(session);
    if (announcement) {
      std::string kept;
      for (std::string_view token : tokens_of(*announcement)) {
        if (token.empty() || token == "held") continue;
        if (!kept.empty()) kept += '|';
        kept += token;
      }
      announcement = kept.empty() ? std::nullopt : std::optional<std::string>(std::move(kept));
    }
  }

  // 12. The facts of what is shown.
  std::string scene = "screen";
  std::optional<std::uint32_t> display;
  std::optional<std::uint32_t> window;
  std::optional<std::uint32_t> camera;
  if (auto state = session.state.lock()) {
    scene = (*state)->scene;
    display = (*state)->display_id;
    window = (*state)->window_id;
    camera = (*state)->camera_index;
  }
  sources::ScreenFacts facts;
  std::optional<std::string> camera_label;
  if (scene == "camera") {
    camera_label = cached_camera_label(camera, replaced);
  } else {
    facts =
        sources::cached_screen_facts(scene, display, window, replaced, session.services.sources.list_sources);
  }
  facts = preview_facts_for_scene(scene, std::move(facts), camera_label);

  // 13. The start notice, once the first picture is there.
  bool toast_pending = false;
  if (auto toast = session.preview.pending_start_toast.lock()) toast_pending = **toast;
  if (toast_pending && has_frame && !unavailable) {
    const auto label = facts.label ? std::optional<std::string_view>(*facts.label) : std::nullopt;
    if (auto toast = preview_start_toast(label, facts.width, facts.height)) {
      const auto current =
          announcement ? std::optional<std::string_view>(*announcement) : std::optional<std::string_view>();
      announcement = attach_preview_start_toast(current, *toast);
    }
    clear_pending_start_toast(session);
  } else if (!running || unavailable) {
    clear_pending_start_toast(session);
  }

  // 14. The status record.
  PreviewWatch watch;
  watch.watching = true;
  watch.has_frame = has_frame;
  watch.unavailable = unavailable;
  watch.note = std::move(note);
  watch.shared = std::move(shared);
  watch.at_ms = kestro::sys::unix_millis_or_zero();
  watch.applied_ms = carried.applied_ms;
  watch.fit = carried.fit;
  watch.crop = carried.crop;
  watch.aspect = carried.aspect;
  watch.source = facts.label.value_or(std::string());
  watch.width = facts.width;
  watch.height = facts.height;
  watch.replaced = replaced;
  if (auto written = write_preview_watch(home, watch); !written) {
    return std::unexpected(std::move(written.error()));
  }

  // 15.
  if (stopped) return std::optional<std::string>("stopped");
  return announcement;
}

std::string saved_preview_source(AppSession& session,
                                 std::optional<bool> /*include_private: the Linux list has none*/) {
  const fs::path home = kestro::sys::settings_home();
  const auto saved = read_named_preview_source(home);
  std::vector<std::pair<std::string, std::uint32_t>> listed;
  if (auto list = session.services.sources.list_sources()) {
    for (const auto& source : list->sources) {
      listed.emplace_back(std::string(kestro::protocol::source_kind_name(source.kind)), source.id);
    }
  }
  std::string answer = reopen_preview_source(saved, listed);

  // Tidy the studio's choice; the answer stays.
  const auto settle = [&] {
    studio::persist_studio_picture(session);
    if (auto restarted = restart_preview(session); !restarted) {
      SPDLOG_DEBUG("preview not restarted: {}", restarted.error());
    }
  };
  if (picker::release_closed_window(session)) {
    settle();
    return answer;
  }
  std::optional<std::uint32_t> display;
  std::optional<std::uint32_t> window;
  {
    auto state = session.state.lock();
    if (!state) return answer;
    display = (*state)->display_id;
    window = (*state)->window_id;
  }
  const auto attached = picker::attached_for_restored_display(session, display, window, std::nullopt);
  if (!attached || studio::kept_display_id(display, attached->ids)) return answer;
  bool dropped = false;
  {
    auto state = session.state.lock();
    if (!state) return answer;
    session::SessionState& s = **state;
    if (present(display) && s.display_id == display && !present(s.window_id)) {
      s.display_id.reset();
      dropped = true;
    }
  }
  if (dropped) settle();
  return answer;
}

void set_preview_match(bool matches, std::string_view sentence) {
  if (auto written = remember_preview_match(kestro::sys::settings_home(), matches, sentence); !written) {
    SPDLOG_DEBUG("preview match not remembered: {}", written.error());
  }
}

}  // namespace kestrova::preview
