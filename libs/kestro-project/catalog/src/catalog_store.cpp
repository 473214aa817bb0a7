/*
 * Loads, locks and saves the studio catalog file in a folder, and repairs a loaded catalog before
 * use. prepare_catalog runs three repairs in turn: loose folders that hold project rows are given
 * to or copied into those projects, each folder name a project lists gets a folder record, and the
 * go-live chord is kept for go_live alone. load_ready reads and repairs without a lock; only when
 * the repair changed something does it take the lock, read again, repair again and save.
 */
#include "kestro/project/catalog/catalog_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;

// The go_live action keeps this chord, and any other action bound to it is moved off.
constexpr std::string_view GO_LIVE = "go_live";
constexpr std::string_view GO_LIVE_CHORD = "CommandOrControl+Shift+L";

// Tried in order for an action that must give up the go-live chord and cannot go back to its own default.
constexpr std::array<std::string_view, 13> SPARE_CHORDS{
    "CommandOrControl+Shift+Y", "CommandOrControl+Shift+B", "CommandOrControl+Shift+G",
    "CommandOrControl+Shift+1", "CommandOrControl+Shift+2", "CommandOrControl+Shift+3",
    "CommandOrControl+Shift+4", "CommandOrControl+Shift+5", "CommandOrControl+Shift+6",
    "CommandOrControl+Shift+7", "CommandOrControl+Shift+8", "CommandOrControl+Shift+9",
    "CommandOrControl+Shift+0"};

std::string read_failure(std::string_view detail) {
  return fmt::format("could not read the studio catalog: {}", detail);
}

std::string save_failure(const std::error_code& error) {
  return fmt::format("could not save: {}", sys::error_text(error));
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Trash snapshots count too, so a folder is not erased while a trashed take still points at it.
bool filed_anywhere(const Catalog& catalog, std::string_view folder_id) {
  for (const auto& row : catalog.rows) {
    if (row.folder_id == folder_id) return true;
  }
  for (const auto& entry : catalog.trash) {
    if (entry.row && entry.row->folder_id == folder_id) return true;
  }
  return false;
}

NamedProject* find_project(Catalog& catalog, std::string_view id) {
  for (auto& project : catalog.projects) {
    if (project.id == id) return &project;
  }
  return nullptr;
}

// Rows of projects must not sit in a folder that belongs to no project: each project's rows move to a folder
// of the same name in that project. When the folder holds rows of exactly one set of projects (no row of no
// project, no row of an unknown project), the first project in byte order takes the folder itself.
std::expected<bool, std::string> migrate_folder_membership(Catalog& catalog) {
  std::vector<std::string> project_ids;
  project_ids.reserve(catalog.projects.size());
  for (const auto& project : catalog.projects) project_ids.push_back(project.id);
  // Loose folders are copied out as id and name because the loop below adds to and erases from
  // catalog.folders.
  std::vector<std::pair<std::string, std::string>> loose;
  for (const auto& folder : catalog.folders) {
    if (folder.project_id.empty() && !json::trim(folder.name).empty())
      loose.emplace_back(folder.id, folder.name);
  }

  bool changed = false;
  for (const auto& [fid, fname] : loose) {
    std::vector<std::string> members;
    bool mixed = false;
    // A row with no project, or with an unlisted one, marks the folder mixed. Each listed project
    // is noted once.
    const auto note = [&](const std::string& pid) {
      if (!contains(project_ids, pid)) {
        mixed = true;
      } else if (!contains(members, pid)) {
        members.push_back(pid);
      }
    };
    for (const auto& row : catalog.rows) {
      if (row.folder_id == fid) note(row.project_id);
    }
    for (const auto& entry : catalog.trash) {
      if (entry.row && entry.row->folder_id == fid) note(entry.row->project_id);
    }
    // Sorting gives the byte order that picks the owner, so the result does not depend on row
    // order.
    std::sort(members.begin(), members.end());
    // A loose folder that holds no project rows is left as it is.
    if (members.empty()) continue;

    std::size_t first_moved = 0;
    // Example: a loose "Intro" holds rows of p2 and p1 only. p1 takes the folder, or merges into
    // its own "Intro", and p2's rows move to a new "Intro" in p2. If any row has no project, no
    // project takes the folder: each member's rows move to a folder of that name in its project,
    // and the loose folder keeps the other rows.
    if (!mixed) {
      const std::string& owner = members.front();
      const auto same = std::find_if(
          catalog.folders.begin(), catalog.folders.end(),
          [&](const LibraryFolder& f) { return f.id != fid && f.name == fname && f.project_id == owner; });
      if (same != catalog.folders.end()) {
        const std::string target = same->id;
        // The owner already has a folder of this name, so its rows merge into that folder instead
        // of making a twin. The loose folder is then empty and is erased below.
        repoint(catalog, fid, owner, target);
      } else {
        const auto self = std::find_if(catalog.folders.begin(), catalog.folders.end(),
                                       [&](const LibraryFolder& f) { return f.id == fid; });
        // Otherwise the loose folder itself becomes the owner's and keeps its id, so its rows need
        // no repointing.
        if (self != catalog.folders.end()) self->project_id = owner;
        if (NamedProject* project = find_project(catalog, owner);
            project && !contains(project->folders, fname)) {
          project->folders.push_back(fname);
        }
      }
      changed = true;
      first_moved = 1;
    }
    for (std::size_t i = first_moved; i < members.size(); ++i) {
      // add_folder returns the project's existing folder of this name when there is one.
      auto target = add_folder(catalog, fname, members[i]);
      if (!target) return std::unexpected(std::move(target.error()));
      repoint(catalog, fid, members[i], *target);
      changed = true;
    }
    // The folder is erased only when no row, live or in Trash, still points at it.
    if (!filed_anywhere(catalog, fid)) {
      std::erase_if(catalog.folders, [&](const LibraryFolder& f) { return f.id == fid; });
      changed = true;
    }
  }
  return changed;
}

// Every folder name a project lists gets its folder record.
std::expected<bool, std::string> reconcile_project_folders(Catalog& catalog) {
  // Pairs are gathered first because add_folder may append to a project's folder list while that
  // list would be iterated.
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& project : catalog.projects) {
    for (const auto& name : project.folders) listed.emplace_back(project.id, name);
  }
  bool changed = false;
  for (const auto& [pid, name] : listed) {
    const bool present =
        std::any_of(catalog.folders.begin(), catalog.folders.end(),
                    [&](const LibraryFolder& f) { return f.project_id == pid && f.name == name; });
    if (present) continue;
    if (auto made = add_folder(catalog, name, pid); !made) return std::unexpected(std::move(made.error()));
    changed = true;
  }
  return changed;
}

// `go_live` holds "CommandOrControl+Shift+L" and no other action does. Each action that held it goes back to
// its own default chord when that is free, else to the first free spare chord, else to "Alt+Shift+{action}";
// `record` and `stop` move together when both held it.
bool reconcile_go_live_shortcut(Catalog& catalog) {
  auto& bindings = catalog.shortcuts.bindings;
  std::vector<std::string> holders;
  // Holders are collected before any binding changes, since the map is rewritten below.
  for (const auto& [action, chord] : bindings) {
    if (action != GO_LIVE && chord == GO_LIVE_CHORD) holders.push_back(action);
  }
  // When record and stop both held the chord, stop is skipped below and takes record's new chord,
  // so the two stay on one chord.
  const bool pair = contains(holders, "record") && contains(holders, "stop");

  bool changed = false;
  for (const auto& action : holders) {
    if (pair && action == "stop") continue;
    std::string chord;
    // An action's own default is used only when it is not the go-live chord and chord_available
    // accepts it for that action.
    if (const auto own = default_chord(action);
        own && *own != GO_LIVE_CHORD && chord_available(catalog, action, *own)) {
      chord = *own;
    } else {
      for (const auto spare : SPARE_CHORDS) {
        if (chord_available(catalog, action, spare)) {
          chord = spare;
          break;
        }
      }
      // When every spare is taken, the chord for "record", for example, becomes
      // "Alt+Shift+record".
      if (chord.empty()) chord = fmt::format("Alt+Shift+{}", action);
    }
    bindings.insert_or_assign(action, chord);
    if (pair && action == "record") bindings.insert_or_assign("stop", chord);
    changed = true;
  }

  const auto go_live = bindings.find(GO_LIVE);
  // go_live is bound to its chord whether it was unbound or bound to something else.
  if (go_live == bindings.end() || go_live->second != GO_LIVE_CHORD) {
    bindings.insert_or_assign(std::string(GO_LIVE), std::string(GO_LIVE_CHORD));
    changed = true;
  }
  return changed;
}

}  // namespace

std::expected<Catalog, std::string> load_catalog(const fs::path& folder) {
  const fs::path path = folder / CATALOG_FILE;
  struct stat status {};
  // Any stat failure, a missing file included, gives a default catalog instead of an error.
  if (::stat(path.c_str(), &status) != 0) return default_catalog();
  auto bytes = sys::read_file(path);
  if (!bytes) return std::unexpected(read_failure(sys::error_text(bytes.error())));
  if (!json::is_valid_utf8(*bytes))
    return std::unexpected(read_failure("stream did not contain valid UTF-8"));
  auto catalog = read_catalog(*bytes);
  if (!catalog) return std::unexpected(read_failure(catalog.error().to_string()));
  return std::move(*catalog);
}

std::expected<CatalogLock, std::string> lock_catalog(const fs::path& folder) {
  // The folder is created first so that the lock file beside the catalog can be made.
  if (auto made = sys::create_dirs(folder, 0777); !made) return std::unexpected(save_failure(made.error()));
  auto lock = CatalogLock::acquire(folder / CATALOG_LOCK_FILE);
  if (!lock) return std::unexpected(save_failure(lock.error()));
  return std::move(*lock);
}

std::expected<void, std::string> save_catalog(const fs::path& folder, const Catalog& catalog) {
  if (auto made = sys::create_dirs(folder, 0777); !made) return std::unexpected(save_failure(made.error()));
  auto text = write_catalog(catalog);
  if (!text) return std::unexpected(std::move(text.error()));
  // Saving takes no lock itself; load_ready holds one around this call.
  if (auto written = sys::write_file_atomic(folder / CATALOG_FILE, *text, 0666); !written) {
    return std::unexpected(save_failure(written.error()));
  }
  return {};
}

std::expected<Catalog, std::string> load_ready(const fs::path& folder) {
  {
    auto catalog = load_catalog(folder);
    if (!catalog) return catalog;
    auto changed = prepare_catalog(*catalog);
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (!*changed) return catalog;
  }
  // The repair changed something: repeat it on what is on disk under the lock, since another writer may have
  // saved since the first read.
  auto lock = lock_catalog(folder);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto catalog = load_catalog(folder);
  if (!catalog) return catalog;
  auto changed = prepare_catalog(*catalog);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed) {
    if (auto saved = save_catalog(folder, *catalog); !saved) return std::unexpected(std::move(saved.error()));
  }
  return catalog;
}

std::expected<bool, std::string> prepare_catalog(Catalog& catalog) {
  // Folder migration runs first so that folders adopted by projects exist before
  // reconcile_project_folders checks for missing records. The first error stops the rest.
  auto migrated = migrate_folder_membership(catalog);
  if (!migrated) return migrated;
  auto reconciled = reconcile_project_folders(catalog);
  if (!reconciled) return reconciled;
  const bool shortcuts = reconcile_go_live_shortcut(catalog);
  // The shortcut repair runs whenever both folder repairs succeed. The result is true if any of
  // the three changed something.
  return *migrated || *reconciled || shortcuts;
}

void repoint(Catalog& catalog, std::string_view folder_id, std::string_view project_id,
             std::string_view new_folder_id) {
  // Only rows of the given project move, both live rows and the snapshots held in Trash.
  for (auto& row : catalog.rows) {
    if (row.folder_id == folder_id && row.project_id == project_id) row.folder_id = new_folder_id;
  }
  for (auto& entry : catalog.trash) {
    if (entry.row && entry.row->folder_id == folder_id && entry.row->project_id == project_id) {
      entry.row->folder_id = new_folder_id;
    }
  }
}

std::expected<std::string, std::string> add_folder(Catalog& catalog, std::string_view name,
                                                   std::string_view project_id) {
  const std::string_view trimmed = json::trim(name);
  // A blank name is refused. A non-empty project id must name a listed project, and an empty one
  // makes a loose folder.
  if (trimmed.empty()) return std::unexpected(std::string("a folder needs a name"));
  NamedProject* project = nullptr;
  if (!project_id.empty()) {
    project = find_project(catalog, project_id);
    if (project == nullptr) return std::unexpected(std::string("that project is not in the list"));
  }
  for (const auto& folder : catalog.folders) {
    // A folder with the same trimmed name in the same project is reused, so names do not repeat
    // within a project.
    if (folder.name == trimmed && folder.project_id == project_id) return folder.id;
  }
  std::string id = catalog.next_id("folder");
  catalog.folders.push_back(LibraryFolder{id, std::string(trimmed), std::string(project_id)});
  // The name is also added to the project's folder list when it is missing.
  if (project != nullptr && !contains(project->folders, trimmed)) project->folders.emplace_back(trimmed);
  return id;
}

}  // namespace kestro::project
