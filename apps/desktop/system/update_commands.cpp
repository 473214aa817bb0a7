/*
 * Serves the update commands by turning the update engine's check records and saved preferences
 * into the reply records the front end gets. The session's check settings sit behind a lock and
 * are copied out before a check runs, so the network check runs on a snapshot without holding that
 * lock. A fresh check that throws becomes an unavailable record instead of an error. The saved
 * check is replied only when the engine can fit it to the running version. Preferences are loaded,
 * merged with what the caller gave, saved, and echoed back.
 */
#include "system/update_commands.hpp"

#include <exception>
#include <utility>

#include "session/session.hpp"
#include "system/build_info.hpp"

namespace kestrova::system {
namespace {

namespace update = kestro::engine::update;

// Copies the four preference fields in the order UpdatePrefsDto declares them, so a field added to
// either struct must be added here too.
UpdatePrefsDto prefs_dto(const update::UpdatePrefs& prefs) {
  return {prefs.auto_check, prefs.auto_download, prefs.auto_install, prefs.dismissed_version};
}

}  // namespace

std::string_view running_version() {
  return build_info::APP_VERSION;
}
std::string_view build_commit() {
  return build_info::COMMIT;
}
std::string_view build_date() {
  return build_info::BUILD_DATE;
}

void set_update_check_settings(AppSession& session, update::CheckSettings settings) {
  *session.updates.check.lock_ignoring_poison() = std::move(settings);
}

update::CheckSettings update_check_settings(AppSession& session) {
  // Returns a copy, and the lock is released at the end of this statement, so callers keep a
  // snapshot that a later set_update_check_settings does not change.
  return *session.updates.check.lock_ignoring_poison();
}

UpdateFeedDto update_feed_dto(const update::UpdateCheck& check) {
  // commit and buildDate come from the build, not from the check, so a saved check replied later
  // still carries the running build's values.
  return {check.installed,
          check.latest,
          check.notes,
          check.artifact_url,
          check.feed_url,
          check.status,
          check.error,
          check.checked_at,
          std::string(build_commit()),
          std::string(build_date())};
}

std::expected<UpdateFeedDto, std::string> update_feed(AppSession& session) {
  const update::CheckSettings settings = update_check_settings(session);
  try {
    return update_feed_dto(update::check_update(running_version(), settings));
  } catch (const std::exception& e) {
    // Builds the record by hand so a thrown check still yields a well-formed reply: status
    // unavailable, the exception text in error, and feed_url naming the first configured feed.
    update::UpdateCheck failed;
    failed.installed = std::string(running_version());
    failed.feed_url = settings.feeds[0];
    failed.status = std::string(update::STATUS_UNAVAILABLE);
    failed.error = e.what();
    return update_feed_dto(failed);
  }
}

std::optional<UpdateFeedDto> update_status() {
  auto saved = update::last_update_check();
  if (!saved) return std::nullopt;
  // The engine fits the saved record to the running version; when it yields nothing, no status is
  // replied.
  auto fitted = update::reconcile_saved_check(*saved, running_version());
  if (!fitted) return std::nullopt;
  return update_feed_dto(*fitted);
}

UpdatePrefsDto update_prefs() {
  return prefs_dto(update::load_update_prefs());
}

std::expected<UpdatePrefsDto, std::string> set_update_prefs(bool auto_check, bool auto_download,
                                                            std::optional<bool> auto_install,
                                                            std::optional<std::string> dismissed_version) {
  // Loads the stored prefs first so the optional fields left unset keep their saved values, while
  // auto_check and auto_download are overwritten every time.
  update::UpdatePrefs prefs = update::load_update_prefs();
  prefs.auto_check = auto_check;
  prefs.auto_download = auto_download;
  if (auto_install) prefs.auto_install = *auto_install;
  if (dismissed_version) prefs.dismissed_version = std::move(*dismissed_version);
  // On a failed save the error text is moved out and returned; on success the answer is the prefs
  // just saved, not a reload.
  if (auto saved = update::save_update_prefs(prefs); !saved) return std::unexpected(std::move(saved.error()));
  return prefs_dto(prefs);
}

}  // namespace kestrova::system
