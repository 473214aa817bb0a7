#pragma once

// The catalog on disk: load, lock, save and repair.
//
// Every change is one read-change-write under an exclusive flock on catalog.lock:
//   lock_catalog, load_catalog, prepare_catalog, the change, save_catalog, release.
// Nothing is saved after a failed change. Readers take no lock: every save replaces the file by a rename, so
// a reader sees the old catalog or the new one, whole. The lock excludes threads of this process as well as
// other processes (each lock opens the file anew).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestro/project/catalog/catalog.hpp"
#include "kestro/sys/lock.hpp"

namespace kestro::project {

inline constexpr std::string_view CATALOG_FILE = "studio-catalog.json";
inline constexpr std::string_view CATALOG_LOCK_FILE = "catalog.lock";

// The exclusive lock of one catalog folder; closing it (destruction or release()) gives the lock up.
using CatalogLock = kestro::sys::FileLock;

// studio-catalog.json of `folder`, unrepaired, without a lock. A file whose status cannot be read (missing, a
// dangling link, an unsearchable folder on the way) gives default_catalog() and writes nothing. Errors:
// "could not read the studio catalog: {}" with the system's error text, or the JSON reader's message with its
// place ("… at line L column C").
std::expected<Catalog, std::string> load_catalog(const std::filesystem::path& folder);

// Creates the folder (and parents) and takes the exclusive lock on its catalog.lock, waiting as long as
// another holder keeps it. Errors: "could not save: {}" with the system's error text.
std::expected<CatalogLock, std::string> lock_catalog(const std::filesystem::path& folder);

// Writes the catalog atomically (temporary file in the folder, fsync, rename, folder fsync), creating the
// folder first. The caller holds the lock. Errors: "could not save: {}" with the system's error text; a
// catalog that cannot be written (a number that is not finite) answers the writer's text alone. A failed save
// leaves the previous file whole.
std::expected<void, std::string> save_catalog(const std::filesystem::path& folder, const Catalog& catalog);

// The catalog repaired for reading. Without a change from the repair nothing is locked or written; otherwise
// the load and repair are done again under the lock (another writer may have saved meanwhile) and saved when
// that second repair changed something. Answers the catalog of the last pass.
std::expected<Catalog, std::string> load_ready(const std::filesystem::path& folder);

// The three repairs, in order: rows of projects leave folders that belong to no project; every folder name a
// project lists gets its folder record; `go_live` holds "CommandOrControl+Shift+L" and no other action does.
// Answers whether anything changed, or the folder step's error ("a folder needs a name").
std::expected<bool, std::string> prepare_catalog(Catalog& catalog);

// Moves the rows of project `project_id` filed in `folder_id` to `new_folder_id` ("" unfiles them): first the
// library rows, then the rows kept in trash entries.
void repoint(Catalog& catalog, std::string_view folder_id, std::string_view project_id,
             std::string_view new_folder_id);

// The id of the folder named `name` (trimmed) in project `project_id` ("" for the library), made with a new
// "folder" id when missing (and then listed in the project's `folders` unless already there). Errors:
// "a folder needs a name", "that project is not in the list".
std::expected<std::string, std::string> add_folder(Catalog& catalog, std::string_view name,
                                                   std::string_view project_id);

// The write sequence around `change`, a callable taking Catalog& and answering std::expected<R, std::string>:
// lock, load, repair, change, save, release. The lock is released on every path; a failed change saves
// nothing.
template <class F>
auto update_catalog(const std::filesystem::path& folder, F&& change) -> std::invoke_result_t<F&, Catalog&> {
  using Result = std::invoke_result_t<F&, Catalog&>;
  auto lock = lock_catalog(folder);
  if (!lock) return Result(std::unexpect, std::move(lock.error()));
  auto catalog = load_catalog(folder);
  if (!catalog) return Result(std::unexpect, std::move(catalog.error()));
  if (auto repaired = prepare_catalog(*catalog); !repaired)
    return Result(std::unexpect, std::move(repaired.error()));
  Result answer = change(*catalog);
  if (!answer) return answer;
  if (auto saved = save_catalog(folder, *catalog); !saved)
    return Result(std::unexpect, std::move(saved.error()));
  return answer;
}

}  // namespace kestro::project
