/*
 * Implements the storage commands of the settings screen on top of the app storage functions. Each
 * command resolves the per-user root afresh, changes or reads the settings there, and answers a
 * StorageStatusDto that status_from builds from settings reloaded from disk, not from the values
 * it just wrote. Folder changes funnel through set_storage_folder, which choose_storage_folder
 * calls once a dialog has returned a path, and which moves the session's library only after the
 * folder is stored. copy_to_cloud runs the library check before any upload.
 */
#include "sharing/storage_commands.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "library/take_files.hpp"
#include "session/session.hpp"
#include "sharing/cloud.hpp"
#include "sharing/sharing_errors.hpp"

namespace kestrova::sharing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestro::json::trim;

constexpr std::string_view DIALOG_TITLE = "Choose where Kestrova keeps recordings";

// A value counts as set only when something other than whitespace remains after trimming, so "  "
// is unset; the same test drives the reply's flags and whether a submitted key replaces the stored
// one.
bool set_text(std::string_view s) { return !trim(s).empty(); }

// Runs a folder dialog to its end. None when the program is not installed.
std::optional<std::expected<kestro::sys::Output, std::string>> run_dialog(std::string program,
                                                                         std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  // The dialog's error stream is discarded; only its standard output carries the chosen path.
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  // The dialog stays open for as long as the user takes.
  auto done = kestro::sys::run(spec, std::chrono::hours(24 * 365));
  if (!done) {
    // A program that is not installed gives nullopt so the caller can try the next dialog; any
    // other start failure becomes its system text.
    if (done.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(kestro::sys::error_text(done.error()));
  }
  // The output is returned whatever the exit status; the caller decides what a non-zero exit
  // means.
  return std::move(*done);
}

}  // namespace

// folder_ok is exactly the absence of a folder warning. The cloud word and its detail come from
// one gate value. The keys are reported only as set or unset.
StorageStatusDto status_from(const app::StorageSettings& settings) {
  const CloudGate gate = cloud_gate(settings);
  StorageStatusDto dto;
  dto.folder = settings.folder;
  dto.warning = app::folder_warning(settings.folder);
  dto.folder_ok = !dto.warning.has_value();
  dto.cloud_enabled = settings.cloud_enabled;
  dto.cloud = std::string(gate.word());
  dto.cloud_detail = cloud_message(gate);
  dto.endpoint = settings.endpoint;
  dto.bucket = settings.bucket;
  dto.region = settings.region;
  dto.access_key_set = set_text(settings.access_key_id);
  dto.secret_set = set_text(settings.secret_access_key);
  dto.camera_overlay = settings.camera_overlay;
  return dto;
}

StorageStatusDto storage_status() {
  const fs::path root = kestro::sys::settings_home();
  (void)app::ensure_default_folder(root);
  return status_from(app::load_settings(root));
}

std::expected<StorageStatusDto, std::string> set_storage_folder(AppSession& session, std::string_view folder) {
  // A recording in progress refuses the change before anything is written.
  if (source_locked(session)) {
    return sharing_refusal(SharingError::StopRecordingFirst);
  }
  const fs::path root = kestro::sys::settings_home();
  // use_folder's own error text is passed through unchanged.
  auto stored = app::use_folder(root, fs::path(std::string(trim(folder))));
  if (!stored) return std::unexpected(std::move(stored.error()));
  {
    // The session's library is locked and updated only after use_folder has stored the folder, and
    // it takes the folder use_folder returned rather than the raw text.
    auto library = session::lock_field(session.library);
    if (!library) return std::unexpected(std::move(library.error()));
    **library = stored->folder;
  }
  return status_from(app::load_settings(root));
}

std::expected<StorageStatusDto, std::string> choose_storage_folder(AppSession& session) {
  auto dialog = run_dialog("zenity", {"--file-selection", "--directory", "--title=" + std::string(DIALOG_TITLE)});
  // kdialog is tried only when zenity is not installed; a zenity that starts and then fails does
  // not fall back.
  if (!dialog) dialog = run_dialog("kdialog", {"--getexistingdirectory", ".", "--title", std::string(DIALOG_TITLE)});
  if (!dialog) return sharing_refusal(SharingError::NoFolderDialog);
  // One of the programs exists but could not be started; its system text is the answer.
  if (!*dialog) return std::unexpected(std::move(dialog->error()));
  const kestro::sys::Output& out = **dialog;
  // A non-zero exit, which is what closing or cancelling the dialog produces, counts as a
  // cancelled choice.
  if (!out.status.success()) return sharing_refusal(SharingError::ChoiceCancelled);
  const std::string lossy = kestro::json::from_utf8_lossy(out.out);
  std::string text(trim(lossy));
  while (text.ends_with('/')) text.pop_back();
  if (text.empty()) return sharing_refusal(SharingError::ChoiceCancelled);
  return set_storage_folder(session, text);
}

std::expected<void, std::string> reveal_recording_folder() {
  const fs::path folder = app::recording_folder(kestro::sys::settings_home());
  std::error_code ec;
  // The error_code overload makes an unreadable path read as "not on disk" instead of throwing.
  if (!fs::is_directory(folder, ec)) return sharing_refusal(SharingError::FolderNotOnDisk);
  // An absolute path can never read as an option.
  auto launched = kestro::sys::open_with_desktop_watched(fs::absolute(folder, ec).string());
  if (!launched) {
    return sharing_refusal(SharingError::FolderNotOpened,
                                    kestro::sys::error_text(launched.error()));
  }
  return {};
}

std::expected<StorageStatusDto, std::string> set_cloud_storage(bool cloud_enabled, std::string_view endpoint,
                                                                std::string_view bucket, std::string_view region,
                                                                std::string_view access_key_id,
                                                                std::string_view secret_access_key) {
  const fs::path root = kestro::sys::settings_home();
  // The file as it is, without the environment's values: those are never written.
  app::StorageSettings settings = app::read_settings(root);
  settings.cloud_enabled = cloud_enabled;
  settings.endpoint = std::string(trim(endpoint));
  settings.bucket = std::string(trim(bucket));
  // A blank region is stored as "auto".
  settings.region = trim(region).empty() ? std::string("auto") : std::string(trim(region));
  // A blank key or secret leaves the stored value as it is, so the form can be saved without
  // re-entering the credentials.
  if (set_text(access_key_id)) settings.access_key_id = std::string(trim(access_key_id));
  if (set_text(secret_access_key)) settings.secret_access_key = std::string(trim(secret_access_key));
  if (auto saved = app::save_settings(root, settings); !saved) return std::unexpected(std::move(saved.error()));
  return status_from(app::load_settings(root));
}

std::expected<std::string, std::string> copy_to_cloud(std::string_view path) {
  // A path that fails the library check is refused with the check's own text, and nothing is
  // uploaded.
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  // The settings are loaded at each call, so a change saved since the last call is used.
  return upload_file(app::load_settings(kestro::sys::settings_home()), fs::path(std::string(path)));
}

}  // namespace kestrova::sharing
