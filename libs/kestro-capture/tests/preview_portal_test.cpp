// The Wayland screen preview through a real ScreenCast portal on a headless Wayland desktop
// (PortalStack): the portal grants a PipeWire node and its remote, gst-launch-1.0 reads the node
// through the inherited descriptor, and the images show what is painted on the screen.

#include <gtest/gtest.h>

#include <string>

#include "kestro/capture/preview.hpp"
#include "kestro/sys/env.hpp"
#include "preview_jpeg.hpp"
#include "preview_portal_stack.hpp"
#include "preview_support.hpp"

namespace {

using namespace kestro::capture;
using namespace kestro::capture::test;

// Through the capture library's own portal negotiation (the default opener), and through the
// tests' plain GDBus client as a cross-check of the stack itself.
class PortalPreview : public ::testing::TestWithParam<bool> {};

TEST_P(PortalPreview, WaylandScreenThroughTheRealPortal) {
  const bool library_portal = GetParam();
  auto stack = PortalStack::start(KESTRO_PREVIEW_XDPW_SHIM);
  ASSERT_TRUE(stack.has_value()) << stack.error();
  kestro::sys::ScopedEnv env;
  for (const auto& [key, value] : (*stack)->client_env()) env.set(key, value);
  env.unset("DISPLAY").unset("KESTROVA_PORTAL_NODE");

  const std::string bus = (*stack)->bus_address();
  bool asked_with_pick = false;
  PreviewOptions options;
  options.open_screen_share = [&](bool show_cursor, const kestro::sys::CancelToken& stop,
                                  std::optional<std::chrono::steady_clock::time_point> pick_started) {
    asked_with_pick = pick_started.has_value();
    if (library_portal) return portal_screen_share(show_cursor, stop, pick_started);
    return portal_client_share(bus, show_cursor, stop);
  };

  const auto before = child_pids();
  RecordRequest request;
  request.scene = kestro::protocol::CaptureScene::Screen;
  LivePreview preview = start_live_preview_at(request, 960, options);

  // The first image shows the screen's first colour, #336699, at the output's size.
  std::uint64_t seen = 0;
  std::optional<DecodedImage> image;
  ASSERT_TRUE(wait_until(
      [&] {
        auto frame = preview.latest_jpeg_since(seen);
        if (!frame) return preview.reports_unavailable();
        seen = frame->first;
        image = decode_jpeg(frame->second);
        return true;
      },
      std::chrono::seconds(120)))
      << "note: " << preview.preview_note().value_or("(none)");
  ASSERT_FALSE(preview.reports_unavailable()) << preview.preview_note().value_or("(none)");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 480);
  EXPECT_TRUE(near(image->sample(), 0x33, 0x66, 0x99));
  EXPECT_TRUE(asked_with_pick);
  EXPECT_EQ(preview.preview_note(), std::nullopt);
  const auto label = preview.preview_shared();
  ASSERT_TRUE(label.has_value());
  EXPECT_TRUE(label->starts_with("Screen share \u00b7 node ")) << *label;
  EXPECT_EQ(label->find_first_not_of("0123456789", std::string("Screen share \u00b7 node ").size()),
            std::string::npos)
      << *label;

  // Each change of the screen brings newer images that show it.
  for (const auto& [colour, r, g, b] :
       {std::tuple{"#993366", 0x99, 0x33, 0x66}, std::tuple{"#20c040", 0x20, 0xc0, 0x40}}) {
    SCOPED_TRACE(colour);
    ASSERT_TRUE((*stack)->paint(colour));
    const bool shown = wait_until(
        [&] {
          auto frame = preview.latest_jpeg_since(seen);
          if (!frame) return false;
          EXPECT_GT(frame->first, seen);
          seen = frame->first;
          auto decoded = decode_jpeg(frame->second);
          EXPECT_TRUE(decoded.has_value());
          return decoded && near(decoded->sample(), r, g, b);
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(shown) << "last generation " << seen;
  }

  preview.stop();
  EXPECT_EQ(child_pids(), before);  // gst-launch-1.0 killed and reaped
  EXPECT_FALSE(preview.reports_unavailable());
  EXPECT_EQ(preview.preview_note(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Openers, PortalPreview, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LibraryPortal" : "TestClient"; });

}  // namespace
