#pragma once

// The library of takes (rows, folders, tags, categories), the trash, the projects and the recovery offers:
// the operations on a catalog held in memory that the catalog actions run. None of them touches a file; the
// caller loads, locks and saves (catalog_store.hpp), and a failed operation is not saved, whatever it changed
// first.
//
// A take is named by its file path, compared byte for byte. Lookups take the first match in stored order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"
#include "kestro/project/catalog/catalog.hpp"

namespace kestro::project {

// --- Library rows, folders, tags and categories

// Makes sure the take has a row, unless the path is empty or discarded: an existing row only gets the scene
// when its own is empty; a new row holds the path, scene and time and nothing else.
void ensure_take(Catalog& catalog, std::string_view path, std::string_view scene,
                 std::uint64_t created_unix_ms);

// The write sequence that notes a freshly recorded take: its row is made and filed into the open project; a
// row made earlier by the recording's recovery note (scene "recording", time 0) takes the take's scene and
// time. Answers the store's errors; the lock is released on every path.
std::expected<void, std::string> note_recorded_take(const std::filesystem::path& folder,
                                                    std::string_view path, std::string_view scene,
                                                    std::uint64_t created_unix_ms);

// Moves the take into a project ("" for none); it leaves its folder unless that folder belongs to the
// project.
std::expected<void, std::string> assign_take(Catalog& catalog, std::string_view path,
                                             std::string_view project_id);

// Files a take: each value given is applied in turn (folder, category, tags, thumbnail).
std::expected<void, std::string> file_take(Catalog& catalog, std::string_view path,
                                           const std::optional<std::string>& folder_id,
                                           const std::optional<std::string>& category_id,
                                           const std::optional<std::vector<std::string>>& tags,
                                           const std::optional<std::string>& thumbnail);

std::expected<void, std::string> rename_take(Catalog& catalog, std::string_view path, std::string_view title);
std::expected<void, std::string> add_tag(Catalog& catalog, std::string_view path, std::string_view tag);
std::expected<void, std::string> add_project_folder(Catalog& catalog, std::string_view project_id,
                                                    std::string_view name);
// The new category's id ("cat-{n}").
std::expected<std::string, std::string> add_library_category(Catalog& catalog, std::string_view name);
// The new category's id ("pcat-{n}").
std::expected<std::string, std::string> add_project_category(Catalog& catalog, std::string_view project_id,
                                                             std::string_view name);

// The rows shown for a filter, in stored order: not trashed, not discarded, in the folder, category and tag
// when those are given (exact), and, when the trimmed query is not empty, whose title or caption words
// contain it, both lower-cased by Unicode rules.
std::vector<LibraryRow> filter_rows(const Catalog& catalog, std::string_view folder_id,
                                    std::string_view category_id, std::string_view tag,
                                    std::string_view query);

// True for a discarded path and for a path whose row is trashed: the library listing leaves such takes out.
bool hides_path(const Catalog& catalog, std::string_view path);

// The texts of the cues of the captions kept for exactly that take, joined with single spaces; "" without
// any.
std::string caption_words(const Catalog& catalog, std::string_view path);

// Lower-cases by full Unicode rules (a final sigma, "İ" to "i̇", …).
std::string unicode_lower(std::string_view text);

// --- Trash

// What a restore brought back. Kind "take" carries `path`, "project" `id`, "clip" `path` and `clip`.
struct Restored {
  std::string kind;
  std::string path;
  std::string id;
  std::optional<TimelineClip> clip;

  bool operator==(const Restored&) const = default;
};
// The tagged object: {"kind": "take", "path"}, {"kind": "project", "id"} or {"kind": "clip", "path", "clip"}.
json::Value restored_value(const Restored& restored);

// Marks the take's row trashed and records an entry ("trash-{n}") holding a copy of the row as it was; a take
// already in the trash answers its entry's id and nothing changes.
std::expected<std::string, std::string> trash_take(Catalog& catalog, std::string_view path);
// Takes the entry out of the trash and undoes it by its kind.
std::expected<Restored, std::string> restore_trash(Catalog& catalog, std::string_view id);
// Forgets every entry; trashed takes leave the library and their paths are discarded. Answers the count.
std::expected<std::uint64_t, std::string> empty_trash(Catalog& catalog, bool confirm);

// --- Projects and recovery offers

// A new project named with the trimmed name, open at once. Answers its id ("proj-{n}").
std::expected<std::string, std::string> create_project(Catalog& catalog, std::string_view name);
std::expected<void, std::string> rename_project(Catalog& catalog, std::string_view id, std::string_view name);
// Moves the whole project into a trash entry and closes it when it was open. Answers the entry's id.
std::expected<std::string, std::string> trash_project(Catalog& catalog, std::string_view id);
// Opens the project with exactly that id; "" closes the open project.
std::expected<void, std::string> open_project(Catalog& catalog, std::string_view id);
// The first project with exactly that id, for the caller to change.
std::expected<NamedProject*, std::string> project_mut(std::vector<NamedProject>& projects,
                                                      std::string_view id);

// Notes work on a file ("recording" or "edit"), replacing older offers of exactly that path, and makes sure
// the file has a library row. Answers the offer's id ("recover-{n}").
std::expected<std::string, std::string> note_open_work(Catalog& catalog, std::string_view kind,
                                                       std::string_view path);
// Takes the offer out (making sure its file has a row) and answers it.
std::expected<RecoveryOffer, std::string> accept_recovery(Catalog& catalog, std::string_view id);
std::expected<void, std::string> dismiss_recovery(Catalog& catalog, std::string_view id);
// Removes every offer of exactly that path; a path without offers changes nothing.
void finish_open_work(Catalog& catalog, std::string_view path);

}  // namespace kestro::project
