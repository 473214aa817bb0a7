#pragma once
// The per-user settings folder `.kestrova` and its `settings.json`: the recording folder, cloud storage, the
// saved default layout with its revision, and the remembered camera.
//
// Nothing is cached: every call reads `settings.json` afresh and every change rewrites the whole file through
// an atomic write. No lock guards the file; two concurrent writers lose one change. Every function may be
// called from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"
#include "kestro/sys/env.hpp"

namespace kestrova::app {

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";

// The per-user root is kestro::sys::settings_home(); its settings folder (kestro::sys::settings_folder(root)) is
// also the default recording folder.

// Creates the settings folder of `root`: missing parents with mode 0777, `.kestrova` itself with 0700 (it
// holds credentials), both before the umask. An existing `.kestrova` of this user that group or others may
// use is tightened to 0700 (logged once, when it happens). Errors as the system's text.
std::expected<void, std::string> create_settings_dir(const std::filesystem::path& root);

// A path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The record of `settings.json`.
struct StorageSettings {
  std::string folder;  // the recording (library) folder
  bool cloud_enabled = false;
  std::string endpoint;
  std::string bucket;
  std::string access_key_id;
  std::string secret_access_key;
  std::string region = "auto";
  std::string default_layout;
  std::uint64_t layout_revision = 0;  // counts the saves of the default layout
  bool camera_overlay = true;
  std::optional<std::uint32_t> camera_index;

  // A fresh record for a root: `folder` is the default recording folder, every other field at its default.
  static StorageSettings default_for(const std::filesystem::path& root);

  bool operator==(const StorageSettings&) const = default;

  static constexpr std::string_view json_name = "StorageSettings";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = StorageSettings;
    return std::tuple{required("folder", &S::folder),
                      defaulted("cloud_enabled", &S::cloud_enabled),
                      defaulted("endpoint", &S::endpoint),
                      defaulted("bucket", &S::bucket),
                      defaulted("access_key_id", &S::access_key_id),
                      defaulted("secret_access_key", &S::secret_access_key),
                      defaulted("region", &S::region),
                      defaulted("default_layout", &S::default_layout),
                      defaulted("layout_revision", &S::layout_revision),
                      defaulted("camera_overlay", &S::camera_overlay),
                      optional("camera_index", &S::camera_index)};
  }
};

// "auto".
std::string default_region();

// The trimmed value of an environment variable when it is set, valid UTF-8 and not blank.
std::optional<std::string> env_nonempty(const char* name);

// `settings.json` of the root. Never fails: a missing, unreadable or malformed file (or one without `folder`)
// gives StorageSettings::default_for(root). A blank `folder` becomes the default recording folder, a blank
// `region` "auto".
StorageSettings read_settings(const std::filesystem::path& root);

// read_settings with the KESTROVA_S3_* overlay applied in memory (endpoint, bucket, access key id, secret
// access key, region). Never fails.
StorageSettings load_settings(const std::filesystem::path& root);

// Writes the record pretty-printed to `settings.json` (created 0600 from the start, written atomically).
// An existing file that does not parse is first kept as `settings.json.bad` (0600, atomically, replacing
// an older copy; a warning is logged); when that copy cannot be written nothing is replaced. An
// S3 field whose value is the one the environment overlays is not written: the file keeps what it held, so
// secrets taken from the environment never reach the disk. Errors: the text of the failing step.
std::expected<void, std::string> save_settings(const std::filesystem::path& root,
                                               const StorageSettings& settings);

// The `folder` of load_settings as a path; neither checked nor created.
std::filesystem::path recording_folder(const std::filesystem::path& root);

// The library (recording) folder outside any session: the `folder` of `settings.json` of the home root, whose
// default is ".kestrova" below the home root.
std::filesystem::path library_root();

// Absent stays absent; otherwise the text trimmed of white space at both ends, or absent when nothing is
// left.
std::optional<std::string> nonempty(std::optional<std::string> text);

// Creates the default recording folder when `settings.json` names it (by same_path); otherwise touches
// nothing.
std::expected<void, std::string> ensure_default_folder(const std::filesystem::path& root);

// Compares two paths as text: trimmed of white space, trailing "/" and "\" removed, then byte for byte.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes `folder` the recording folder (creating it) and answers the saved record. Errors: "choose a folder",
// AppError::FolderMissing for a folder that is not an absolute path or not a directory,
// AppError::FolderNotMade (the same sentence, a space and the system's text) when creating failed, or a save
// failure.
std::expected<StorageSettings, std::string> use_folder(const std::filesystem::path& root,
                                                       const std::filesystem::path& folder);

// None when `folder` is an absolute path of an existing directory, else AppError::FolderMissing.
std::optional<std::string> folder_warning(const std::filesystem::path& folder);

// Saves a layout name (trimmed, ASCII lower-cased) as the default layout and raises the revision by one
// (saturating). Errors: "unknown layout: {}" (nothing written) or a save failure. Answers the stored name.
std::expected<std::string, std::string> remember_layout(const std::filesystem::path& root,
                                                        std::string_view layout);

// Saves the camera index (none clears it); the overlay switch is not touched.
std::expected<void, std::string> remember_camera(const std::filesystem::path& root,
                                                 std::optional<std::uint32_t> camera_index);

// The stored default layout, trimmed, when it names a layout (its case as stored); else none.
std::optional<std::string> saved_default_layout(const std::filesystem::path& root);

// The stored `layout_revision`; 0 when the file is missing or unreadable.
std::uint64_t saved_layout_revision(const std::filesystem::path& root);

}  // namespace kestrova::app
