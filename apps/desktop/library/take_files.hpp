#pragma once
// Reveal and copy of a take: the take path from the page is first checked to be a regular file inside the
// library folder saved in the settings (links resolved, compared component by component); then the desktop's
// tool runs: the file browser on the take's folder, or the clipboard tool with the take's file URI.
//
// The argument builders take the system's name and hold the lists of other systems too; this program always
// passes "linux". Every tool gets an argument vector; none goes through a shell.
//
// Threads: the command thread. Copy waits for the clipboard tool; reveal does not wait, and a thread of its
// own reaps the file browser's launcher whenever it ends.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::library {

// The canonical path of the take `path` when it is a regular file inside the library folder of the settings
// of `root`. The program's own records there (".json" files and kept ".bad" copies: the settings folder is
// the default library folder, and "settings.json" holds secrets) are no takes. Errors: "a take needs a path",
// "that take is not on disk", "That recording folder is not on disk.", "that take is not in the library".
std::expected<std::filesystem::path, std::string> take_file_in_library(const std::filesystem::path& root,
                                                                       std::string_view path);

// The library check of every command that is handed a take's path by the page and reads the take, writes
// beside it, renders or uploads it; made before any other refusal of the command. The path, its links
// resolved as far as it exists (the rest taken as written, ".." folded), must lie inside the canonical library
// folder of the settings of `root`, compared component by component, and must not be one of the program's
// records. A path that is not on disk but would lie inside passes: the command answers for it as it does
// for a missing take. Errors: "a take needs a path", "That recording folder is not on disk.", "that take is
// not in the library". The command goes on with the path it was given (the catalog and the side files know
// a take by it).
std::expected<void, std::string> take_path_in_library(const std::filesystem::path& root, std::string_view path);
// take_path_in_library with this process's per-user root.
std::expected<void, std::string> check_library_take(std::string_view path);

// "file://" and the path's UTF-8 bytes, each byte other than ASCII letters, digits and "-._~/" as "%XX".
std::string file_uri(const std::filesystem::path& path);

// The file browser: "linux" (and any other name): xdg-open on the take's folder; "macos": open -R; "windows":
// explorer /select,.
std::vector<std::string> reveal_take_argv(std::string_view system, const std::filesystem::path& path);

// The clipboard tool. "linux" (and any other name): xclip on the clipboard selection as text/uri-list, fed
// with copy_take_file_input on its standard input; "windows": powershell Set-Clipboard; "macos": osascript.
std::vector<std::string> copy_take_file_argv(std::string_view system, const std::filesystem::path& path);
// What the Linux clipboard tool reads: the take's file URI and a line feed.
std::string copy_take_file_input(const std::filesystem::path& path);

// Runs a tool's argument list (program first). Without `wait` the tool keeps this process's output and
// error streams (its input is the null device) and is not waited for; "{description}: {system text}" when it
// cannot start. With `wait` it gets `input` on its standard input, its output and error go to the null device
// (a clipboard tool that stays behind to serve the selection holds no pipe of ours), and any failure to start
// or a status other than success answers `description` alone. An empty list: "{description}: missing command".
std::expected<void, std::string> run_take_argv(const std::vector<std::string>& argv, bool wait,
                                               std::string_view description, std::string_view input = {});

// Checks the take and starts the file browser on its folder. Errors: those of take_file_in_library, "could not
// reveal the take: {}".
std::expected<void, std::string> reveal_library_take(const std::filesystem::path& root, std::string_view path);

// Checks the take and puts its file URI on the clipboard. Errors: those of take_file_in_library, "could not
// copy the take".
std::expected<void, std::string> copy_library_take(const std::filesystem::path& root, std::string_view path);

}  // namespace kestrova::library
