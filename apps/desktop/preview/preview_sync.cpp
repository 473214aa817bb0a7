/*
 * Takes at most one action that an outside client left for the preview, applies it to the studio
 * session, and then writes a status record that describes the live preview. The announcement is
 * built in a SyncRound, which starts from the fit, crop, aspect and action number of the previous
 * status record. It is then handed through pick, naming, stop, restart or snapshot handling, then
 * through settling a pending named source and a pending start notice. The session's preview fields
 * (wanted, live, pending named choice, pending toast, presentation, camera label cache) are each
 * locked on their own, and no lock is held across a restart or stop. Two smaller entry points also
 * live here: one reopens the last named source and tidies a studio choice that is gone, and one
 * records the UI's match verdict.
 */
#include "preview/preview_sync.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/storage.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/json/text.hpp"
#include "kestro/protocol/names.hpp"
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

using kestro::protocol::id_or_none;
namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::protocol::CaptureScene;
using kestro::protocol::LayoutMode;
using kestro::protocol::SourceKind;
using Answer = std::expected<std::optional<std::string>, std::string>;

namespace {

// The parts of a text between its bars.
std::vector<std::string_view> tokens_of(std::string_view text) {
  // Always answers at least one part, and empty pieces are kept: "" gives [""], "screen|fill"
  // gives ["screen", "fill"], and "a||b" gives ["a", "", "b"].
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    // When no bar is left, substr with npos takes the rest of the text; otherwise the length is
    // the distance to the bar.
    parts.push_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return parts;
    start = bar + 1;
  }
}

// The values of one call that a status or refusal record carries over.
struct Carried {
  std::string fit;
  std::string crop;
  std::string aspect;
  // take_outside_action stores the action's number here, so each record echoes the last action
  // taken.
  std::uint64_t applied_ms = 0;
};

// Writes the refusal record of an outside action: the sentence as the note, unavailable, nothing shown.
std::expected<void, std::string> write_refusal(const fs::path& home, const Carried& carried,
                                               std::string_view sentence) {
  // The carried fit, crop, aspect and number are written back, so a refusal does not reset what
  // the previous status reported; has_frame stays false.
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

// A successful write becomes a null answer, which tells the UI nothing; a failed write passes its
// sentence on as the error.
Answer answer_of(const std::expected<void, std::string>& written) {
  if (!written) return std::unexpected(written.error());
  return std::optional<std::string>();
}

// A refused pick: the start notice is dropped and the refusal recorded; the holder request stays.
Answer refuse_external_pick(AppSession& session, const fs::path& home, const Carried& carried,
                            std::string_view sentence) {
  // The start notice is cleared before the write, so it is gone even when the write fails.
  clear_pending_start_toast(session);
  return answer_of(write_refusal(home, carried, sentence));
}

// A refused action other than a pick: as a refused pick, and the client's holder request is dismissed.
Answer refuse_and_dismiss(AppSession& session, const fs::path& home, const Carried& carried,
                          std::string_view sentence, std::uint64_t number) {
  clear_pending_start_toast(session);
  auto written = write_refusal(home, carried, sentence);
  // The holder request is dismissed only once the refusal is on disk; the dismissal's own result
  // is ignored.
  if (written) (void)dismiss_preview_holder(home, number);
  return answer_of(written);
}

// A window id wins over a display id; a missing target, or one with neither id, gives no choice.
std::optional<session::PreviewChoice> choice_of(const std::optional<PreviewTarget>& target) {
  if (!target) return std::nullopt;
  if (target->window_id) return session::PreviewChoice{SourceKind::Window, *target->window_id};
  if (target->display_id) return session::PreviewChoice{SourceKind::Display, *target->display_id};
  return std::nullopt;
}

// The announcement of a "hides" word: "private:on|off" and "finder:on|off" as the word carries them.
std::string hides_announcement(std::string_view word) {
  // Each pair is checked "on" first, so a word that holds both keeps only "on". For example,
  // "hides-private-on-finder-off" gives "private:on|finder:off", and a word with neither gives "".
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

}  // namespace

// The token list is engaged even with no texts, so the result is always told. of({""}) holds one
// empty token and reads "".
PreviewAnnouncement PreviewAnnouncement::of(std::initializer_list<std::string_view> texts) {
  PreviewAnnouncement out;
  out.tokens_.emplace();
  for (const std::string_view text : texts) out.append(text);
  return out;
}

PreviewAnnouncement PreviewAnnouncement::for_source(bool screen, std::optional<std::string_view> fit,
                                                    std::optional<std::string_view> source_key) {
  PreviewAnnouncement out;
  // Nothing engages the tokens until add does, so with no screen, fit or key the result stays
  // untold.
  if (screen) out.add("screen");
  if (fit && !fit->empty()) out.add(*fit);
  if (source_key && !source_key->empty()) out.add(fmt::format("source:{}", *source_key));
  return out;
}

bool PreviewAnnouncement::has(std::string_view token) const {
  // An untold announcement has no tokens.
  return tokens_ && std::ranges::find(*tokens_, token) != tokens_->end();
}

void PreviewAnnouncement::add(std::string_view token) {
  if (has(token)) return;
  // When the text reads empty (untold, no tokens, or one empty token from of({""})), the list
  // restarts, so of({""}) followed by add("held") reads "held" and not "|held".
  if (!tokens_ || text()->empty()) tokens_.emplace();
  append(token);
}

void PreviewAnnouncement::drop_held() {
  if (!tokens_) return;
  // Empty tokens go too. An emptied list is reset, so the UI gets null instead of "".
  std::erase_if(*tokens_, [](const std::string& token) { return token.empty() || token == "held"; });
  if (tokens_->empty()) tokens_.reset();
}

void PreviewAnnouncement::attach_start_toast(std::optional<std::string_view> toast) {
  const std::optional<std::string> current = text();
  // The current text goes to the helper, or none when untold; if the helper gives nothing back,
  // the announcement ends up untold.
  const auto attached =
      attach_preview_start_toast(current ? std::optional<std::string_view>(*current) : std::nullopt, toast);
  tokens_.reset();
  // of re-splits the helper's text at its bars, so has and add keep working on its tokens.
  if (attached) *this = of({*attached});
}

std::optional<std::string> PreviewAnnouncement::text() const {
  if (!tokens_) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < tokens_->size(); ++i) {
    if (i > 0) out += '|';
    out += (*tokens_)[i];
  }
  return out;
}

void PreviewAnnouncement::append(std::string_view text) {
  // Callers engage tokens_ first (of emplaces, and add emplaces when not told), so the dereference
  // always has a vector.
  for (const std::string_view token : tokens_of(text)) tokens_->emplace_back(token);
}

std::optional<std::string> preview_source_key(std::optional<std::uint32_t> display_id,
                                              std::optional<std::uint32_t> window_id) {
  // The window comes first: window 7 with display 2 gives "window:7".
  if (window_id) return fmt::format("window:{}", *window_id);
  if (display_id) return fmt::format("display:{}", *display_id);
  return std::nullopt;
}

void clear_pending_named_preview(AppSession& session) {
  // When the lock cannot be had, the pending choice stays as it was.
  if (auto pending = session.preview.pending_named_preview.lock()) (*pending)->reset();
}

void clear_pending_start_toast(AppSession& session) {
  if (auto toast = session.preview.pending_start_toast.lock()) **toast = false;
}

std::expected<PreviewTarget, std::string> resolve_external_source(AppSession& session,
                                                                           const fs::path& home,
                                                                           std::string_view name) {
  // A listing failure ends the call with the listing's sentence, before any name is looked at.
  auto list = session.services.sources.list_sources();
  if (!list) return std::unexpected(list.error().to_string());
  std::vector<PreviewCandidate> candidates;
  for (const auto& source : list->sources) {
    const std::string kind(kestro::protocol::source_kind_name(source.kind));
    const auto alias = sources::source_alias(home, kind, source.id);
    // Each candidate carries the kind's protocol name, the label with any alias applied, and the
    // id, so names match what the user sees.
    candidates.push_back({kind, sources::shown_source_label(source.label, alias), source.id});
  }
  return resolve_preview_source(name, candidates);
}

std::string cached_camera_label(AppSession& session, std::optional<std::uint32_t> camera_index,
                                bool refresh) {
  // A cache hit needs a stored label under the same key, so a different index, including none
  // versus some, always relists.
  if (!refresh) {
    if (auto cache = session.preview.camera_label.lock();
        cache && (*cache)->label && (*cache)->key == camera_index) {
      return *(*cache)->label;
    }
  }
  std::string label = "Camera";
  // With no index the first listed camera wins; with an index only the matching one does. When
  // nothing matches, "Camera" stays.
  for (const auto& camera : kestro::capture::list_cameras()) {
    if (!camera_index || camera.index == *camera_index) {
      label = camera.label;
      break;
    }
  }
  // The result, even the "Camera" fallback, replaces the single cache entry.
  if (auto cache = session.preview.camera_label.lock()) {
    (*cache)->key = camera_index;
    (*cache)->label = label;
  }
  return label;
}

namespace {

// What one sync has settled so far: the values its status carries, what the UI is told, and whether the
// preview was let go or replaced.
struct SyncRound {
  Carried carried;
  PreviewAnnouncement announcement;
  bool stopped = false;
  bool replaced = false;
};

// What the last status carried.
Carried carried_from_last_status(const fs::path& home) {
  // With no previous record, the strings stay empty and the number stays zero.
  Carried carried;
  if (auto previous = read_preview_watch(home)) {
    carried = {previous->fit, previous->crop, previous->aspect, previous->applied_ms};
  }
  return carried;
}

// "pick": shows that source now, through the studio's own source choice. An answer when refused.
std::optional<Answer> pick_source(AppSession& session, const fs::path& home, const PreviewAction& action,
                                  SyncRound& round) {
  // A pick without a name resolves the empty text, and the resolver's refusal becomes the answer.
  auto target = resolve_external_source(session, home, action.rest.value_or(std::string()));
  // Refusals of a pick keep the holder request, unlike the other actions.
  if (!target) return refuse_external_pick(session, home, round.carried, target.error());
  std::expected<void, std::string> chosen;
  // A window is chosen before a display when the resolver gave both.
  if (target->window_id) {
    chosen = session.services.preview.apply_set_source(session, "window", *target->window_id);
  } else if (target->display_id) {
    chosen = session.services.preview.apply_set_source(session, "display", *target->display_id);
  } else {
    return refuse_external_pick(session, home, round.carried, preview_error(PreviewError::NameASource));
  }
  if (!chosen) return refuse_external_pick(session, home, round.carried, chosen.error());
  const auto key = preview_source_key(target->display_id, target->window_id);
  // A pick never reports "screen"; the announcement holds only the fit and "source:…" key.
  round.announcement = PreviewAnnouncement::for_source(false, action.fit, key);
  // A replaced round makes shown_facts relist the sources.
  round.replaced = true;
  return std::nullopt;
}

// A named source becomes the studio's choice; the camera scene turns to the screen, in full view unless the
// layout follows the cursor. Answers the source, none when the action names none.
std::expected<std::optional<PreviewTarget>, std::string> choose_named_source(AppSession& session,
                                                                             const fs::path& home,
                                                                             const PreviewAction& action,
                                                                             SyncRound& round) {
  // With no name, the announcement is just the fit word, or untold when there is none, and nothing
  // in the session moves.
  if (!action.rest) {
    round.announcement = action.fit ? PreviewAnnouncement::of({*action.fit}) : PreviewAnnouncement();
    return std::nullopt;
  }
  auto target = resolve_external_source(session, home, *action.rest);
  // The caller turns this sentence into a refusal that also dismisses the holder request.
  if (!target) return std::unexpected(std::move(target.error()));
  bool screen = false;
  // If the state lock cannot be had, no ids change, yet the target and its key are still
  // announced.
  if (auto state = session.state.lock()) {
    session::SessionState& s = **state;
    s.display_id = target->display_id;
    s.window_id = target->window_id;
    // Leaving the camera scene is needed to show a screen source. Full and Smart layouts are kept
    // and any other becomes Full, which is reported with the "screen" token.
    if (s.scene.value == CaptureScene::Camera) {
      s.scene = named(CaptureScene::Screen);
      if (s.layout != named(LayoutMode::Full) && s.layout != named(LayoutMode::Smart))
        s.layout = named(LayoutMode::Full);
      screen = true;
    }
  }
  const auto key = preview_source_key(target->display_id, target->window_id);
  round.announcement = PreviewAnnouncement::for_source(screen, action.fit, key);
  return *target;
}

// "stop": the outside client lets go of the preview.
void let_go_of_preview(AppSession& session, const fs::path& home, SyncRound& round) {
  // The flags are cleared before stop_preview runs, which happens with no lock held; the holder
  // then goes back to the studio, and that write's result is ignored.
  session.preview.wanted.store(false);
  clear_pending_named_preview(session);
  clear_pending_start_toast(session);
  stop_preview(session);
  (void)write_preview_holder(home, "studio");
  round.stopped = true;
}

// "start" or "change": the preview runs again, for the named source when one was given; a start holds it
// for the client and announces itself once the first picture is there.
std::expected<void, std::string> restart_for_client(AppSession& session, const fs::path& home,
                                                    const PreviewAction& action,
                                                    const std::optional<PreviewTarget>& source,
                                                    SyncRound& round) {
  const bool start = action.word == "start";
  session.preview.wanted.store(true);
  // A failed restart ends the call before any status is written; a start also dismisses its holder
  // request first.
  if (auto restarted = restart_preview(session); !restarted) {
    if (start) (void)dismiss_preview_holder(home, action.number);
    return restarted;
  }
  bool running = false;
  // The pending choice and start notice are set only when a preview object exists after the
  // restart; settle_named_source and announce_start then act on this or later polls.
  if (auto slot = session.preview.live.lock()) running = **slot != nullptr;
  if (running) {
    // choice_of gives none when no source was named, which replaces any earlier pending choice.
    if (auto pending = session.preview.pending_named_preview.lock()) **pending = choice_of(source);
    if (start) {
      if (auto toast = session.preview.pending_start_toast.lock()) **toast = true;
    }
  }
  // The token goes after those that choose_named_source set. A start naming display 3 with fit
  // "fill" from the camera scene reads "screen|fill|source:display:3|held".
  if (start) {
    round.announcement.add("held");
    (void)accept_preview_holder(home, action.number);
  } else {
    round.announcement.add("change");
  }
  round.replaced = true;
  return {};
}

// "snapshot": the still of what is shown, or the reason there is none, for the client.
std::expected<void, std::string> snapshot_for_client(AppSession& session, const fs::path& home,
                                                     const PreviewAction& action, const SyncRound& round) {
  // The still uses the carried fit, so a fit given in the same action applies to it.
  auto still = preview_snapshot_still(session, round.carried.fit);
  return still ? write_preview_snapshot(home, action.number, *still)
               : write_preview_snapshot_with_note(home, action.number, std::nullopt, still.error());
}

// Takes one outside action. An answer when the action ends the call (a refusal or an error).
std::optional<Answer> take_outside_action(AppSession& session, const fs::path& home,
                                          const PreviewAction& action, SyncRound& round) {
  // This is set first, so every refusal below already carries this action's number.
  round.carried.applied_ms = action.number;

  // No source changes while a recording runs.
  if (action.rest && source_locked(session)) {
    return refuse_and_dismiss(session, home, round.carried,
                              preview_error(PreviewError::StopRecordingForSource), action.number);
  }
  // The fit is applied to the presentation before any naming or pick, so it stays even when that
  // step is refused. Any word other than "fill" or "stretch" clears both flags.
  if (action.fit) {
    round.carried.fit = *action.fit;
    auto shown = session.preview.presentation.lock_ignoring_poison();
    shown->fill = round.carried.fit == "fill";
    shown->stretch = round.carried.fit == "stretch";
  }
  // A pick skips choose_named_source and the word steps below.
  if (action.word == "pick") return pick_source(session, home, action, round);

  // Every other word, including an unknown one, first applies its named source, so "hides…" or
  // "snapshot" with a name also switches the source.
  auto source = choose_named_source(session, home, action, round);
  if (!source) return refuse_and_dismiss(session, home, round.carried, source.error(), action.number);
  const std::string& word = action.word;
  // A default expected holds success, so words with no step (hides, stop, unknown) go on to the
  // status write.
  std::expected<void, std::string> done;
  // Any word starting with "hides" matches, and the announcement that choose_named_source built is
  // dropped.
  if (word.size() >= 5 && word.starts_with("hides")) {
    // The hide switches replace every other token.
    round.announcement = PreviewAnnouncement::of({hides_announcement(word)});
  } else if (word == "stop") {
    let_go_of_preview(session, home, round);
  } else if (word == "start" || word == "change") {
    done = restart_for_client(session, home, action, *source, round);
  } else if (word == "snapshot") {
    done = snapshot_for_client(session, home, action, round);
  }
  // Errors here are not refusals: no record is written for them, and they end the call.
  if (!done) return std::unexpected(std::move(done.error()));
  return std::nullopt;
}

// What the preview does now.
struct PreviewNow {
  bool running = false;
  bool has_frame = false;
  bool unavailable = false;
  std::string note;
  std::string shared;
};

std::expected<PreviewNow, std::string> preview_now(AppSession& session) {
  PreviewNow now;
  // A failed lock ends the sync with its sentence.
  auto slot = session::lock_field(session.preview.live);
  if (!slot) return std::unexpected(slot.error());
  // With no live preview, every field stays false or empty.
  if (const auto& preview = **slot) {
    now.running = true;
    now.has_frame = preview->latest_jpeg().has_value();
    now.unavailable = preview->reports_unavailable();
    now.note = preview->preview_note().value_or(std::string());
    now.shared = preview->preview_shared().value_or(std::string());
  }
  return now;
}

// A named source is remembered once its preview shows a picture, and dropped (with the "held" token) when it
// cannot.
void settle_named_source(AppSession& session, const fs::path& home, const PreviewNow& now,
                         PreviewAnnouncement& announcement) {
  std::optional<session::PreviewChoice> pending;
  if (auto slot = session.preview.pending_named_preview.lock()) pending = **slot;
  // The source is remembered only once a picture is shown while available. A window choice stores
  // only the window id, and a display choice only the display id; the write's result is ignored.
  if (now.has_frame && !now.unavailable && pending) {
    clear_pending_named_preview(session);
    const bool window = pending->kind == SourceKind::Window;
    (void)remember_named_preview_source(home,
                                        window ? std::nullopt : std::optional<std::uint32_t>(pending->id),
                                        window ? std::optional<std::uint32_t>(pending->id) : std::nullopt);
  } else if (now.unavailable) {
    clear_pending_named_preview(session);
    announcement.drop_held();
  }
}

// The facts of what is shown; `refresh` asks the listing again.
sources::ScreenFacts shown_facts(AppSession& session, bool refresh) {
  CaptureScene scene = CaptureScene::Screen;
  std::optional<std::uint32_t> display;
  std::optional<std::uint32_t> window;
  std::optional<std::uint32_t> camera;
  if (auto state = session.state.lock()) {
    // A missing scene, or a state lock that cannot be had, is treated as the screen scene with no
    // ids.
    scene = (*state)->scene.value.value_or(CaptureScene::Screen);
    display = (*state)->display_id;
    window = (*state)->window_id;
    camera = (*state)->camera_index;
  }
  sources::ScreenFacts facts;
  std::optional<std::string> camera_label;
  // In the camera scene the facts stay default and only the camera label is looked up; other
  // scenes use the cached screen facts.
  if (scene == CaptureScene::Camera) {
    camera_label = cached_camera_label(session, camera, refresh);
  } else {
    facts = sources::cached_screen_facts(session.screens, scene, display, window, refresh,
                                         session.services.sources.list_sources);
  }
  return preview_facts_for_scene(scene, std::move(facts), camera_label);
}

// The start notice, once the first picture is there; dropped when the preview does not run or cannot show.
void announce_start(AppSession& session, const PreviewNow& now, const sources::ScreenFacts& facts,
                    PreviewAnnouncement& announcement) {
  bool toast_pending = false;
  if (auto toast = session.preview.pending_start_toast.lock()) toast_pending = **toast;
  // The pending flag is cleared even when preview_start_toast gives nothing, so the notice is
  // tried only once.
  if (toast_pending && now.has_frame && !now.unavailable) {
    const auto label = facts.label ? std::optional<std::string_view>(*facts.label) : std::nullopt;
    if (auto toast = preview_start_toast(label, facts.width, facts.height))
      announcement.attach_start_toast(*toast);
    clear_pending_start_toast(session);
  } else if (!now.running || now.unavailable) {
    clear_pending_start_toast(session);
  }
}

// The status record for the outside clients.
std::expected<void, std::string> write_status(const fs::path& home, const SyncRound& round, PreviewNow now,
                                              const sources::ScreenFacts& facts) {
  // Unlike a refusal, this record reports the live frame, note, shared text, the shown source
  // (empty without a label), its size and whether this round replaced the source.
  PreviewWatch watch;
  watch.watching = true;
  watch.has_frame = now.has_frame;
  watch.unavailable = now.unavailable;
  watch.note = std::move(now.note);
  watch.shared = std::move(now.shared);
  watch.at_ms = kestro::sys::unix_millis_or_zero();
  watch.applied_ms = round.carried.applied_ms;
  watch.fit = round.carried.fit;
  watch.crop = round.carried.crop;
  watch.aspect = round.carried.aspect;
  watch.source = facts.label.value_or(std::string());
  watch.width = facts.width;
  watch.height = facts.height;
  watch.replaced = round.replaced;
  return write_preview_watch(home, watch);
}

}  // namespace

Answer sync_external_preview(AppSession& session) {
  const fs::path home = kestro::sys::settings_home();
  SyncRound round;
  // The previous record is read before the action, so values the action does not set carry over.
  round.carried = carried_from_last_status(home);
  if (auto action = take_preview_action(home)) {
    // An ended call returns without the status write below; a refusal has already written its own
    // record.
    if (auto ended = take_outside_action(session, home, *action, round)) return std::move(*ended);
  }
  auto now = preview_now(session);
  if (!now) return std::unexpected(std::move(now.error()));
  settle_named_source(session, home, *now, round.announcement);
  // A source change in this round forces a fresh listing, so the size and label match the new
  // source.
  const sources::ScreenFacts facts = shown_facts(session, round.replaced);
  announce_start(session, *now, facts, round.announcement);
  if (auto written = write_status(home, round, std::move(*now), facts); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // "stopped" wins over any tokens gathered in the round.
  if (round.stopped) return std::optional<std::string>("stopped");
  // An untold announcement gives null.
  return round.announcement.text();
}

std::string saved_preview_source(AppSession& session,
                                 std::optional<bool> /*include_private: the Linux list has none*/) {
  const fs::path home = kestro::sys::settings_home();
  const auto saved = read_named_preview_source(home);
  std::vector<std::pair<std::string, std::uint32_t>> listed;
  // A failed listing leaves the list empty, and the saved source is matched against nothing.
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
  // Releasing a closed window is enough tidying, so the display check below is skipped.
  if (picker::release_closed_window(session)) {
    settle();
    return answer;
  }
  std::optional<std::uint32_t> display;
  std::optional<std::uint32_t> window;
  {
    auto state = session.state.lock();
    // Without the state lock, the answer is returned with no tidying.
    if (!state) return answer;
    display = (*state)->display_id;
    window = (*state)->window_id;
  }
  const auto attached = picker::attached_for_restored_display(session, display, window, std::nullopt);
  // Nothing is dropped when there is no attachment information or when the display is kept.
  if (!attached || studio::kept_display_id(display, attached->ids)) return answer;
  bool dropped = false;
  {
    auto state = session.state.lock();
    if (!state) return answer;
    session::SessionState& s = **state;
    // The lock was released around the attachment lookup, so the display is checked again. It is
    // dropped only if it is still the same real id and no window is chosen.
    if (id_or_none(display) && s.display_id == display && !id_or_none(s.window_id)) {
      s.display_id.reset();
      dropped = true;
    }
  }
  // settle runs after the lock's scope has ended, so restart_preview is called with no lock held.
  if (dropped) settle();
  return answer;
}

void set_preview_match(bool matches, std::string_view sentence) {
  // A failed write is only logged at debug level; the caller gets nothing back.
  if (auto written = remember_preview_match(kestro::sys::settings_home(), matches, sentence); !written) {
    SPDLOG_DEBUG("preview match not remembered: {}", written.error());
  }
}

}  // namespace kestrova::preview
