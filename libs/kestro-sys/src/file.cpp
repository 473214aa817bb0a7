#include "kestro/sys/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestro/sys/random.hpp"
#include "posix.hpp"

namespace kestro::sys {
namespace {

using detail::fail;
using detail::fail_errno;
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

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail(EISDIR);
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  // Exclusive creation under a random name; another writer of the same file uses another name.
  UniqueFd file;
  std::filesystem::path temp;
  for (int attempt = 0; !file; ++attempt) {
    auto suffix = random_hex(6);
    if (!suffix) return std::unexpected(suffix.error());
    temp = folder / fmt::format(".{}.tmp.{}", name.native(), *suffix);
    file.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file && (errno != EEXIST || attempt >= 16)) return fail_errno();
  }

  auto result = [&]() -> std::expected<void, std::error_code> {
    if (auto written = detail::write_all(file.get(), bytes); !written) return written;
    if (auto synced = fsync_fd(file.get()); !synced) return synced;
    if (::close(file.release()) < 0) return fail_errno();
    if (::rename(temp.c_str(), path.c_str()) < 0) return fail_errno();
    return {};
  }();
  if (!result) {
    file.reset();
    ::unlink(temp.c_str());
    return result;
  }

  // The new file is in place; make the rename durable. Some file systems cannot sync a folder (EINVAL): the
  // rename then stands as the file system keeps it.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail_errno();
  if (auto synced = fsync_fd(dir.get()); !synced && synced.error().value() != EINVAL) return synced;
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail_errno();
  std::string content;
  struct stat st {};
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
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

}  // namespace kestro::sys
