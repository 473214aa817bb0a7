/*
 * Fills buffers from the kernel's getrandom call and renders random bytes as lowercase hex, with
 * random_hex getting its bytes from random_bytes and passing on its error code.
 */
#include "kestro/sys/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace kestro::sys {

std::expected<void, std::error_code> random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom can fill less than asked, so the loop resumes at done until every byte is written;
    // EINTR just retries.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::error_code> random_hex(std::size_t byte_count) {
  std::vector<std::byte> bytes(byte_count);
  if (auto filled = random_bytes(bytes); !filled) return std::unexpected(filled.error());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(byte_count * 2);
  for (const std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    // High nibble first: byte 0xA7 gives 'a' then '7'.
    text.push_back(kDigits[v >> 4]);
    text.push_back(kDigits[v & 0xF]);
  }
  return text;
}

}  // namespace kestro::sys
