// Which /dev/dri contents count as a GPU that renders, against real folders.

#include "painting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/sys/temp.hpp"

namespace kestrova::window {
namespace {

namespace fs = std::filesystem;

// Each case fills a fresh temporary folder with the listed entries and asks has_render_node about
// it; only the cases with a renderD entry expect true, so a card node or a by-path folder alone is
// not enough.
TEST(RenderNode, OnlyARenderNodeCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // made in the folder; a trailing '/' makes a folder
    bool gpu;
  };
  const Case cases[] = {
      {"no devices at all", {}, false},
      {"a display-only device (firmware framebuffer)", {"card0"}, false},
      {"the by-path links folder only", {"by-path/"}, false},
      {"a GPU", {"card0", "renderD128", "by-path/"}, true},
      {"a second GPU's node alone", {"card1", "renderD129"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kestro::sys::TempDir dir = kestro::sys::TempDir::create({}, "kestrova-dri-").value();
    for (const std::string& entry : c.entries) {
      if (entry.ends_with('/')) {
        // A trailing slash marks a folder: "by-path/" becomes the folder "by-path", made with its
        // last character cut off.
        fs::create_directory(dir.path() / entry.substr(0, entry.size() - 1));
      } else {
        std::ofstream(dir.path() / entry) << "";
      }
    }
    EXPECT_EQ(has_render_node(dir.path()), c.gpu);
  }
}

// A path that does not exist and a regular file standing where the folder should be both answer
// false instead of failing.
TEST(RenderNode, AMissingOrUnreadableFolderIsNoGpu) {
  kestro::sys::TempDir dir = kestro::sys::TempDir::create({}, "kestrova-dri-").value();
  EXPECT_FALSE(has_render_node(dir.path() / "absent"));
  std::ofstream(dir.path() / "file") << "";
  EXPECT_FALSE(has_render_node(dir.path() / "file"));
}

}  // namespace
}  // namespace kestrova::window
