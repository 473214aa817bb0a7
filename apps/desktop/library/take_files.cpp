/*
 * Checks that a take path sent by the page lies inside the library folder saved in the settings,
 * then runs the desktop tool that reveals the take or copies it. Paths are turned into UTF-8 text
 * once, by text_of, before they go into arguments or URIs. take_file_in_library requires an
 * existing regular file and resolves it fully. take_path_in_library also lets through a path that
 * does not exist yet, if it would fall inside. reveal_library_take and copy_library_take first
 * call take_file_in_library, then build the "linux" argument list and hand it to run_take_argv.
 */
#include "library/take_files.hpp"

#include <algorithm>
#include <chrono>

#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/url.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "library/library_errors.hpp"

namespace kestrova::library {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

// The path's native bytes as UTF-8, with invalid sequences replaced, so odd file names never stop
// an argument or URI from being built.
std::string text_of(const fs::path& path) {
  return json::from_utf8_lossy(path.native());
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: replacing "'" with "''" in "a'b" gives "a''b", and the next search starts at index 3.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// True when every component of `folder` begins `path`, in order.
bool inside(const fs::path& path, const fs::path& folder) {
  // Comparing components means "/lib2/x" is not inside "/lib", which a plain text prefix test
  // would accept. A path equal to the folder counts as inside, because the loop runs out of folder
  // parts first.
  auto p = path.begin();
  for (const fs::path& part : folder) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// The program's records and the copies it keeps of damaged ones: never a take, whatever folder holds them.
bool own_record(const fs::path& path) {
  // The case is folded, so "notes.JSON" and "x.BAD" are refused as well.
  const std::string ext = json::ascii_lower(text_of(path.extension()));
  return ext == ".json" || ext == ".bad";
}

// The canonical library folder of the settings of `root`.
std::expected<fs::path, std::string> canonical_library(const fs::path& root) {
  std::error_code error;
  // canonical fails for a folder that does not exist, so a library not yet made refuses every take
  // instead of being compared unresolved.
  fs::path library = fs::canonical(app::recording_folder(root), error);
  if (error) return library_refusal(LibraryError::FolderNotOnDisk);
  return library;
}

// Both paths must already be resolved, because inside compares their components literally.
bool library_holds(const fs::path& resolved, const fs::path& library) {
  return inside(resolved, library) && !own_record(resolved);
}

}  // namespace

// Refusals come in this order: empty path, then a take that is missing or not a regular file, then
// a missing library, then a take outside it. A missing take is therefore reported even when the
// library folder is also missing.
std::expected<fs::path, std::string> take_file_in_library(const fs::path& root, std::string_view path) {
  if (path.empty()) return library_refusal(LibraryError::TakeNeedsPath);
  std::error_code error;
  const fs::path take = fs::canonical(fs::path(path), error);
  // The trailing `|| error` also refuses when is_regular_file itself fails, not only when it
  // answers false.
  if (error || !fs::is_regular_file(take, error) || error) {
    return library_refusal(LibraryError::TakeNotOnDisk);
  }
  const auto library = canonical_library(root);
  if (!library) return std::unexpected(library.error());
  if (!library_holds(take, *library)) return library_refusal(LibraryError::TakeOutsideLibrary);
  return take;
}

// Unlike take_file_in_library, the library is checked before the take. A take that does not exist
// is not refused here.
std::expected<void, std::string> take_path_in_library(const fs::path& root, std::string_view path) {
  if (path.empty()) return library_refusal(LibraryError::TakeNeedsPath);
  const auto library = canonical_library(root);
  if (!library) return std::unexpected(library.error());
  std::error_code error;
  // A relative path is made absolute against the process's working folder. weakly_canonical then
  // resolves links in the part that exists and folds ".." in the rest.
  fs::path take = fs::absolute(fs::path(path), error);
  if (!error) take = fs::weakly_canonical(take, error);
  // Any failure to resolve is reported as outside the library, not as a separate error.
  if (error || !take.is_absolute() || !library_holds(take, *library)) {
    return library_refusal(LibraryError::TakeOutsideLibrary);
  }
  return {};
}

std::expected<void, std::string> check_library_take(std::string_view path) {
  return take_path_in_library(kestro::sys::settings_home(), path);
}

std::string file_uri(const fs::path& path) {
  return "file://" + kestro::net::percent_encode(text_of(path), "/");
}

// xdg-open cannot select a file, so on Linux it opens the take's parent folder. A bare name with
// no parent folder is passed as it is.
std::vector<std::string> reveal_take_argv(std::string_view system, const fs::path& path) {
  const std::string p = text_of(path);
  if (system == "macos") return {"open", "-R", p};
  // "/select," and the path are one argument, as explorer expects.
  if (system == "windows") return {"explorer", "/select," + p};
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  return {"xdg-open", text_of(folder)};
}

std::vector<std::string> copy_take_file_argv(std::string_view system, const fs::path& path) {
  const std::string p = text_of(path);
  if (system == "windows") {
    // Inside a PowerShell single-quoted literal, only the quote needs escaping, by doubling it:
    // "it's" becomes 'it''s'.
    return {"powershell", "-NoProfile", "-Command", "Set-Clipboard -LiteralPath '" + replace_all(p, "'", "''") + "'"};
  }
  if (system == "macos") {
    // Backslashes are doubled before quotes are escaped. In the other order, the backslash added
    // before each quote would be doubled too: a"b must become a\"b.
    const std::string pm = replace_all(replace_all(p, "\\", "\\\\"), "\"", "\\\"");
    return {"osascript", "-e", "set the clipboard to (POSIX file \"" + pm + "\" as alias)"};
  }
  // xclip gets no path; the URI reaches it on standard input from copy_take_file_input, which
  // run_take_argv pipes only when it waits.
  return {"xclip", "-selection", "clipboard", "-t", "text/uri-list"};
}

std::string copy_take_file_input(const fs::path& path) {
  // The line feed ends the single line of the uri-list.
  return file_uri(path) + "\n";
}

std::expected<void, std::string> run_take_argv(const std::vector<std::string>& argv, bool wait,
                                               std::string_view description, std::string_view input) {
  // Checked before argv.front() is read, which an empty list does not have.
  if (argv.empty()) return library_refusal(LibraryError::ToolWithoutCommand, description);
  kestro::sys::ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  // What these tools start (a file browser, a clipboard owner) is the user's and outlives this program.
  spec.parent_death_signal = 0;
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  // Only a two-element xdg-open list that is not waited for goes this way. Its folder goes to
  // open_with_desktop_watched, and the spec built above is not used.
  if (!wait && argv.size() == 2 && argv.front() == "xdg-open") {
    // The file browser: a desktop without one answers so at once, and the user reads why.
    auto opened = kestro::sys::open_with_desktop_watched(argv[1]);
    if (!opened) return std::unexpected(std::string(description) + ": " + kestro::sys::error_text(opened.error()));
    return {};
  }
  // Other tools that are not waited for run detached and keep this process's output streams, so
  // their messages appear in the program's output.
  if (!wait) {
    spec.out = kestro::sys::ProcessSpec::Io::Inherit;
    spec.err = kestro::sys::ProcessSpec::Io::Inherit;
    auto launched = kestro::sys::launch_detached(std::move(spec));
    if (!launched) return std::unexpected(std::string(description) + ": " + kestro::sys::error_text(launched.error()));
    return {};
  }
  // A pipe only when there is something to feed; otherwise standard input stays on the null
  // device.
  if (!input.empty()) spec.in = kestro::sys::ProcessSpec::Io::Pipe;
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  // The same bare description answers both a failed spawn and a failing status; no system reason
  // is added.
  const auto failed = std::unexpected(std::string(description));
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return failed;
  if (!input.empty()) {
    (void)child->write_stdin(input);
    child->close_stdin();
  }
  // Blocks until the tool exits.
  if (!child->wait().success()) return failed;
  return {};
}

std::expected<void, std::string> reveal_library_take(const fs::path& root, std::string_view path) {
  auto take = take_file_in_library(root, path);
  if (!take) return std::unexpected(std::move(take.error()));
  // Not waited for, so with the "linux" list this takes the xdg-open branch of run_take_argv.
  return run_take_argv(reveal_take_argv("linux", *take), false, "could not reveal the take");
}

std::expected<void, std::string> copy_library_take(const fs::path& root, std::string_view path) {
  auto take = take_file_in_library(root, path);
  if (!take) return std::unexpected(std::move(take.error()));
  // Waited for, so the answer reflects whether the clipboard tool succeeded.
  return run_take_argv(copy_take_file_argv("linux", *take), true, "could not copy the take",
                       copy_take_file_input(*take));
}

}  // namespace kestrova::library
