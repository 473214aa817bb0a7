#pragma once
// Whether a newer version of the application is published: one check over three HTTPS feeds, the result of
// the last check, and the user's four update preferences. Both are kept compact in the settings folder
// (".kestrova" below the settings home): "update-check.json" and "update-prefs.json".
//
// The check only reads and reports; downloading and installing belong to the shell's updater.
//
// Threads: every function may be called from any thread. check_update blocks while it talks to the feeds
// (at most three requests of `limit` each). No lock guards the two files: each write replaces the whole file
// atomically, and of two overlapping writes the last one wins.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestro::engine::update {

inline constexpr std::string_view STATUS_AVAILABLE = "available";
inline constexpr std::string_view STATUS_UP_TO_DATE = "up-to-date";
inline constexpr std::string_view STATUS_NEWER = "newer";
inline constexpr std::string_view STATUS_UNAVAILABLE = "unavailable";

// The result of one check. The record's fields are declared in the order of their keys' names, which is the
// order update-check.json is written in.
struct UpdateCheck {
  std::string artifact_url;      // the Linux x86-64 package the feed names; "" when absent
  std::uint64_t checked_at = 0;  // ms since the epoch; 0 when not from a fresh check
  std::string error;             // "" after a successful check
  std::string feed_url;          // the feed that answered, else the first feed
  std::string installed;         // the running version passed to the check
  std::string latest;            // the feed's version, trimmed, leading "v"s removed; "" when none answered
  std::string notes;             // the feed's release notes; "" when absent
  std::string status;            // one of the STATUS_ texts

  bool operator==(const UpdateCheck&) const = default;

  static constexpr std::string_view json_name = "UpdateCheck";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using U = UpdateCheck;
    return std::tuple{required("artifactUrl", &U::artifact_url),
                      required("checkedAt", &U::checked_at),
                      required("error", &U::error),
                      required("feedUrl", &U::feed_url),
                      required("installed", &U::installed),
                      required("latest", &U::latest),
                      required("notes", &U::notes),
                      required("status", &U::status)};
  }
};

// The user's update preferences; a missing or unreadable value takes its default.
struct UpdatePrefs {
  bool auto_check = true;
  bool auto_download = false;
  bool auto_install = false;
  std::string dismissed_version;  // "" when nothing was dismissed

  bool operator==(const UpdatePrefs&) const = default;

  static constexpr std::string_view json_name = "UpdatePrefs";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using P = UpdatePrefs;
    return std::tuple{required("autoCheck", &P::auto_check), required("autoDownload", &P::auto_download),
                      required("autoInstall", &P::auto_install),
                      required("dismissedVersion", &P::dismissed_version)};
  }
};

// The feeds, tried in order: the product's site, a second host of the maker, and the latest release's
// download on the public source host.
inline constexpr std::array<std::string_view, 3> DEFAULT_FEEDS = {
    "https://kestrova.io/latest.json",
    "https://updates.kestrova.app/latest.json",
    "https://github.com/kestrova/kestrova/releases/latest/download/latest.json",
};

// Where the check looks and how long it waits. The defaults are the application's; tests point the feeds at
// loopback servers and trust their own CA.
struct CheckSettings {
  std::array<std::string, 3> feeds{std::string(DEFAULT_FEEDS[0]), std::string(DEFAULT_FEEDS[1]),
                                   std::string(DEFAULT_FEEDS[2])};
  // One request: connecting, sending, receiving the whole body, redirects included.
  std::chrono::milliseconds limit{8000};
  // Trust this CA file instead of the system's store (tests only).
  std::optional<std::filesystem::path> ca_file;
  // The clock of `checked_at`; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

// settings kestro::sys::settings_folder(home) / "update-check.json" and "update-prefs.json".
std::filesystem::path check_path();
std::filesystem::path prefs_path();

// Checks the feeds for `installed` (the running version), writes update-check.json (best effort) and answers
// the result. Never fails: every problem ends up in the record's `status` and `error`.
UpdateCheck check_update(std::string_view installed);
UpdateCheck check_update(std::string_view installed, const CheckSettings& settings);

// The version order: leading blanks and lower-case "v"s ignored, the digit runs compared as numbers, a
// missing position counting as 0. 1.2 == 1.2.0 == v1.2.0; 1.9 < 1.10; 1.2.3-rc == 1.2.3 < 1.2.3-beta.1.
std::strong_ordering compare_versions(std::string_view first, std::string_view second);

// The saved check, or nothing when the file is missing, unreadable, not JSON or has no non-empty `status`.
std::optional<UpdateCheck> last_update_check();

// The saved check fitted to the running version: unchanged when made for it; else, when it knows a latest
// version, a copy for the running version with the status worked out again, no error and `checked_at` 0;
// else nothing.
std::optional<UpdateCheck> reconcile_saved_check(const UpdateCheck& saved, std::string_view running);

// The preferences of update-prefs.json, each value that is missing or of another type at its default.
UpdatePrefs load_update_prefs();

// Writes update-prefs.json (creating the folder). A file there that is no JSON object is first kept as
// "update-prefs.json.bad". The error is the system's text.
std::expected<void, std::string> save_update_prefs(const UpdatePrefs& prefs);

}  // namespace kestro::engine::update
