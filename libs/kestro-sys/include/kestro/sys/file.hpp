#pragma once
// Whole-file reads and atomic whole-file writes, folder creation, and the system's error text.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kestro::sys {

// Replaces `path` with `bytes` so that a reader sees either the old file or the new one, whole, and a crash
// at any moment leaves one of the two on disk:
//   1. a temporary file ".<name>.tmp.<12 random hex digits>" is created exclusively in the same folder, with
//      `mode` as its creation mode (the umask applies, as to any new file: a 0600 file is never readable by
//      others, not even for an instant, since the umask can only take bits away);
//   2. the bytes are written fully and fsync'ed;
//   3. the temporary file is renamed over `path` (a symbolic link at `path` is replaced, not followed);
//   4. the folder is fsync'ed so that the rename itself is durable.
// The temporary file is removed on every failure. Only a writer that is killed between steps 1 and 3 leaves
// it behind: such a file is hidden, recognisable by its name, never read by anything and safe to delete. The
// folder must exist. Errors carry errno (see error_text).
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode = 0644);

// The whole content of a file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Creates `path` and its missing parents (mkdir -p) with `mode` (the umask applies). An existing folder (or a
// link to one) is fine; a file in the way fails: "File exists (os error 17)" at `path` itself, "Not a
// directory (os error 20)" further up. An empty path is fine.
std::expected<void, std::error_code> create_dirs(const std::filesystem::path& path, mode_t mode = 0777);

// The system's text for an error, followed by its number: "No such file or directory (os error 2)". Errors of
// other categories give their message alone.
std::string error_text(const std::error_code& error);

}  // namespace kestro::sys
