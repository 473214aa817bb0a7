/*
 * Edits the library part of a Catalog held in memory: take rows, folders, tags, categories, trash,
 * projects and recovery offers. Rows are matched by exact path, and ensure_take adds a row on
 * first use, so most edits work on any path that emptying Trash has not discarded. Each refusal
 * comes back as a short sentence in std::unexpected. Only note_recorded_take goes to storage,
 * through update_catalog on a folder; the rest change the catalog they are given and leave saving
 * to the caller.
 */
#include "kestro/project/catalog/catalog_library.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_store.hpp"

namespace kestro::project {
namespace {

constexpr std::string_view NOT_IN_LIBRARY = "that take is not in the library";
constexpr std::string_view PROJECT_NOT_LISTED = "that project is not in the list";

std::unexpected<std::string> refuse(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// Linear search that returns the first row with this exact path. The pointer dies when rows grows,
// so callers look the row up again after ensure_take.
LibraryRow* find_row(Catalog& catalog, std::string_view path) {
  for (auto& row : catalog.rows) {
    if (row.path == path) return &row;
  }
  return nullptr;
}

// Paths listed here were removed by empty_trash, and ensure_take never makes a row for them again.
bool is_discarded(const Catalog& catalog, std::string_view path) {
  return std::find(catalog.discarded.begin(), catalog.discarded.end(), path) != catalog.discarded.end();
}

bool has_project(const Catalog& catalog, std::string_view id) {
  return std::any_of(catalog.projects.begin(), catalog.projects.end(),
                     [&](const NamedProject& project) { return project.id == id; });
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// --- Library rows, folders, tags and categories

void ensure_take(Catalog& catalog, std::string_view path, std::string_view scene,
                 std::uint64_t created_unix_ms) {
  // Blank and discarded paths never get a row. An existing row only picks up the scene when it has
  // none, and its creation time is never replaced here.
  if (path.empty() || is_discarded(catalog, path)) return;
  if (LibraryRow* row = find_row(catalog, path)) {
    if (row->scene.empty()) row->scene = scene;
    return;
  }
  LibraryRow& row = catalog.rows.emplace_back();
  row.path = path;
  row.scene = scene;
  row.created_unix_ms = created_unix_ms;
}

std::expected<void, std::string> note_recorded_take(const std::filesystem::path& folder,
                                                    std::string_view path, std::string_view scene,
                                                    std::uint64_t created_unix_ms) {
  return update_catalog(folder, [&](Catalog& catalog) -> std::expected<void, std::string> {
    // Checked before ensure_take so that a row made now can be told apart from one made earlier by
    // note_open_work or by another edit.
    const bool existed = find_row(catalog, path) != nullptr;
    ensure_take(catalog, path, scene, created_unix_ms);
    LibraryRow* row = find_row(catalog, path);
    // A blank or discarded path leaves nothing to file and still counts as success.
    if (row == nullptr) return {};
    if (!existed) {
      // A freshly recorded take is filed into the open project.
      row->project_id = catalog.current_project;
    } else {
      // The recording's recovery note made the row before the take existed: give it the take's own data.
      if (row->scene == "recording") row->scene = scene;
      // Rows made by ensure_take through other edits carry a time of 0, which the take's own time
      // replaces.
      if (row->created_unix_ms == 0) row->created_unix_ms = created_unix_ms;
    }
    return {};
  });
}

std::expected<void, std::string> assign_take(Catalog& catalog, std::string_view path,
                                             std::string_view project_id) {
  if (json::trim(path).empty()) return refuse("a recording needs a path");
  // An empty project id is allowed and files the take under no project.
  if (!project_id.empty() && !has_project(catalog, project_id)) return refuse(PROJECT_NOT_LISTED);
  ensure_take(catalog, path, "", 0);
  LibraryRow* row = find_row(catalog, path);
  std::optional<std::string> folder_project;
  // Finds the project of the row's current folder, if the row has one.
  const std::string_view folder_id = row != nullptr ? std::string_view(row->folder_id) : std::string_view();
  for (const auto& folder : catalog.folders) {
    if (folder.id == folder_id) {
      folder_project = folder.project_id;
      break;
    }
  }
  if (row == nullptr) return refuse(NOT_IN_LIBRARY);
  row->project_id = project_id;
  // The folder is kept only when it belongs to the new project. A row in a folder of project p1
  // that is assigned to p2 loses its folder, while assigning it to p1 again keeps it.
  if (folder_project != project_id) row->folder_id.clear();
  return {};
}

std::expected<void, std::string> file_take(Catalog& catalog, std::string_view path,
                                           const std::optional<std::string>& folder_id,
                                           const std::optional<std::string>& category_id,
                                           const std::optional<std::vector<std::string>>& tags,
                                           const std::optional<std::string>& thumbnail) {
  // Each given field is applied in turn, and a refusal stops there, leaving the fields already
  // applied changed. A blank folder or category id leaves that field as it was.
  ensure_take(catalog, path, "", 0);
  if (folder_id) {
    const std::string_view wanted = json::trim(*folder_id);
    if (!wanted.empty()) {
      const auto folder = std::find_if(catalog.folders.begin(), catalog.folders.end(),
                                       [&](const LibraryFolder& f) { return f.id == wanted; });
      if (folder == catalog.folders.end()) return refuse("that folder is not in the library");
      // A folder owned by a project that is no longer listed is refused like an unknown folder.
      if (!folder->project_id.empty() && !has_project(catalog, folder->project_id)) {
        return refuse("that folder is not in the library");
      }
      LibraryRow* row = find_row(catalog, path);
      if (row == nullptr) return refuse(NOT_IN_LIBRARY);
      row->folder_id = folder->id;
      // Filing into a folder also moves the take into that folder's project, or into no project
      // for a loose folder.
      row->project_id = folder->project_id;
    }
  }
  if (category_id) {
    const std::string_view wanted = json::trim(*category_id);
    if (!wanted.empty()) {
      const auto is_wanted = [&](const Category& category) { return category.id == wanted; };
      // A category counts as known when it is library-wide or belongs to any project, not only to
      // the take's own project.
      bool known = std::any_of(catalog.categories.begin(), catalog.categories.end(), is_wanted);
      for (const auto& project : catalog.projects) {
        known = known || std::any_of(project.categories.begin(), project.categories.end(), is_wanted);
      }
      if (!known) return refuse("that category is not in the library");
      LibraryRow* row = find_row(catalog, path);
      if (row == nullptr) return refuse(NOT_IN_LIBRARY);
      row->category_id = wanted;
    }
  }
  if (tags) {
    // The tag list is replaced, not merged: tags are trimmed, blank ones are dropped and
    // duplicates are kept.
    std::vector<std::string> kept;
    for (const auto& tag : *tags) {
      const std::string_view trimmed = json::trim(tag);
      if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    LibraryRow* row = find_row(catalog, path);
    if (row == nullptr) return refuse(NOT_IN_LIBRARY);
    row->tags = kept;
    // New tags also join the tag list of the take's project, if a project with that id is listed.
    for (auto& project : catalog.projects) {
      if (project.id != row->project_id) continue;
      for (const auto& tag : kept) {
        if (!holds(project.tags, tag)) project.tags.push_back(tag);
      }
      break;
    }
  }
  if (thumbnail) {
    LibraryRow* row = find_row(catalog, path);
    if (row == nullptr) return refuse(NOT_IN_LIBRARY);
    row->thumbnail = *thumbnail;
  }
  return {};
}

std::expected<void, std::string> rename_take(Catalog& catalog, std::string_view path,
                                             std::string_view title) {
  if (json::trim(path).empty()) return refuse("a recording needs a path");
  ensure_take(catalog, path, "", 0);
  LibraryRow* row = find_row(catalog, path);
  if (row == nullptr) return refuse(NOT_IN_LIBRARY);
  // The trimmed title is stored, so a blank title becomes empty.
  row->title = json::trim(title);
  return {};
}

std::expected<void, std::string> add_tag(Catalog& catalog, std::string_view path, std::string_view tag) {
  const std::string_view trimmed = json::trim(tag);
  if (trimmed.empty()) return refuse("a tag needs a name");
  ensure_take(catalog, path, "", 0);
  LibraryRow* row = find_row(catalog, path);
  if (row == nullptr) return refuse(NOT_IN_LIBRARY);
  // A tag already on the take is not added twice; the match is exact and case-sensitive.
  if (!holds(row->tags, trimmed)) row->tags.emplace_back(trimmed);
  return {};
}

std::expected<void, std::string> add_project_folder(Catalog& catalog, std::string_view project_id,
                                                    std::string_view name) {
  // add_folder hands back the id of an existing folder with the same name, so repeating this call
  // creates nothing. The id is not returned.
  auto id = add_folder(catalog, name, project_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return {};
}

std::expected<std::string, std::string> add_library_category(Catalog& catalog, std::string_view name) {
  const std::string_view trimmed = json::trim(name);
  if (trimmed.empty()) return refuse("a category needs a name");
  // Names are not checked for duplicates, so each call makes a new category under a fresh id.
  std::string id = catalog.next_id("cat");
  catalog.categories.push_back(Category{id, std::string(trimmed)});
  return id;
}

std::expected<std::string, std::string> add_project_category(Catalog& catalog, std::string_view project_id,
                                                             std::string_view name) {
  const std::string_view trimmed = json::trim(name);
  if (trimmed.empty()) return refuse("a category needs a name");
  std::string id = catalog.next_id("pcat");
  auto project = project_mut(catalog.projects, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->categories.push_back(Category{id, std::string(trimmed)});
  return id;
}

std::string unicode_lower(std::string_view text) {
  // Lowercases with the root locale, so matching does not change with the user's language setting.
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

std::string caption_words(const Catalog& catalog, std::string_view path) {
  const auto doc = catalog.captions.find(path);
  if (doc == catalog.captions.end()) return {};
  std::string words;
  bool first = true;
  // Cue texts are joined with single spaces. A path with no captions gives an empty string.
  for (const auto& cue : doc->second.status.cues) {
    if (!first) words += ' ';
    first = false;
    words += cue.text;
  }
  return words;
}

std::vector<LibraryRow> filter_rows(const Catalog& catalog, std::string_view folder_id,
                                    std::string_view category_id, std::string_view tag,
                                    std::string_view query) {
  // The query is trimmed and lowercased once. An empty filter matches every row.
  const std::string needle = unicode_lower(json::trim(query));
  std::vector<LibraryRow> rows;
  for (const auto& row : catalog.rows) {
    // Trashed and discarded takes are never listed.
    if (row.trashed || is_discarded(catalog, row.path)) continue;
    if (!folder_id.empty() && row.folder_id != folder_id) continue;
    if (!category_id.empty() && row.category_id != category_id) continue;
    if (!tag.empty() && !holds(row.tags, tag)) continue;
    // The query matches a substring of the title or of the caption text, ignoring case. For
    // example, " Intro " finds a take titled "INTRO cut".
    if (!needle.empty() && unicode_lower(row.title).find(needle) == std::string::npos &&
        unicode_lower(caption_words(catalog, row.path)).find(needle) == std::string::npos) {
      continue;
    }
    // Rows are returned as copies, so later changes to the catalog do not reach them.
    rows.push_back(row);
  }
  return rows;
}

bool hides_path(const Catalog& catalog, std::string_view path) {
  // A path is hidden when it has been discarded or when any row for it is trashed.
  if (is_discarded(catalog, path)) return true;
  return std::any_of(catalog.rows.begin(), catalog.rows.end(),
                     [&](const LibraryRow& row) { return row.path == path && row.trashed; });
}

// --- Trash

json::Value restored_value(const Restored& restored) {
  // Projects are named by id and everything else by path. A clip is included only when the entry
  // carried one.
  json::Object value;
  value.emplace("kind", restored.kind);
  if (restored.kind == "project") {
    value.emplace("id", restored.id);
  } else {
    value.emplace("path", restored.path);
  }
  if (restored.clip) value.emplace("clip", json::to_value(*restored.clip));
  return json::Value(std::move(value));
}

std::expected<std::string, std::string> trash_take(Catalog& catalog, std::string_view path) {
  const std::string_view trimmed = json::trim(path);
  if (trimmed.empty()) return refuse("a recording needs a path");
  if (is_discarded(catalog, trimmed)) return refuse(NOT_IN_LIBRARY);
  // Trashing a take twice gives back the first entry's id instead of adding a second entry.
  for (const auto& entry : catalog.trash) {
    if (entry.kind == "take" && entry.path == trimmed) return entry.id;
  }
  ensure_take(catalog, trimmed, "", 0);
  LibraryRow* row = find_row(catalog, trimmed);
  if (row == nullptr) return refuse(NOT_IN_LIBRARY);
  // The row stays in the library, flagged as trashed, and a copy taken before the flag is set goes
  // into the entry. Only empty_trash removes the row.
  LibraryRow before = *row;
  row->trashed = true;
  std::string id = catalog.next_id("trash");
  catalog.trash.push_back(
      TrashEntry{id, "take", std::string(trimmed), std::nullopt, std::move(before), std::nullopt});
  return id;
}

std::expected<Restored, std::string> restore_trash(Catalog& catalog, std::string_view id) {
  const auto found = std::find_if(catalog.trash.begin(), catalog.trash.end(),
                                  [&](const TrashEntry& entry) { return entry.id == id; });
  if (found == catalog.trash.end()) return refuse("that item is not in Trash");
  // The entry leaves Trash before its kind is checked, so a project or clip entry that is refused
  // below is gone.
  TrashEntry entry = std::move(*found);
  catalog.trash.erase(found);
  if (entry.kind == "take") {
    // The take's row loses its trashed flag. A missing row does not stop the restore.
    if (LibraryRow* row = find_row(catalog, entry.path)) row->trashed = false;
    return Restored{"take", entry.path, {}, std::nullopt};
  }
  if (entry.kind == "project") {
    if (!entry.project) return refuse("that project is not in Trash");
    std::string project_id = entry.project->id;
    // The project goes back at the end of the list and is not reopened.
    catalog.projects.push_back(std::move(*entry.project));
    return Restored{"project", {}, std::move(project_id), std::nullopt};
  }
  if (entry.kind == "clip") {
    if (!entry.clip) return refuse("that clip is not in Trash");
    // The clip is not stored in the catalog itself; it is handed back to the caller.
    return Restored{"clip", entry.path, {}, std::move(entry.clip)};
  }
  return std::unexpected(fmt::format("unknown trash item: {}", entry.kind));
}

std::expected<std::uint64_t, std::string> empty_trash(Catalog& catalog, bool confirm) {
  if (!confirm) return refuse("Empty Trash needs confirmation");
  // The entries are moved out, and clear leaves Trash empty whatever state the move left it in.
  std::vector<TrashEntry> entries = std::move(catalog.trash);
  catalog.trash.clear();
  for (const auto& entry : entries) {
    // Only take entries touch the library: their rows are erased and their paths discarded, so
    // ensure_take cannot bring them back. Project and clip entries are simply dropped.
    if (entry.kind != "take" || entry.path.empty()) continue;
    std::erase_if(catalog.rows, [&](const LibraryRow& row) { return row.path == entry.path; });
    if (!is_discarded(catalog, entry.path)) catalog.discarded.push_back(entry.path);
  }
  return entries.size();
}

// --- Projects and recovery offers

std::expected<NamedProject*, std::string> project_mut(std::vector<NamedProject>& projects,
                                                      std::string_view id) {
  // The pointer stays valid only until the projects vector next changes.
  for (auto& project : projects) {
    if (project.id == id) return &project;
  }
  return refuse(PROJECT_NOT_LISTED);
}

std::expected<std::string, std::string> create_project(Catalog& catalog, std::string_view name) {
  const std::string_view trimmed = json::trim(name);
  if (trimmed.empty()) return refuse("a project needs a name");
  // Duplicate names are allowed, and the new project becomes the open one.
  std::string id = catalog.next_id("proj");
  NamedProject& project = catalog.projects.emplace_back();
  project.id = id;
  project.name = trimmed;
  catalog.current_project = id;
  return id;
}

std::expected<void, std::string> rename_project(Catalog& catalog, std::string_view id,
                                                std::string_view name) {
  const std::string_view trimmed = json::trim(name);
  if (trimmed.empty()) return refuse("a project needs a name");
  auto project = project_mut(catalog.projects, id);
  if (!project) return std::unexpected(std::move(project.error()));
  (*project)->name = trimmed;
  return {};
}

std::expected<std::string, std::string> trash_project(Catalog& catalog, std::string_view id) {
  const auto found = std::find_if(catalog.projects.begin(), catalog.projects.end(),
                                  [&](const NamedProject& project) { return project.id == id; });
  if (found == catalog.projects.end()) return refuse(PROJECT_NOT_LISTED);
  // The project's rows keep its id in project_id while the project sits in Trash.
  NamedProject project = std::move(*found);
  catalog.projects.erase(found);
  std::string entry_id = catalog.next_id("trash");
  catalog.trash.push_back(
      TrashEntry{entry_id, "project", "", std::move(project), std::nullopt, std::nullopt});
  if (catalog.current_project == id) catalog.current_project.clear();
  return entry_id;
}

std::expected<void, std::string> open_project(Catalog& catalog, std::string_view id) {
  if (id.empty()) {
    catalog.current_project.clear();
    return {};
  }
  if (!has_project(catalog, id)) return refuse(PROJECT_NOT_LISTED);
  catalog.current_project = id;
  return {};
}

std::expected<std::string, std::string> note_open_work(Catalog& catalog, std::string_view kind,
                                                       std::string_view path) {
  if (kind != "recording" && kind != "edit") return refuse("recovery is a recording or an edit");
  if (json::trim(path).empty()) return refuse("recovery needs a path");
  // All earlier offers for this path are dropped first, so repeated notes for one path do not pile
  // up.
  finish_open_work(catalog, path);
  std::string id = catalog.next_id("recover");
  catalog.recovery.push_back(RecoveryOffer{id, std::string(kind), std::string(path)});
  // The take's row gets the kind as its scene and a time of 0. note_recorded_take later replaces a
  // "recording" scene and the 0 time.
  ensure_take(catalog, path, kind, 0);
  return id;
}

std::expected<RecoveryOffer, std::string> accept_recovery(Catalog& catalog, std::string_view id) {
  const auto found = std::find_if(catalog.recovery.begin(), catalog.recovery.end(),
                                  [&](const RecoveryOffer& offer) { return offer.id == id; });
  if (found == catalog.recovery.end()) return refuse("nothing to recover");
  // The row is ensured again so that an accepted offer has a take to open, unless the path was
  // discarded.
  RecoveryOffer offer = std::move(*found);
  catalog.recovery.erase(found);
  ensure_take(catalog, offer.path, offer.kind, 0);
  return offer;
}

std::expected<void, std::string> dismiss_recovery(Catalog& catalog, std::string_view id) {
  // Dismissing removes the offer exactly as accepting does, including ensuring the row; only the
  // returned offer is dropped.
  auto offer = accept_recovery(catalog, id);
  if (!offer) return std::unexpected(std::move(offer.error()));
  return {};
}

void finish_open_work(Catalog& catalog, std::string_view path) {
  // Removes every offer for the path. A path with no offers is not an error.
  std::erase_if(catalog.recovery, [&](const RecoveryOffer& offer) { return offer.path == path; });
}

}  // namespace kestro::project
