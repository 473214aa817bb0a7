#pragma once
// The take record: one small JSON file per take in the library folder, written when the take is indexed,
// and the element of the library listing. The record file of a take is named after the take's file name
// with ".json" added ("take-1.mp4" -> "take-1.mp4.json"), wherever the take file itself lies.
//
// Threads: any. Indexing takes the catalog's lock for its two catalog changes only; the record file is
// written through a temporary file and a rename, so a listing never reads half of it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestrova::library {

// One take of the library. The record file and the listing's reply carry the eleven keys in this order.
struct SessionEntry {
  std::string path;
  std::string scene;
  std::uint64_t created_unix_ms = 0;
  std::string thumbnail;
  std::string folder_id;
  std::string category_id;
  std::vector<std::string> tags;
  std::string project_id;
  std::string title;
  std::string transcript;
  bool trashed = false;

  bool operator==(const SessionEntry&) const = default;

  static constexpr std::string_view json_name = "SessionEntry";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using E = SessionEntry;
    return std::tuple{required("path", &E::path),
                      required("scene", &E::scene),
                      required("created_unix_ms", &E::created_unix_ms),
                      defaulted("thumbnail", &E::thumbnail),
                      defaulted("folder_id", &E::folder_id),
                      defaulted("category_id", &E::category_id),
                      defaulted("tags", &E::tags),
                      defaulted("project_id", &E::project_id),
                      defaulted("title", &E::title),
                      defaulted("transcript", &E::transcript),
                      defaulted("trashed", &E::trashed)};
  }
};

// The last component of `path` as text (invalid UTF-8 replaced by U+FFFD); nullopt when there is none
// (the root folder, an empty path, a path ending in "..").
std::optional<std::string> take_file_name(const std::filesystem::path& path);

// Where the record of the take `take_path` lives: the library folder joined with the take's file name and
// ".json"; nullopt when the path has no file name.
std::optional<std::filesystem::path> take_record_path(const std::filesystem::path& library,
                                                      const std::filesystem::path& take_path);

// Reads the text of a record file: one object with at least path, scene and created_unix_ms (a key given
// twice refuses it, unknown keys are skipped), or an array of three to eleven values in key order. Nullopt
// when the text is not a record.
std::optional<SessionEntry> read_take_record(std::string_view text);

// Indexes a finished take: makes the library folder, notes the take's row in the studio catalog with the
// scene and the current time, assigns it to the catalog's current project when there is one, and writes its
// record (pretty JSON, eleven keys). A catalog that cannot be locked, read or saved does not stop it.
// Answers the record as written. Errors: the folder's, the clock's or the write's system text; "recording
// path has no file name" (after the catalog row was noted).
std::expected<SessionEntry, std::string> index_recording(const std::filesystem::path& library,
                                                         const std::filesystem::path& take_path,
                                                         std::string_view scene);

}  // namespace kestrova::library
