/*
 * Two kinds of cross-process lock on a path. FileLock holds an exclusive flock on a file it opens
 * or creates without following a final link: acquire blocks, try_acquire fails at once with
 * EWOULDBLOCK while another holds it, and acquire_for polls until a deadline, then answers
 * ETIMEDOUT. LockFile takes its lock by creating the file exclusively, so the file's existence is
 * the lock, and create_waiting retries while it exists. Each object owns one descriptor, hands it
 * over on move leaving -1, and releases on destruction.
 */
#include "kestro/sys/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "posix.hpp"

namespace kestro::sys {
namespace {

using detail::fail;
using detail::fail_errno;
using detail::UniqueFd;
using Clock = std::chrono::steady_clock;

// A link planted in the lock file's place is refused (ELOOP) rather than followed: following it would
// create or lock whatever file the link names.
std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path) {
  // Without O_TRUNC an existing lock file keeps its content; the 0666 mode is narrowed by the
  // process umask.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail_errno();
  return fd;
}

// flock with EINTR retried.
int lock_fd(int fd, int operation) {
  int r;
  do r = ::flock(fd, operation);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  // Waits until no other open description of the file holds the lock; lock_fd retries EINTR.
  if (lock_fd(fd->get(), LOCK_EX) < 0) return fail_errno();
  return FileLock(fd->release());
}

std::expected<FileLock, std::error_code> FileLock::try_acquire(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  if (lock_fd(fd->get(), LOCK_EX | LOCK_NB) < 0) return fail_errno();
  return FileLock(fd->release());
}

std::expected<FileLock, std::error_code> FileLock::acquire_for(const std::filesystem::path& path,
                                                               std::chrono::milliseconds timeout,
                                                               std::chrono::milliseconds poll) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  const Clock::time_point deadline = Clock::now() + timeout;
  // Any error but EWOULDBLOCK ends the wait at once; a zero timeout makes exactly one try.
  while (lock_fd(fd->get(), LOCK_EX | LOCK_NB) < 0) {
    if (errno != EWOULDBLOCK) return fail_errno();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return fail(ETIMEDOUT);
    // The sleep is capped by the time left: with poll 100 ms and 30 ms left it sleeps 30 ms, tries
    // once more, then answers ETIMEDOUT.
    std::this_thread::sleep_for(std::min<Clock::duration>(poll, deadline - now));
  }
  return FileLock(fd->release());
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The old lock goes first, so this object never holds two.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (fd_ < 0) return;
  // Unlock explicitly: a child forked meanwhile may still hold a copy of the descriptor until it execs.
  lock_fd(fd_, LOCK_UN);
  ::close(std::exchange(fd_, -1));
}

std::expected<LockFile, std::error_code> LockFile::create(const std::filesystem::path& path) {
  // O_EXCL answers EEXIST for any file already there, one left by an ended holder included;
  // nothing here removes it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail_errno();
  return LockFile(path, fd);
}

std::expected<LockFile, std::error_code> LockFile::create_waiting(const std::filesystem::path& path,
                                                                  std::chrono::milliseconds timeout,
                                                                  std::chrono::milliseconds poll) {
  const Clock::time_point start = Clock::now();
  while (true) {
    auto lock = create(path);
    if (lock || lock.error().value() != EEXIST) return lock;
    // Checked after a failed try, so a zero timeout makes one try, and a wait can overrun by up to
    // one poll.
    if (Clock::now() - start > timeout) return fail(ETIMEDOUT);
    std::this_thread::sleep_for(poll);
  }
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  release();
}

void LockFile::release() {
  if (fd_ < 0) return;
  // Remove only our own file: someone may have removed a stale one and created theirs since.
  struct stat ours {};
  struct stat there {};
  // lstat compares against the name itself, so a link put there never matches our file.
  if (::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
      ours.st_ino == there.st_ino) {
    ::unlink(path_.c_str());
  }
  ::close(std::exchange(fd_, -1));
}

}  // namespace kestro::sys
