#include "app/storage.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "app/app_errors.hpp"
#include "kestro/json/text.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::app {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

fs::path settings_file(const fs::path& root) {
  return kestro::sys::settings_folder(root) / SETTINGS_FILE_NAME;
}

// The fields that the environment may overlay, with their variables, in overlay order.
struct Overlay {
  const char* variable;
  std::string StorageSettings::*field;
};
constexpr std::array<Overlay, 5> OVERLAYS{{
    {"KESTROVA_S3_ENDPOINT", &StorageSettings::endpoint},
    {"KESTROVA_S3_BUCKET", &StorageSettings::bucket},
    {"KESTROVA_S3_ACCESS_KEY_ID", &StorageSettings::access_key_id},
    {"KESTROVA_S3_SECRET_ACCESS_KEY", &StorageSettings::secret_access_key},
    {"KESTROVA_S3_REGION", &StorageSettings::region},
}};

bool blank(std::string_view text) {
  return json::trim(text).empty();
}

// Readers answer the fresh record for a settings file that does not parse, so a writer would replace it
// with defaults and the user's folder and credentials would be gone. Before that happens, the file's bytes
// are kept beside it as "settings.json.bad" (private, the newest damaged file wins). A file that is
// missing or cannot be read is left to the writer.
std::expected<void, std::string> keep_unreadable_settings(const fs::path& root) {
  const fs::path path = settings_file(root);
  auto text = kestro::sys::read_file(path);
  if (!text) return {};
  if (json::is_valid_utf8(*text) && json::from_str<StorageSettings>(*text)) return {};
  auto kept = kestro::sys::keep_damaged(path, *text, 0600);
  if (!kept) return std::unexpected(kestro::sys::error_text(kept.error()));
  SPDLOG_WARN("{} could not be read; its bytes are kept in {} before it is replaced", path_text(path),
              path_text(*kept));
  return {};
}

}  // namespace

std::expected<void, std::string> create_settings_dir(const fs::path& root) {
  if (auto made = kestro::sys::create_dirs(root, 0777); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  const fs::path dir = kestro::sys::settings_folder(root);
  if (auto made = kestro::sys::create_dirs(dir, 0700); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  // A folder made earlier (by hand, or by an older build) may let other users in; it holds credentials.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
      st.st_uid == ::geteuid()) {
    if (::chmod(dir.c_str(), 0700) == 0) {
      SPDLOG_WARN("settings folder {} was open to other users (mode {:o}); now 0700", path_text(dir),
                  st.st_mode & 07777);
    }
  }
  return {};
}

std::string path_text(const fs::path& path) {
  return json::from_utf8_lossy(path.native());
}

StorageSettings StorageSettings::default_for(const fs::path& root) {
  StorageSettings settings;
  settings.folder = path_text(kestro::sys::settings_folder(root));
  return settings;
}

std::string default_region() {
  return "auto";
}

std::optional<std::string> env_nonempty(const char* name) {
  const auto value = kestro::sys::env_text(name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = json::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

StorageSettings read_settings(const fs::path& root) {
  auto fresh = [&] { return StorageSettings::default_for(root); };
  auto text = kestro::sys::read_file(settings_file(root));
  if (!text || !json::is_valid_utf8(*text)) return fresh();
  auto parsed = json::from_str<StorageSettings>(*text);
  if (!parsed) return fresh();
  StorageSettings settings = std::move(*parsed);
  if (blank(settings.folder)) settings.folder = path_text(kestro::sys::settings_folder(root));
  if (blank(settings.region)) settings.region = default_region();
  return settings;
}

StorageSettings load_settings(const fs::path& root) {
  StorageSettings settings = read_settings(root);
  for (const auto& overlay : OVERLAYS) {
    if (auto value = env_nonempty(overlay.variable)) settings.*overlay.field = std::move(*value);
  }
  return settings;
}

std::expected<void, std::string> save_settings(const fs::path& root, const StorageSettings& settings) {
  if (auto made = create_settings_dir(root); !made) return made;
  if (auto kept = keep_unreadable_settings(root); !kept) return kept;

  // A record that came from load_settings carries the environment's values; the file keeps its own instead.
  StorageSettings stored = settings;
  std::optional<StorageSettings> on_disk;
  for (const auto& overlay : OVERLAYS) {
    const auto value = env_nonempty(overlay.variable);
    if (!value || stored.*overlay.field != *value) continue;
    if (!on_disk) on_disk = read_settings(root);
    stored.*overlay.field = (*on_disk).*overlay.field;
  }

  const fs::path path = settings_file(root);
  if (auto written = kestro::sys::write_file_atomic(path, json::to_string_pretty(stored), 0600); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  // Created 0600 already; this only mends a umask that took the owner's own bits away.
  if (::chmod(path.c_str(), 0600) != 0) {
    return std::unexpected(kestro::sys::errno_text(errno));
  }
  return {};
}

fs::path recording_folder(const fs::path& root) {
  return fs::path(load_settings(root).folder);
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& path) {
    const std::string text = path_text(path);
    std::string_view view = json::trim(text);
    while (!view.empty() && (view.back() == '/' || view.back() == '\\')) view.remove_suffix(1);
    return std::string(view);
  };
  return normal(a) == normal(b);
}

std::expected<void, std::string> ensure_default_folder(const fs::path& root) {
  const StorageSettings settings = read_settings(root);
  if (!same_path(fs::path(settings.folder), kestro::sys::settings_folder(root))) return {};
  // The default recording folder is the settings folder itself.
  return create_settings_dir(root);
}

std::expected<StorageSettings, std::string> use_folder(const fs::path& root, const fs::path& folder) {
  if (folder.empty()) return app_refusal(AppError::ChooseAFolder);
  // Takes are written into the folder by child programs: a relative folder would be read against their
  // working folder, or as an option or an address ("-y", "pipe:1", "http://…"). Nothing is created.
  if (!folder.is_absolute()) return app_refusal(AppError::FolderMissing);
  if (auto made = kestro::sys::create_dirs(folder, 0777); !made) {
    return app_refusal(AppError::FolderNotMade, kestro::sys::error_text(made.error()));
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return app_refusal(AppError::FolderMissing);
  StorageSettings settings = read_settings(root);
  settings.folder = path_text(folder);
  if (auto saved = save_settings(root, settings); !saved) return std::unexpected(saved.error());
  return settings;
}

std::optional<std::string> folder_warning(const fs::path& folder) {
  std::error_code ec;
  if (folder.is_absolute() && fs::is_directory(folder, ec)) return std::nullopt;
  return app_error(AppError::FolderMissing);
}

std::expected<std::string, std::string> remember_layout(const fs::path& root, std::string_view layout) {
  const std::string name = json::ascii_lower(json::trim(layout));
  if (!kestro::protocol::layout_from_name(name)) return app_refusal(AppError::UnknownLayout, name);
  StorageSettings settings = read_settings(root);
  settings.default_layout = name;
  if (settings.layout_revision < std::numeric_limits<std::uint64_t>::max()) ++settings.layout_revision;
  if (auto saved = save_settings(root, settings); !saved) return std::unexpected(saved.error());
  return name;
}

std::expected<void, std::string> remember_camera(const fs::path& root,
                                                 std::optional<std::uint32_t> camera_index) {
  StorageSettings settings = read_settings(root);
  settings.camera_index = camera_index;
  return save_settings(root, settings);
}

std::optional<std::string> saved_default_layout(const fs::path& root) {
  const StorageSettings settings = read_settings(root);
  const std::string_view layout = json::trim(settings.default_layout);
  if (layout.empty() || !kestro::protocol::layout_from_name(layout)) return std::nullopt;
  return std::string(layout);
}

std::uint64_t saved_layout_revision(const fs::path& root) {
  return read_settings(root).layout_revision;
}

std::filesystem::path library_root() {
  return recording_folder(kestro::sys::settings_home());
}

std::optional<std::string> nonempty(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = kestro::json::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kestrova::app
