#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/capture/linux.hpp"
#include "kestro/sys/env.hpp"
#include "test_servers.hpp"

namespace {

using namespace kestro::capture;

TEST(RealDevices, MicrophonesFromPulseaudio) {
  auto pulse = kestro::testing::PulseServer::start();
  ASSERT_TRUE(pulse.has_value()) << pulse.error();
  kestro::sys::ScopedEnv env;
  env.set("PULSE_SERVER", pulse->server());

  // Only the null sink's monitor: not a microphone.
  EXPECT_EQ(list_microphones(), (std::vector<MicrophoneDevice>{{"default", "Default microphone", true}}));

  ASSERT_TRUE(pulse->pactl({"load-module", "module-null-source", "source_name=kestro_mic_a"}).has_value());
  ASSERT_TRUE(pulse->pactl({"load-module", "module-null-source", "source_name=kestro_mic_b"}).has_value());
  EXPECT_EQ(list_microphones(), (std::vector<MicrophoneDevice>{{"kestro_mic_a", "kestro_mic_a", true},
                                                               {"kestro_mic_b", "kestro_mic_b", false}}));
}

TEST(RealDevices, ScreenOfARealXServer) {
  kestro::testing::XvfbServer::Options options;
  options.width = 2560;
  options.height = 1440;
  auto x = kestro::testing::XvfbServer::start(options);
  ASSERT_TRUE(x.has_value()) << x.error();

  EXPECT_EQ(screen_size(x->display()), (ScreenSize{2560, 1440}));

  kestro::sys::ScopedEnv env;
  env.set("DISPLAY", x->display()).unset("WAYLAND_DISPLAY").unset("KESTROVA_PORTAL_NODE");
  const auto list = list_sources_with();
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->sources.size(), 1u);
  EXPECT_EQ(list->sources[0].label, "X11 " + x->display());
  EXPECT_EQ(list->sources[0].width, 2560u);
  EXPECT_EQ(list->sources[0].height, 1440u);
  EXPECT_EQ(list->auto_label, "Auto \u00b7 X11 " + x->display());
}

TEST(RealDevices, CamerasOfThisMachine) {
  // Whatever /dev holds here, the list is the video nodes in number order.
  const auto cams = list_cameras();
  for (std::size_t i = 0; i < cams.size(); ++i) {
    EXPECT_EQ(cams[i].label.rfind("/dev/video", 0), 0u);
    if (i > 0) {
      EXPECT_LE(cams[i - 1].index, cams[i].index);
    }
  }
}

}  // namespace
