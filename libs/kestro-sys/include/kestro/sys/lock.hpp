#pragma once
// Advisory whole-file locks (flock) and lock files created exclusively.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>

namespace kestro::sys {

// An exclusive flock(LOCK_EX) on a lock file, created (mode 0666 before the umask, not truncated) when
// missing and never removed. A symbolic link in the lock file's place is never followed: it fails with
// ELOOP. Each FileLock opens the file itself, so two holders in one process exclude each
// other just as two processes do. The lock is released on destruction (or release()), and by the kernel if
// the process dies. Move-only.
class FileLock {
 public:
  // Waits as long as another holder keeps the lock.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path);
  // Fails at once with EWOULDBLOCK (std::errc::resource_unavailable_try_again) when another holder has it.
  static std::expected<FileLock, std::error_code> try_acquire(const std::filesystem::path& path);
  // Retries every `poll` until `timeout` has passed, then fails with ETIMEDOUT (std::errc::timed_out).
  static std::expected<FileLock, std::error_code> acquire_for(
      const std::filesystem::path& path, std::chrono::milliseconds timeout,
      std::chrono::milliseconds poll = std::chrono::milliseconds(10));

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A lock file that exists only while it is held: created exclusively (O_CREAT|O_EXCL, mode 0666 before the
// umask, left empty) and removed on destruction, unless it was replaced by another file meanwhile (the file
// is kept open while held, so its inode cannot be reused for the replacement). Move-only.
class LockFile {
 public:
  // Fails with EEXIST when the file exists.
  static std::expected<LockFile, std::error_code> create(const std::filesystem::path& path);
  // Retries every `poll` while the file exists; fails with ETIMEDOUT (std::errc::timed_out) once more than
  // `timeout` has passed. Other errors (a missing folder) are answered at once.
  static std::expected<LockFile, std::error_code> create_waiting(
      const std::filesystem::path& path, std::chrono::milliseconds timeout,
      std::chrono::milliseconds poll = std::chrono::milliseconds(10));

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  const std::filesystem::path& path() const { return path_; }
  // Removes the file now.
  void release();

 private:
  LockFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace kestro::sys
