#pragma once
// Small POSIX helpers shared by the sources of this library (not public).

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string_view>
#include <system_error>

#include "kestro/sys/fd.hpp"

namespace kestro::sys::detail {

inline std::error_code last_error() {
  return {errno, std::system_category()};
}
inline std::error_code make_error(int err) {
  return {err, std::system_category()};
}
inline std::unexpected<std::error_code> fail(int err) {
  return std::unexpected(make_error(err));
}
inline std::unexpected<std::error_code> fail_errno() {
  return std::unexpected(last_error());
}

using kestro::sys::UniqueFd;

// Writes all of `bytes`, retrying short writes and EINTR.
inline std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kestro::sys::detail
