#include "studio/studio_commands.hpp"

#include <utility>

#include "app/storage.hpp"
#include "kestro/engine/update.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/protocol/names.hpp"
#include "library/take_files.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "studio/studio_errors.hpp"

namespace kestrova::studio {

namespace fs = std::filesystem;
namespace json = kestro::json;
namespace update = kestro::engine::update;

namespace {

// The catalog's bubble display, read without the catalog lock; none when the catalog does not read.
std::optional<std::uint32_t> catalog_bubble_display(const fs::path& library) {
  auto catalog = kestro::project::load_catalog(library);
  if (!catalog) return std::nullopt;
  return catalog->settings.bubble_display;
}

// The studio state's layout, or `fallback` when the lock is poisoned.
std::string state_layout(AppSession& session, std::string fallback) {
  auto state = session.state.lock();
  if (!state) return fallback;
  return (*state)->layout.text;
}

// A value of the payload that counts only as a JSON boolean.
std::optional<bool> flag_of(const json::Value& payload, std::string_view key) {
  const json::Value* value = payload.find(key);
  if (value == nullptr) return std::nullopt;
  return value->as_bool();
}

// "settings_get": the update preferences and the permission placeholders, each where the caller sent nothing.
void complete_settings_get(json::Object& payload) {
  const update::UpdatePrefs prefs = update::load_update_prefs();
  payload.try_emplace("autoCheck", prefs.auto_check);
  payload.try_emplace("autoDownload", prefs.auto_download);
  payload.try_emplace("autoInstall", prefs.auto_install);
  payload.try_emplace("screen", "unsupported");
  payload.try_emplace("camera", "not requested");
}

// "settings_set": stores the update preferences it carries, then moves the library folder it names. The keys
// stay in the payload for the catalog action.
std::expected<void, std::string> apply_settings_set(AppSession& session, const json::Value& payload) {
  const std::optional<bool> auto_check = flag_of(payload, "autoCheck");
  const std::optional<bool> auto_download = flag_of(payload, "autoDownload");
  const std::optional<bool> auto_install = flag_of(payload, "autoInstall");
  if (auto_check || auto_download || auto_install) {
    update::UpdatePrefs prefs = update::load_update_prefs();
    prefs.auto_check = auto_check.value_or(prefs.auto_check);
    prefs.auto_download = auto_download.value_or(prefs.auto_download);
    prefs.auto_install = auto_install.value_or(prefs.auto_install);
    if (auto saved = update::save_update_prefs(prefs); !saved) return std::unexpected(saved.error());
  }

  const json::Value* folder = payload.find("folder");
  const std::string* folder_text = folder != nullptr ? folder->if_string() : nullptr;
  if (folder_text == nullptr) return {};
  const std::string_view trimmed = json::trim(*folder_text);
  if (trimmed.empty()) return {};
  // The update preferences written above stay written.
  if (source_locked(session)) return studio_refusal(StudioError::FolderChangeLocked);
  auto stored = app::use_folder(kestro::sys::settings_home(), fs::path(std::string(trimmed)));
  if (!stored) return std::unexpected(stored.error());
  auto library = session::lock_field(session.library);
  if (!library) return std::unexpected(library.error());  // settings.json already names the new folder
  **library = fs::path(stored->folder);
  return {};
}

}  // namespace

// ---- Shared session functions ----

bool studio_publishing(AppSession& session) {
  auto stream = session.streaming.live_stream.lock();
  if (!stream) return false;
  return session::stream_runs(**stream);
}

void adopt_saved_layout(AppSession& session) {
  const fs::path root = kestro::sys::settings_home();
  const std::uint64_t revision = app::saved_layout_revision(root);
  {
    auto seen = session.preview.layout_seen.lock();
    if (seen && **seen == revision) return;
  }
  const std::optional<std::string> layout = app::saved_default_layout(root);
  if (!layout) return;
  // Asked before the state lock: no two session locks at once. A stream that a stop has ended gives the studio
  // back through the preview restart that comes here: its picture is no longer kept.
  const bool publishing = [&] {
    auto stream = session.streaming.live_stream.lock();
    return stream && session::stream_runs(**stream) && (*stream)->phase() != app::SlotPhase::Stopping;
  }();
  {
    auto state = session.state.lock();
    if (!state || publishing || session.recording.busy()) return;  // applied by a later call
    (*state)->layout = kestro::protocol::layout_named(*layout);
  }
  note_layout_seen(session, revision);
}

void acknowledge_saved_layout(AppSession& session) {
  note_layout_seen(session, app::saved_layout_revision(kestro::sys::settings_home()));
}

void persist_studio_picture(AppSession& session) {
  const fs::path library = library_of(session);
  const std::optional<std::uint32_t> bubble_display = catalog_bubble_display(library);
  session::StudioPicture picture;
  {
    auto state = session.state.lock();
    if (!state) return;
    picture = session::StudioPicture::from_session(**state, bubble_display);
  }
  (void)session::save_studio_picture(library, picture);
}

// ---- Commands ----

std::string default_layout() {
  return app::saved_default_layout(kestro::sys::settings_home()).value_or("smart");
}

std::expected<std::string, std::string> set_default_layout(std::string_view layout) {
  // The seen revision is left alone: the next adoption applies the new default to the running session.
  return app::remember_layout(kestro::sys::settings_home(), layout);
}

std::expected<SavedStudioDto, std::string> sync_saved_studio(AppSession& session,
                                                             std::optional<std::uint32_t> display_id) {
  const fs::path root = kestro::sys::settings_home();
  const std::string before = state_layout(session, "");
  adopt_saved_layout(session);
  std::string after = state_layout(session, before);
  if (after != before && !studio_publishing(session)) {
    if (auto restarted = session.services.studio.restart_preview(session); !restarted) {
      return std::unexpected(restarted.error());
    }
  }
  const std::uint32_t display = kestro::protocol::id_or_none(display_id).value_or(1);
  const session::CameraBubble bubble = session.services.studio.load_camera_bubble(root, display);
  return SavedStudioDto{std::move(after), display, bubble.x, bubble.y, bubble.size};
}

std::expected<session::StudioPicture, std::string> studio_picture(AppSession& session) {
  const std::optional<std::uint32_t> bubble_display = catalog_bubble_display(library_of(session));
  auto state = session::lock_field(session.state);
  if (!state) return std::unexpected(state.error());
  return session::StudioPicture::from_session(**state, bubble_display);
}

std::expected<json::Value, std::string> studio_catalog(AppSession& session, std::string_view action,
                                                       std::optional<json::Value> payload) {
  json::Value body = payload && payload->is_object() ? std::move(*payload) : json::Value(json::Object{});
  // The caption actions read the take, write beside it and render from it. Without a path (none, or one that
  // is not text or empty) they name no file: the catalog keeps that document and its sidecars are "captions".
  if (action.starts_with("captions_")) {
    const json::Value* path = body.find("path");
    const std::string* text = path != nullptr ? path->if_string() : nullptr;
    if (text != nullptr && !text->empty()) {
      if (auto checked = library::check_library_take(*text); !checked) return std::unexpected(std::move(checked.error()));
    }
  }
  if (action == "settings_get") complete_settings_get(*body.if_object());
  if (action == "settings_set") {
    if (auto applied = apply_settings_set(session, body); !applied) return std::unexpected(applied.error());
  }
  // After a folder change this is already the new folder.
  return session.services.studio.studio_dispatch(library_of(session), action, body);
}

}  // namespace kestrova::studio
