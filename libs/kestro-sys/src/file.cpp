#include "kestro/sys/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "kestro/sys/random.hpp"
#include "posix.hpp"

namespace kestro::sys {
namespace {

using detail::fail;
using detail::fail_errno;
using detail::last_error;
using detail::UniqueFd;

std::expected<void, std::error_code> fsync_fd(int fd) {
  while (::fsync(fd) < 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

bool is_dir(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::error_code> make_dir(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  return fail_errno();
}

}  // namespace

namespace {

constexpr std::string_view TEMP_MARK = ".tmp.";
constexpr std::size_t TEMP_HEX_DIGITS = 12;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is still the file at `path` (not removed, not replaced).
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named);
}

// Whether `entry` is one of this target's temporary names: ".<name>.tmp.<12 hex digits>" with or without the
// target's extension after it.
bool is_temp_name(std::string_view entry, std::string_view name, std::string_view extension) {
  if (!entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  if (!entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(TEMP_MARK)) return false;
  entry.remove_prefix(TEMP_MARK.size());
  if (entry.size() != TEMP_HEX_DIGITS && !(entry.size() == TEMP_HEX_DIGITS + extension.size() &&
                                           !extension.empty() && entry.ends_with(extension))) {
    return false;
  }
  return entry.substr(0, TEMP_HEX_DIGITS).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the temporary files of `name` in `folder` that no live writer holds: every writer keeps an
// exclusive flock on its file until it commits or removes it, and the lock goes with a killed writer.
void sweep_leftovers(const std::filesystem::path& folder, std::string_view name, std::string_view extension) {
  UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return;
  const int listing_fd = ::dup(dir_fd.get());
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temp_name(entry->d_name, name, extension)) found.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& entry : found) {
    UniqueFd file(::openat(dir_fd.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) continue;
    struct stat held {};
    if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live writer's
    struct stat named {};
    if (::fstatat(dir_fd.get(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
      ::unlinkat(dir_fd.get(), entry.c_str(), 0);
    }
  }
}

}  // namespace

std::expected<PendingFile, std::error_code> PendingFile::create(const std::filesystem::path& target,
                                                                Options options) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(EISDIR);
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string extension = options.keep_extension ? target.extension().native() : std::string();
  if (options.sweep_leftovers) sweep_leftovers(folder, name.native(), extension);

  std::optional<mode_t> lent_mode;
  if (options.keep_target_mode) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) lent_mode = existing.st_mode & 07777;
  }

  // Exclusive creation under a random name; another writer of the same file uses another name. The lock is
  // taken before anything is written, and a name that a sweeper took away in between is passed over.
  for (int attempt = 0;; ++attempt) {
    auto suffix = random_hex(TEMP_HEX_DIGITS / 2);
    if (!suffix) return std::unexpected(suffix.error());
    std::filesystem::path temp = folder / fmt::format(".{}{}{}{}", name.native(), TEMP_MARK, *suffix, extension);
    UniqueFd file(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         lent_mode.value_or(options.mode)));
    if (!file) {
      if (errno != EEXIST || attempt >= 16) return fail_errno();
      continue;
    }
    // A file system without locks leaves the file unlocked: no sweeper can lock it either, so none removes it.
    while (::flock(file.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    if (!still_named(file.get(), temp)) {
      if (attempt >= 16) return fail(EEXIST);
      continue;
    }
    if (lent_mode && ::fchmod(file.get(), *lent_mode) != 0) {
      const auto error = last_error();
      ::unlink(temp.c_str());
      return std::unexpected(error);
    }
    return PendingFile(file.release(), std::move(temp), target);
  }
}

std::expected<PendingFile, std::error_code> PendingFile::for_output(const std::filesystem::path& target) {
  return create(target, {.mode = 0644, .keep_target_mode = true, .keep_extension = true, .sweep_leftovers = true});
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      target_(std::exchange(other.target_, {})) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    target_ = std::exchange(other.target_, {});
  }
  return *this;
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() noexcept {
  if (fd_ < 0) return;
  // Only the file this object made: never a file that something else put under the name.
  if (still_named(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::expected<std::uint64_t, std::error_code> PendingFile::size() const {
  struct stat st {};
  if (fd_ < 0) return fail(EBADF);
  if (::fstat(fd_, &st) != 0) return fail_errno();
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::error_code> PendingFile::commit() {
  if (fd_ < 0) return fail(EBADF);
  auto result = [&]() -> std::expected<void, std::error_code> {
    if (auto synced = fsync_fd(fd_); !synced) return synced;
    // Written by another program through the name: it must still be this file that goes in place.
    if (!still_named(fd_, path_)) return fail(ENOENT);
    if (::rename(path_.c_str(), target_.c_str()) < 0) return fail_errno();
    return {};
  }();
  if (!result) {
    discard();
    return result;
  }
  ::close(fd_);
  fd_ = -1;

  // The new file is in place; make the rename durable. Some file systems cannot sync a folder (EINVAL): the
  // rename then stands as the file system keeps it.
  const std::filesystem::path folder =
      target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail_errno();
  if (auto synced = fsync_fd(dir.get()); !synced && synced.error().value() != EINVAL) return synced;
  return {};
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode) {
  auto file = PendingFile::create(path, {.mode = mode});
  if (!file) return std::unexpected(file.error());
  if (auto written = detail::write_all(file->fd(), bytes); !written) return written;
  return file->commit();
}

std::expected<UniqueFd, std::error_code> open_regular(const std::filesystem::path& path, FinalLink link) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  UniqueFd file(::open(path.c_str(), flags));
  if (!file) return fail_errno();
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  return file;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, FinalLink link) {
  auto file = open_regular(path, link);
  if (!file) return std::unexpected(file.error());
  std::string content;
  struct stat st {};
  if (::fstat(file->get(), &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return fail_errno();
    }
  }
}

std::expected<void, std::error_code> create_dirs(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  auto made = make_dir(path, mode);
  if (made) return {};
  if (made.error().value() != ENOENT) {
    if (is_dir(path)) return {};
    return made;
  }
  // A parent is missing: make the parents, then this folder (another process may make it in between).
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) return made;
  if (auto parents = create_dirs(parent, mode); !parents) return parents;
  made = make_dir(path, mode);
  if (made || is_dir(path)) return {};
  return made;
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

std::string errno_text(int err) {
  return error_text(std::error_code(err, std::system_category()));
}

std::expected<std::filesystem::path, std::error_code> keep_damaged(const std::filesystem::path& path,
                                                                   std::string_view bytes, mode_t mode) {
  std::filesystem::path kept = path;
  kept += ".bad";
  if (auto written = write_file_atomic(kept, bytes, mode); !written) return std::unexpected(written.error());
  return kept;
}

std::expected<void, std::error_code> keep_if_damaged(const std::filesystem::path& path,
                                                     const std::function<bool(std::string_view)>& reads,
                                                     mode_t mode) {
  auto old = read_file(path);
  if (!old) {
    if (old.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(old.error());
  }
  if (reads(*old)) return {};
  if (auto kept = keep_damaged(path, *old, mode); !kept) return std::unexpected(kept.error());
  return {};
}

}  // namespace kestro::sys
