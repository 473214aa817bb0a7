#pragma once
// Whole-file reads and atomic whole-file writes, folder creation, and the system's error text.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kestro/sys/fd.hpp"

namespace kestro::sys {

// A whole file in the making: a new private file beside its target, which takes the target's name only once
// it is complete (commit), so that a reader of the target sees the old file or the new one, whole, and a
// failure, a quit or a crash at any moment leaves the old one in place.
//   - The temporary file ".<name>.tmp.<12 random hex digits>" (followed by the target's extension with
//     `keep_extension`, ".a.mp4.tmp.<hex>.mp4", for a tool that picks its format by the extension) is created
//     exclusively in the target's folder, never through a link, with `mode` as its creation mode (the umask
//     applies, as to any new file: a 0600 file is never readable by others, not even for an instant).
//     With `keep_target_mode`, an existing regular file at the target lends its permission bits instead.
//   - It stays locked (flock) while this object lives: that is how an abandoned one is told from a live one.
//     With `sweep_leftovers`, temporary files of this target that no live writer holds any more (left by a
//     writer that was killed), regular files owned by this user, are removed before the new one is made.
//   - The bytes are written to fd(), or by another program to path().
//   - commit() fsyncs the file, renames it over the target (a symbolic link at the target is replaced, not
//     followed) and fsyncs the folder so that the rename itself is durable.
// Destroyed without a commit (or after a failed one), the temporary file is removed. The folder must exist.
// Errors carry errno (see error_text). Move-only.
class PendingFile {
 public:
  struct Options {
    mode_t mode = 0644;
    bool keep_target_mode = false;
    bool keep_extension = false;
    bool sweep_leftovers = false;
  };
  static std::expected<PendingFile, std::error_code> create(const std::filesystem::path& target, Options options);
  // The form for a rendered output (a video, an image): the target's mode kept, its extension too, leftovers
  // of killed renders swept.
  static std::expected<PendingFile, std::error_code> for_output(const std::filesystem::path& target);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  int fd() const { return fd_; }
  // The file's size as it is now (what was written so far, by anyone).
  std::expected<std::uint64_t, std::error_code> size() const;
  // Fails (the target untouched, the temporary file removed) when the file cannot be flushed or renamed, or
  // when something else took its name meanwhile.
  std::expected<void, std::error_code> commit();
  // Removes the temporary file now (what the destructor does).
  void discard() noexcept;

 private:
  PendingFile(int fd, std::filesystem::path path, std::filesystem::path target)
      : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}
  int fd_ = -1;
  std::filesystem::path path_;
  std::filesystem::path target_;
};

// Replaces `path` with `bytes` through a PendingFile with `mode` as its creation mode: a reader sees either
// the old file or the new one, whole, and a crash at any moment leaves one of the two on disk. Only a writer
// that is killed before its commit leaves its temporary file behind: hidden, recognisable by its name, never
// read by anything and safe to delete.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode = 0644);

// Keeps the bytes of a file that is about to be replaced because they do not read as what the file holds
// (a damaged file, a hand edit gone wrong, a newer program's form): written with write_file_atomic to
// "{path}.bad" with `mode`, replacing an older copy. Answers that copy's path.
std::expected<std::filesystem::path, std::error_code> keep_damaged(const std::filesystem::path& path,
                                                                   std::string_view bytes, mode_t mode = 0644);

// For a writer about to replace `path`: a file there that cannot be read (other than a missing one) is that
// error, and one whose bytes `reads` does not accept is first kept with keep_damaged.
std::expected<void, std::error_code> keep_if_damaged(const std::filesystem::path& path,
                                                     const std::function<bool(std::string_view)>& reads,
                                                     mode_t mode = 0644);

// Whether an open follows a link in the final component of the path. Reads follow one: the user may keep the
// program's own files (settings, the catalog) as links to files elsewhere, and a take lies where its link
// leads. Writes replace a link rather than write through it. Refuse (ELOOP) is for a path already resolved
// and checked, which a link swapped in since must not lead elsewhere.
enum class FinalLink : std::uint8_t { Refuse, Follow };

// Opens `path` for reading when it is a regular file. The open never waits: a named pipe or a device in a
// file's place (which a plain open would wait on for ever, or read from without end) is refused with EISDIR
// for a folder and EINVAL for anything else that is not a regular file, as the file's unreadable error.
std::expected<UniqueFd, std::error_code> open_regular(const std::filesystem::path& path, FinalLink link);

// The whole content of a regular file, opened with open_regular. Every file the program reads goes through
// here (or through open_regular, for one it streams).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      FinalLink link = FinalLink::Follow);

// Creates `path` and its missing parents (mkdir -p) with `mode` (the umask applies). An existing folder (or a
// link to one) is fine; a file in the way fails: "File exists (os error 17)" at `path` itself, "Not a
// directory (os error 20)" further up. An empty path is fine.
std::expected<void, std::error_code> create_dirs(const std::filesystem::path& path, mode_t mode = 0777);

// The system's text for an error, followed by its number: "No such file or directory (os error 2)". Errors of
// other categories give their message alone.
std::string error_text(const std::error_code& error);
// error_text of an errno value: "Permission denied (os error 13)".
std::string errno_text(int err);

}  // namespace kestro::sys
