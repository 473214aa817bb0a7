#include "library/media.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::library {
namespace {

TEST(MediaExtensionOk, AcceptsOnlyTheVideoExtensionsInAnyAsciiCase) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/lib/take.mp4", true},
      {"/lib/take.MOV", true},
      {"/lib/take.M4v", true},
      {"/lib/take.mkv", true},
      {"take.WEBM", true},
      {"/lib/a.b.c.mp4", true},
      {"/lib/take.mp4/", true},  // a trailing separator still names take.mp4
      {"/lib/take.mpeg", false},
      {"/lib/take.mp", false},
      {"/lib/take.mp4.txt", false},
      {"/lib/take.mp4 ", false},  // the blank belongs to the extension
      {"/lib/take", false},
      {"/lib/take.", false},
      {"/lib/.mp4", false},      // a hidden name, not an extension
      {"/lib.mp4/take", false},  // only the final component counts
      {"/lib/take.mp4/..", false},
      {"", false},
      {"/", false},
      {"/lib/take.\xff\xfe", false},    // not UTF-8
      {"/lib/take.MP\xc4\xb0", false},  // non-ASCII letters are not folded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_extension_ok(c.path), c.ok) << '"' << c.path << '"';
  }
}

}  // namespace
}  // namespace kestrova::library
