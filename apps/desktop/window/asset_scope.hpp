#pragma once
// The asset-protocol scope: the local folders whose files the web view may load under
// kestrova://asset/<percent-encoded absolute path>.
//
// Every check compares canonical paths (links resolved, "." and ".." gone) component by component, so neither
// "..", nor a symbolic link inside an allowed folder, nor a sibling whose name merely starts like an allowed
// folder ("/data/lib2" beside "/data/lib") leads out of the scope. Folders are resolved at each check, so a
// folder that appears (or is replaced by a link) later is judged by what it is then.
//
// Threads: not synchronised; the window uses it on the GTK thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/sys/fd.hpp"

namespace kestrova::window {

class AssetScope {
 public:
  // Allows every file below `folder`, at any depth. An empty path is ignored.
  void allow_folder(const std::filesystem::path& folder);

  // The canonical path of `path` when it names an existing regular file inside an allowed folder; none
  // otherwise (missing, not a regular file, outside every folder, or not resolvable).
  [[nodiscard]] std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

  [[nodiscard]] const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
};

// `file`, a canonical path that AssetScope::resolve answered, open for reading when what the open finds under
// the name is a regular file; none otherwise. The open neither waits (a named pipe renamed over the file
// since the check would hold a plain open until a writer came) nor follows a link swapped in since: the
// descriptor, not the name, is checked.
std::optional<kestro::sys::UniqueFd> open_resolved(const std::filesystem::path& file);

// True when `inner` equals `outer` or lies below it, comparing whole components of the two paths as given.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The absolute file path that the path part of a kestrova://asset/ address names: percent-decoded, with any
// run of leading "/" reduced to one ("/%2Fhome%2Fu%2Fa.png" and "/home/u/a.png" both give "/home/u/a.png").
// None for a malformed escape, an encoded NUL, or nothing after the slashes.
std::optional<std::filesystem::path> asset_path_from_uri_path(std::string_view uri_path);

// The folders of the default scope: the home folder, its ".kestrova", the user's videos, documents, downloads
// and desktop folders, and the application's data folder. Empty entries (a folder the system does not name)
// are dropped.
struct DefaultFolders {
  std::filesystem::path home;
  std::filesystem::path video;
  std::filesystem::path document;
  std::filesystem::path download;
  std::filesystem::path desktop;
  std::filesystem::path app_data;
};
void allow_default_folders(AssetScope& scope, const DefaultFolders& folders);

}  // namespace kestrova::window
