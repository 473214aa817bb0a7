#include "library/library_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_library.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::library {

namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::project::Catalog;
using kestro::project::LibraryRow;

namespace {

constexpr std::string_view CATALOG_FILE = "studio-catalog.json";

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The catalog's answers that the listing asks once per take, looked up by path instead of by a walk over
// every row: whether the catalog hides a path (discarded, or a row with that path in the trash) and the
// first row of a path.
class CatalogIndex {
 public:
  explicit CatalogIndex(const Catalog& catalog) {
    hidden_.insert(catalog.discarded.begin(), catalog.discarded.end());
    for (const LibraryRow& row : catalog.rows) {
      if (row.trashed) hidden_.insert(row.path);
      first_row_.try_emplace(row.path, &row);
    }
  }
  bool hides(const std::string& path) const { return hidden_.contains(path); }
  const LibraryRow* first_row(const std::string& path) const {
    const auto found = first_row_.find(path);
    return found == first_row_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_set<std::string> hidden_;
  std::unordered_map<std::string, const LibraryRow*> first_row_;
};

void lay_row_over(SessionEntry& entry, const LibraryRow& row) {
  entry.thumbnail = row.thumbnail;
  entry.folder_id = row.folder_id;
  entry.category_id = row.category_id;
  entry.tags = row.tags;
  entry.project_id = row.project_id;
  entry.title = row.title;
}

// The record of one directory entry, or nothing when it is not a listed take record.
std::optional<SessionEntry> record_of(const fs::directory_entry& item) {
  const fs::path& file = item.path();
  if (file.filename() == CATALOG_FILE) return std::nullopt;
  if (file.extension() != ".json") return std::nullopt;
  auto text = kestro::sys::read_file(file);
  if (!text || !may_be_take_record(*text) || !json::is_valid_utf8(*text)) return std::nullopt;
  return read_take_record(*text);
}

}  // namespace

fs::path thumbnail_path(const fs::path& take_path) {
  const std::string name = take_file_name(take_path).value_or("take") + ".jpg";
  return take_path.parent_path() / name;
}

bool thumbnail_present(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void fill_thumbnail(SessionEntry& entry) {
  if (!entry.thumbnail.empty()) return;
  const fs::path thumbnail = thumbnail_path(fs::path(entry.path));
  if (thumbnail_present(thumbnail)) entry.thumbnail = json::from_utf8_lossy(thumbnail.native());
}

bool may_be_take_record(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), is_json_space);
  if (first == text.end()) return false;
  if (*first == '[') return true;
  if (*first != '{') return false;
  // An object record holds the key created_unix_ms, spelt out or with an escape in it.
  return text.find("created_unix_ms") != std::string_view::npos ||
         text.find('\\') != std::string_view::npos;
}

std::vector<SessionEntry> list_library(const fs::path& library) {
  Catalog catalog = kestro::project::load_catalog(library).value_or(Catalog{});
  const CatalogIndex index(catalog);

  std::error_code error;
  fs::directory_iterator dir(library, error);
  if (error) return {};

  std::vector<SessionEntry> list;
  std::unordered_set<std::string> listed;
  // An entry the folder walk cannot read ends the walk there.
  for (; !error && dir != fs::directory_iterator(); dir.increment(error)) {
    auto entry = record_of(*dir);
    if (!entry || entry->trashed || index.hides(entry->path)) continue;
    if (const LibraryRow* row = index.first_row(entry->path)) lay_row_over(*entry, *row);
    entry->transcript = kestro::project::caption_words(catalog, entry->path);
    fill_thumbnail(*entry);
    listed.insert(entry->path);
    list.push_back(std::move(*entry));
  }

  for (const LibraryRow& row : catalog.rows) {
    if (row.trashed || index.hides(row.path) || listed.contains(row.path)) continue;
    if (!regular_file(fs::path(row.path))) continue;
    SessionEntry entry;
    entry.path = row.path;
    entry.scene = row.scene;
    entry.created_unix_ms = row.created_unix_ms;
    lay_row_over(entry, row);
    entry.transcript = kestro::project::caption_words(catalog, row.path);
    fill_thumbnail(entry);
    listed.insert(entry.path);
    list.push_back(std::move(entry));
  }

  std::stable_sort(list.begin(), list.end(), [](const SessionEntry& a, const SessionEntry& b) {
    return a.created_unix_ms > b.created_unix_ms;
  });
  return list;
}

}  // namespace kestrova::library
