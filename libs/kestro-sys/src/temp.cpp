/*
 * Picks a temporary folder and creates uniquely named temporary folders and files from a
 * path-plus-prefix template that mkdtemp or mkostemp completes in place. TempDir owns the folder
 * it created: moving hands the path over and empties the source, and destruction or remove deletes
 * the whole tree, after which the path is empty.
 */
#include "kestro/sys/temp.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kestro/sys/env.hpp"
#include "posix.hpp"

namespace kestro::sys {
namespace {

std::vector<char> make_template(const std::filesystem::path& dir, std::string_view prefix) {
  // With dir /tmp and prefix run-, the pattern is /tmp/run-XXXXXX, and the system call replaces
  // the six X's.
  std::string pattern = (dir / prefix).native() + "XXXXXX";
  // A writable copy including the terminating NUL, because the calls rewrite the template in
  // place.
  return std::vector<char>(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
}

}  // namespace

std::filesystem::path temp_folder() {
  const auto env = env_var("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; if making it absolute fails, the path is returned
  // as it was.
  const std::filesystem::path dir = env && !env->empty() ? std::filesystem::path(*env) : std::filesystem::path("/tmp");
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  return ec ? dir : absolute;
}

std::expected<TempDir, std::error_code> TempDir::create(const std::filesystem::path& parent,
                                                        std::string_view prefix) {
  std::filesystem::path base = parent;
  if (base.empty()) {
    std::error_code error;
    base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(error);
  }
  std::vector<char> name = make_template(base, prefix);
  if (::mkdtemp(name.data()) == nullptr) return detail::fail_errno();
  return TempDir(std::filesystem::path(name.data()));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    // Leaves other with an empty path so its destructor deletes nothing.
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::expected<std::pair<int, std::filesystem::path>, std::error_code> make_temp_file(
    const std::filesystem::path& dir, std::string_view prefix) {
  std::vector<char> name = make_template(dir, prefix);
  // O_CLOEXEC keeps the descriptor out of programs this process executes; the caller owns fd and
  // must close it.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return detail::fail_errno();
  return std::pair<int, std::filesystem::path>(fd, std::filesystem::path(name.data()));
}

}  // namespace kestro::sys
