#pragma once
// The four update commands: "update_feed" (a fresh check, on the blocking pool), "update_status" (the saved
// check fitted to the running version), "update_prefs" and "set_update_prefs".
//
// The running version is the one the application was built with; `commit` and `buildDate` are fixed by the
// build too. The feeds the check asks are the session's settings (`session.updates.check`) whose defaults are
// the application's; tests point them at loopback servers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/session_fwd.hpp"
#include "kestro/engine/update.hpp"
#include "kestro/json/record.hpp"

namespace kestrova::system {

// The reply of "update_feed" and "update_status".
struct UpdateFeedDto {
  std::string installed;
  std::string latest;
  std::string notes;
  std::string artifact_url;
  std::string feed_url;
  std::string status;
  std::string error;
  std::uint64_t checked_at = 0;
  std::string commit;      // the source revision of the build, 12 lower-case hexadecimal digits
  std::string build_date;  // "YYYY-MM-DD"

  bool operator==(const UpdateFeedDto&) const = default;

  static constexpr std::string_view json_name = "UpdateFeedDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = UpdateFeedDto;
    return std::tuple{required("installed", &D::installed), required("latest", &D::latest),
                      required("notes", &D::notes),         required("artifactUrl", &D::artifact_url),
                      required("feedUrl", &D::feed_url),    required("status", &D::status),
                      required("error", &D::error),         required("checkedAt", &D::checked_at),
                      required("commit", &D::commit),       required("buildDate", &D::build_date)};
  }
};

// The reply of "update_prefs" and "set_update_prefs".
struct UpdatePrefsDto {
  bool auto_check = true;
  bool auto_download = false;
  bool auto_install = false;
  std::string dismissed_version;

  bool operator==(const UpdatePrefsDto&) const = default;

  static constexpr std::string_view json_name = "UpdatePrefsDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = UpdatePrefsDto;
    return std::tuple{required("autoCheck", &D::auto_check), required("autoDownload", &D::auto_download),
                      required("autoInstall", &D::auto_install),
                      required("dismissedVersion", &D::dismissed_version)};
  }
};

// The application's version ("0.1.17"), commit and build day, as the build fixed them.
std::string_view running_version();
std::string_view build_commit();
std::string_view build_date();

// Where the session's check looks. Any thread.
void set_update_check_settings(AppSession& session, kestro::engine::update::CheckSettings settings);
kestro::engine::update::CheckSettings update_check_settings(AppSession& session);

UpdateFeedDto update_feed_dto(const kestro::engine::update::UpdateCheck& check);

// A check for the running version where the session's check looks; a check that could not run at all (it
// threw) answers an unavailable record with the failure's text and checkedAt 0, and writes nothing.
std::expected<UpdateFeedDto, std::string> update_feed(AppSession& session);
// The saved check fitted to the running version, or nothing. Writes nothing.
std::optional<UpdateFeedDto> update_status();
UpdatePrefsDto update_prefs();
// autoCheck and autoDownload are always replaced; autoInstall and dismissedVersion only when given (an empty
// dismissedVersion clears it). Answers what was saved, or the system's error text.
std::expected<UpdatePrefsDto, std::string> set_update_prefs(bool auto_check, bool auto_download,
                                                            std::optional<bool> auto_install,
                                                            std::optional<std::string> dismissed_version);

}  // namespace kestrova::system
