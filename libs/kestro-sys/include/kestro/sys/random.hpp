#pragma once
// Random bytes from the kernel's generator (getrandom(2)).

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace kestro::sys {

// Fills `out` completely with random bytes from the kernel's generator. Blocks only until the generator is
// seeded (early boot). Interrupted and short reads are retried. Thread-safe.
std::expected<void, std::error_code> random_bytes(std::span<std::byte> out);

// `byte_count` random bytes written as two lower-case hexadecimal digits each (2 * byte_count characters).
std::expected<std::string, std::error_code> random_hex(std::size_t byte_count);

}  // namespace kestro::sys
