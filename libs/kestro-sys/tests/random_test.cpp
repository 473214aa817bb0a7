#include "kestro/sys/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

namespace kestro::sys {
namespace {

TEST(RandomTest, HexHasTwoLowerCaseDigitsPerByte) {
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{32}, std::size_t{4096}}) {
    auto hex = random_hex(count);
    ASSERT_TRUE(hex.has_value()) << hex.error().message();
    EXPECT_EQ(hex->size(), count * 2);
    EXPECT_TRUE(std::all_of(hex->begin(), hex->end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << *hex;
  }
}

TEST(RandomTest, BytesFillTheWholeBufferAndDiffer) {
  // getrandom may return fewer bytes than asked for once a request is larger than 256 bytes; the whole
  // buffer must still be filled.
  std::vector<std::byte> big(1 << 20, std::byte{0});
  ASSERT_TRUE(random_bytes(big).has_value());
  // The last KiB being all zero has probability 2^-8192.
  EXPECT_TRUE(std::any_of(big.end() - 1024, big.end(), [](std::byte b) { return b != std::byte{0}; }));

  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) seen.insert(random_hex(16).value());
  EXPECT_EQ(seen.size(), 64u);
}

TEST(RandomTest, EmptySpanIsFine) {
  std::array<std::byte, 0> none{};
  EXPECT_TRUE(random_bytes(none).has_value());
}

}  // namespace
}  // namespace kestro::sys
