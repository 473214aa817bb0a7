/*
 * Names a take's record file after the take's file name, reads record text, and indexes finished
 * takes. index_recording makes the library folder and stamps the current time. It then notes the
 * catalog row and, when there is a current project, assigns the take to it, ignoring both results.
 * Last it writes the record atomically into the library. Because the record name comes only from
 * the take's file name, two takes with the same name in different folders map to one record path.
 */
#include "library/take_records.hpp"

#include <chrono>

#include "kestro/json/text.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_library.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/clock.hpp"
#include "library/library_errors.hpp"

namespace kestrova::library {

namespace fs = std::filesystem;
namespace json = kestro::json;

std::optional<std::string> take_file_name(const fs::path& path) {
  std::string text = path.native();
  // "a/b/" and "a/b/." name b, as "a/b" does.
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.size() >= 2 && text.ends_with("/.")) {
      text.resize(text.size() - 2);
      continue;
    }
    break;
  }
  const fs::path name = fs::path(text).filename();
  // "/" has an empty file name and answers nullopt; a path still ending in ".." is refused too.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return json::from_utf8_lossy(name.native());
}

std::optional<fs::path> take_record_path(const fs::path& library, const fs::path& take_path) {
  auto name = take_file_name(take_path);
  if (!name) return std::nullopt;
  return library / (*name + ".json");
}

std::optional<SessionEntry> read_take_record(std::string_view text) {
  // The parser's reason is dropped: callers only learn that the text is not a record.
  auto entry = json::from_str<SessionEntry>(text);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

std::expected<SessionEntry, std::string> index_recording(const fs::path& library, const fs::path& take_path,
                                                         std::string_view scene) {
  // Made first, so a folder that cannot be made stops indexing before the clock or the catalog is
  // touched.
  if (auto made = kestro::sys::create_dirs(library, 0777); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  const auto now = kestro::sys::unix_millis();
  if (!now) return std::unexpected(std::string(kestro::sys::CLOCK_BEFORE_EPOCH));

  SessionEntry entry;
  // The lossy text is stored, so the catalog row, the record and the record's file name all carry
  // the same replaced bytes.
  entry.path = json::from_utf8_lossy(take_path.native());
  entry.scene = std::string(scene);
  entry.created_unix_ms = *now;

  // The catalog's row and project; a catalog that cannot be locked, read or saved does not stop the indexing.
  (void)kestro::project::note_recorded_take(library, entry.path, entry.scene, entry.created_unix_ms);
  // The project id is set only when the catalog loads and names a current project. Because the
  // assign result is ignored, the record carries the id even if the assign failed.
  if (auto catalog = kestro::project::load_catalog(library); catalog && !catalog->current_project.empty()) {
    entry.project_id = catalog->current_project;
    (void)kestro::project::studio_dispatch(
        library, "assign", json::Value::object({{"path", entry.path}, {"projectId", entry.project_id}}));
  }

  const auto record = take_record_path(library, take_path);
  // Reached after the catalog row was noted, so a path like "/" leaves a row with no record.
  if (!record) return library_refusal(LibraryError::TakeWithoutFileName);
  if (auto written = kestro::sys::write_file_atomic(*record, json::to_string_pretty(entry)); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return entry;
}

}  // namespace kestrova::library
