/*
 * Reads and writes a project folder's JSON records and the category list, reports failures as
 * ProjectError, and names face image files. Loading reads the whole file, then parses it as the
 * record. Saving creates the parent folders, renders the record to text, then writes it
 * atomically, and each step's failure is reported by its own kind. Only categories read leniently:
 * every failure gives an empty list.
 */
#include "kestro/project/model/store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {

namespace fs = std::filesystem;

namespace {

// New files get 0666 less the umask, as any file the program creates.
constexpr mode_t FILE_MODE = 0666;
// Folders are requested with 0777, which the umask reduces as it does for files.
constexpr mode_t FOLDER_MODE = 0777;

std::string path_text(const fs::path& p) {
  // Lossy, so a path with invalid UTF-8 still gives text for messages and stored fields instead of
  // failing.
  return kestro::json::from_utf8_lossy(p.native());
}

template <class T>
std::expected<T, ProjectError> load_record(const fs::path& file) {
  auto bytes = kestro::sys::read_file(file);
  if (!bytes) return std::unexpected(ProjectError::io(bytes.error()));
  auto record = kestro::json::from_str<T>(*bytes);
  if (!record) return std::unexpected(ProjectError::json(record.error().to_string()));
  // Moves the parsed record out rather than copying it.
  return std::move(*record);
}

template <class T>
std::expected<void, ProjectError> save_record(const fs::path& file, const T& record) {
  // The folder must exist before the atomic write can place the file in it.
  if (auto made = ensure_parent(file); !made) return made;
  auto text = kestro::json::to_file_text(record);
  // The text is rendered before the file is touched, so a record that cannot be rendered leaves
  // any old file unchanged.
  if (!text) return std::unexpected(ProjectError::json(std::move(text.error())));
  if (auto written = kestro::sys::write_file_atomic(file, *text, FILE_MODE); !written) {
    return std::unexpected(ProjectError::io(written.error()));
  }
  return {};
}

bool file_safe(unsigned char c) {
  // ASCII only, compared by byte value, so the locale cannot widen the set.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

ProjectError ProjectError::io(std::error_code code) {
  // detail is filled from the code here, so to_string only formats text it already holds.
  return ProjectError{.kind = Kind::Io, .code = code, .detail = kestro::sys::error_text(code), .folder = {}};
}

ProjectError ProjectError::json(std::string detail) {
  return ProjectError{.kind = Kind::Json, .code = {}, .detail = std::move(detail), .folder = {}};
}

ProjectError ProjectError::create_folder(const fs::path& folder, std::error_code code) {
  return ProjectError{.kind = Kind::CreateFolder,
                      .code = code,
                      .detail = kestro::sys::error_text(code),
                      .folder = path_text(folder)};
}

std::string ProjectError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("io: {}", detail);
    case Kind::Json:
      return fmt::format("json: {}", detail);
    case Kind::CreateFolder:
      return fmt::format("could not create {}: {}", folder, detail);
  }
  // Reached only for a kind outside the three enumerators, which shows the bare detail.
  return detail;
}

std::expected<Project, ProjectError> load_project(const fs::path& folder) {
  return load_record<Project>(folder / PROJECT_FILE);
}

std::expected<Timeline, ProjectError> load_timeline(const fs::path& folder) {
  return load_record<Timeline>(folder / TIMELINE_FILE);
}

std::expected<void, ProjectError> save_project(const fs::path& folder, const Project& project) {
  return save_record(folder / PROJECT_FILE, project);
}

std::expected<void, ProjectError> save_timeline(const fs::path& folder, const Timeline& timeline) {
  return save_record(folder / TIMELINE_FILE, timeline);
}

std::vector<Category> load_categories(const fs::path& folder) {
  auto bytes = kestro::sys::read_file(folder / CATEGORIES_FILE);
  // A missing file, an unreadable one and a malformed one all give the same empty list, so callers
  // cannot tell them apart.
  if (!bytes) return {};
  auto categories = kestro::json::from_str<std::vector<Category>>(*bytes);
  if (!categories) return {};
  return std::move(*categories);
}

std::expected<void, ProjectError> save_categories(const fs::path& folder,
                                                  const std::vector<Category>& categories) {
  return save_record(folder / CATEGORIES_FILE, categories);
}

std::expected<void, ProjectError> ensure_parent(const fs::path& file) {
  const fs::path parent = file.parent_path();
  // A bare file name lies in the current folder, which needs no creating.
  if (parent.empty()) return {};
  if (auto made = kestro::sys::create_dirs(parent, FOLDER_MODE); !made) {
    return std::unexpected(ProjectError::create_folder(parent, made.error()));
  }
  return {};
}

fs::path face_jpeg_path(const fs::path& folder, std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const auto c = static_cast<unsigned char>(name[at]);
    if (file_safe(c)) {
      safe += static_cast<char>(c);
      ++at;
    } else {
      safe += '-';
      // A character takes one "-"; each byte of an invalid sequence takes one of its own.
      const auto ch = kestro::json::decode_utf8(name, at);
      at += ch.valid ? ch.size : 1;
    }
  }
  // Only an empty name leaves safe empty, since each byte or character adds one character.
  if (safe.empty()) safe = "person";
  safe += ".jpg";
  return folder / FACES_FOLDER / safe;
}

void remember_face(Person& person, const fs::path& image) {
  // Stored as lossy text, so the field holds a readable path even when the file name is not valid
  // UTF-8.
  person.face_path = path_text(image);
}

}  // namespace kestro::project
