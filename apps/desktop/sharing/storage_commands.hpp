#pragma once
// The storage section of the settings screen: where takes are kept (the library folder), the cloud settings,
// opening the folder, and copying a take to the cloud. Every command resolves the per-user root afresh
// (settings_home) and reads or writes `settings.json` only through app/storage.hpp.
//
// Cloud fields: the reply shows the values after the KESTROVA_S3_* overlay, so values the environment gives
// are seen; a save changes `settings.json` as it is on disk (no overlay), so they are never written there.
// The access key and the secret never leave the back end: the reply says only whether each is set.
//
// Threads: the command thread. "choose_storage_folder" blocks while the folder dialog is open and
// "copy_to_cloud" for the whole upload. The folder opener of "reveal_recording_folder" is reaped by a thread
// of its own.

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "app/session_fwd.hpp"
#include "app/storage.hpp"
#include "kestro/json/record.hpp"

namespace kestrova::sharing {

struct StorageStatusDto {
  std::string folder;
  bool folder_ok = false;
  std::optional<std::string> warning;
  bool cloud_enabled = false;
  std::string cloud;  // "off", "missing" or "ready"
  std::string cloud_detail;
  std::string endpoint;
  std::string bucket;
  std::string region;
  bool access_key_set = false;
  bool secret_set = false;
  bool camera_overlay = true;

  static constexpr std::string_view json_name = "StorageStatusDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = StorageStatusDto;
    return std::tuple{required("folder", &S::folder),
                      required("folder_ok", &S::folder_ok),
                      required("warning", &S::warning),
                      required("cloud_enabled", &S::cloud_enabled),
                      required("cloud", &S::cloud),
                      required("cloud_detail", &S::cloud_detail),
                      required("endpoint", &S::endpoint),
                      required("bucket", &S::bucket),
                      required("region", &S::region),
                      required("access_key_set", &S::access_key_set),
                      required("secret_set", &S::secret_set),
                      required("camera_overlay", &S::camera_overlay)};
  }
};

// The record of loaded settings; no I/O but the folder's directory test.
StorageStatusDto status_from(const app::StorageSettings& settings);

// "storage_status": makes the default folder when the settings name it (a failure is ignored), then the status
// of the loaded settings.
StorageStatusDto storage_status();

// "set_storage_folder": refused during a recording ("Stop the recording before changing the library
// folder."); use_folder with the trimmed text, then the session's library folder follows.
std::expected<StorageStatusDto, std::string> set_storage_folder(AppSession& session, std::string_view folder);

// "choose_storage_folder": zenity, else kdialog; then as set_storage_folder.
std::expected<StorageStatusDto, std::string> choose_storage_folder(AppSession& session);

// "reveal_recording_folder": xdg-open on the recording folder, not waited for.
std::expected<void, std::string> reveal_recording_folder();

// "set_cloud_storage".
std::expected<StorageStatusDto, std::string> set_cloud_storage(bool cloud_enabled, std::string_view endpoint,
                                                                std::string_view bucket, std::string_view region,
                                                                std::string_view access_key_id,
                                                                std::string_view secret_access_key);

// "copy_to_cloud": upload_file with the loaded settings.
std::expected<std::string, std::string> copy_to_cloud(std::string_view path);

}  // namespace kestrova::sharing
