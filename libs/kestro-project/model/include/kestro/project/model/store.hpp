#pragma once

// The files of a project folder and the library's category list.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "kestro/json/error.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/model/project.hpp"
#include "kestro/project/model/timeline.hpp"

namespace kestro::project {

inline constexpr std::string_view PROJECT_FILE = "project.json";
inline constexpr std::string_view TIMELINE_FILE = "timeline.json";
inline constexpr std::string_view CATEGORIES_FILE = "categories.json";
inline constexpr std::string_view FACES_FOLDER = "faces";

// A named category of projects and takes. Both fields are required when read.
struct Category {
  std::string id;
  std::string name;

  bool operator==(const Category&) const = default;

  static constexpr std::string_view json_name = "Category";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &Category::id), required("name", &Category::name)};
  }
};

// What the project files report. Shown to the user by its text:
//   Io            "io: {system error}"
//   Json          "json: {reader's or writer's error}"
//   CreateFolder  "could not create {folder}: {system error}"
struct ProjectError {
  enum class Kind : std::uint8_t { Io, Json, CreateFolder };

  Kind kind = Kind::Io;
  std::error_code code;  // Io and CreateFolder
  std::string detail;    // the system's error text, or the JSON error text
  std::string folder;    // CreateFolder: the folder's path as text

  static ProjectError io(std::error_code code);
  static ProjectError json(std::string detail);
  static ProjectError create_folder(const std::filesystem::path& folder, std::error_code code);

  [[nodiscard]] std::string to_string() const;
  bool operator==(const ProjectError&) const = default;
};

// project.json and timeline.json of a project folder. A missing or unreadable file is Io; one that does not
// read as the record (only white space may follow it) is Json.
std::expected<Project, ProjectError> load_project(const std::filesystem::path& folder);
std::expected<Timeline, ProjectError> load_timeline(const std::filesystem::path& folder);

// Writes the record's pretty form, creating the folder (and its parents) first. The file is replaced
// atomically: a reader sees the old file or the new one, never a torn one. A record holding a number that is
// not finite is refused as Json, since the file would never read again.
std::expected<void, ProjectError> save_project(const std::filesystem::path& folder, const Project& project);
std::expected<void, ProjectError> save_timeline(const std::filesystem::path& folder,
                                                const Timeline& timeline);

// categories.json of a folder: a missing, unreadable or malformed file reads as no categories.
std::vector<Category> load_categories(const std::filesystem::path& folder);
std::expected<void, ProjectError> save_categories(const std::filesystem::path& folder,
                                                  const std::vector<Category>& categories);

// Creates the folder that `file` lies in, and every missing folder above it (0777 less the umask). A bare
// file name has nothing to create.
std::expected<void, ProjectError> ensure_parent(const std::filesystem::path& file);

// "{folder}/faces/{safe}.jpg": each character of `name` that is not an ASCII letter, digit, "_" or "-"
// becomes one "-" (an empty name gives "person"). Touches no file.
std::filesystem::path face_jpeg_path(const std::filesystem::path& folder, std::string_view name);

// Records the face image in the person (the path as text, invalid UTF-8 replaced).
void remember_face(Person& person, const std::filesystem::path& image);

}  // namespace kestro::project
