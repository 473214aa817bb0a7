/*
 * Tests for host probing. They cover how the xdpyinfo dimensions line is parsed, how
 * LinuxHost::detect reads the environment and a render node path on every call, and how
 * screen_size behaves on a display that no server answers. Environment changes go through
 * ScopedEnv and files through a TempDir, so each step of a test sets up exactly the host it
 * checks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "kestro/testing/require.hpp"

namespace {

using namespace kestro::capture;
namespace fs = std::filesystem;

// Only the first line holding "dimensions:" is read. Its second blank-separated piece must be WxH
// with each side an unsigned 32-bit number, and an optional plus is allowed. If that line fails,
// the result is nullopt even when a later line is good, and "screen dimensions:" fails because its
// second piece is the key itself.
TEST(XdpyinfoDimensions, Table) {
  const struct {
    const char* name;
    const char* text;
    std::optional<ScreenSize> size;
  } cases[] = {
      {"typical", "screen #0:\n  dimensions:    1920x1080 pixels (508x285 millimeters)\n",
       ScreenSize{1920, 1080}},
      {"blanks and CRLF", "name of display:    :1\r\n  dimensions:\t \t2560x1440 pixels\r\n",
       ScreenSize{2560, 1440}},
      {"plus signs", "dimensions: +800x+600\n", ScreenSize{800, 600}},
      {"no final line feed", "dimensions: 640x480", ScreenSize{640, 480}},
      {"largest", "dimensions: 4294967295x1\n", ScreenSize{4294967295u, 1}},
      {"overflow", "dimensions: 4294967296x1\n", std::nullopt},
      {"no x, later line ignored", "dimensions: 1920\ndimensions: 800x600\n", std::nullopt},
      {"not a number, later line ignored", "dimensions: axb\ndimensions: 800x600\n", std::nullopt},
      {"nothing after the key", "dimensions:\ndimensions: 800x600\n", std::nullopt},
      {"negative", "dimensions: -1x600\n", std::nullopt},
      {"second piece is taken, whatever the first", "screen dimensions: 800x600\n", std::nullopt},
      {"no dimensions line", "resolution: 96x96 dots per inch\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_xdpyinfo_dimensions(c.text), c.size) << c.name;
}

// Each detect call reads the current environment. A set but empty WAYLAND_DISPLAY still means
// Wayland, and the portal node is kept byte for byte, blanks included. vaapi follows whether the
// given node path exists.
TEST(HostDetect, ReadsTheEnvironmentEachTime) {
  auto tmp = kestro::sys::TempDir::create();
  ASSERT_TRUE(tmp.has_value());
  const fs::path node = tmp->path() / "renderD128";

  kestro::sys::ScopedEnv env;
  env.unset("DISPLAY").set("WAYLAND_DISPLAY", "").set("KESTROVA_PORTAL_NODE", " 42");
  LinuxHost host = LinuxHost::detect(node.string());
  EXPECT_TRUE(host.wayland) << "an empty WAYLAND_DISPLAY still counts";
  EXPECT_EQ(host.portal_node, " 42") << "taken exactly as set";
  EXPECT_EQ(host.display, "");
  EXPECT_FALSE(host.screen.has_value());
  EXPECT_FALSE(host.vaapi);

  // Creating the file at the node path is what makes the next detect report vaapi.
  std::ofstream(node) << "";
  env.unset("WAYLAND_DISPLAY").set("KESTROVA_PORTAL_NODE", "").set("DISPLAY", "");
  host = LinuxHost::detect(node.string());
  EXPECT_FALSE(host.wayland);
  EXPECT_FALSE(host.portal_node.has_value()) << "an empty node counts as unset";
  EXPECT_TRUE(host.vaapi);
  EXPECT_FALSE(host.screen.has_value()) << "no display, no xdpyinfo";

  // Values that are not valid UTF-8 are dropped: the portal node becomes unset and the display
  // empty.
  env.set("KESTROVA_PORTAL_NODE", "\xff").set("DISPLAY", "\xfe:0");
  host = LinuxHost::detect(node.string());
  EXPECT_FALSE(host.portal_node.has_value()) << "not valid UTF-8 counts as unset";
  EXPECT_EQ(host.display, "");
}

TEST(HostDetect, ADisplayNoServerAnswersLeavesTheScreenUnknown) {
  // The test needs xdpyinfo on the PATH; without it the reason is reported instead.
  KESTRO_REQUIRE(kestro::sys::find_program("xdpyinfo")) << "xdpyinfo is not installed";
  // Asked over a local socket (":997", "unix:997"), or through xdpyinfo for a display named by its host,
  // which exits with a failure status.
  for (const char* display : {":997", "unix:997", ":997.0", "localhost:997", ""}) {
    // Every form of the missing display, and an empty one, must leave the size unknown rather than
    // return an error or a guess.
    EXPECT_FALSE(screen_size(display).has_value()) << display;
  }
}

}  // namespace
