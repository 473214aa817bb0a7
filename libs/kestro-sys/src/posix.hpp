#pragma once
// Small POSIX helpers shared by the sources of this library (not public).

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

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

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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
