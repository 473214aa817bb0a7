#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/linux.hpp"
#include "kestro/capture/sink_pacer.hpp"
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

// What `pactl list sinks` says of the sink named `name`: its configured latency in microseconds, the block it
// renders in while its clients ask for no less.
std::optional<long> configured_latency_us(const kestro::testing::PulseServer& pulse,
                                          const std::string& name) {
  const auto listed = pulse.pactl({"list", "sinks"});
  if (!listed) return std::nullopt;
  const std::size_t at = listed->find("Name: " + name + "\n");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t configured = listed->find("configured ", listed->find("Latency:", at));
  if (configured == std::string::npos) return std::nullopt;
  return std::strtol(listed->c_str() + configured + 11, nullptr, 10);
}

template <class F>
bool eventually(F&& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The null sink renders 2 s blocks while nobody asks for less; paced, it renders the pacer's 50 ms blocks,
// and once the pacer is dropped its long blocks come back. A sink of another kind as the default is left
// alone.
TEST(RealDevices, TheDefaultNullSinkIsPacedInShortBlocksWhileThePacerLives) {
  auto pulse = kestro::testing::PulseServer::start();
  ASSERT_TRUE(pulse.has_value()) << pulse.error();
  kestro::sys::ScopedEnv env;
  env.set("PULSE_SERVER", pulse->server());
  ASSERT_EQ(configured_latency_us(*pulse, "null"), 2'000'000);
  ASSERT_EQ(pulse->record_streams(), 0u);

  {
    auto pacer = SinkPacer::start_for_default_sink();
    ASSERT_TRUE(pacer.has_value());
    EXPECT_TRUE(eventually([&] { return configured_latency_us(*pulse, "null") == 50'000; }));
    EXPECT_EQ(pulse->record_streams(), 1u);
    EXPECT_TRUE(pacer->running());
  }
  EXPECT_TRUE(eventually([&] { return pulse->record_streams() == 0u; }));
  EXPECT_TRUE(eventually([&] { return configured_latency_us(*pulse, "null") == 2'000'000; }));

  ASSERT_TRUE(pulse->pactl({"load-module", "module-remap-sink", "sink_name=remapped", "master=null"}));
  ASSERT_TRUE(pulse->pactl({"set-default-sink", "remapped"}));
  EXPECT_FALSE(SinkPacer::start_for_default_sink().has_value());
  EXPECT_EQ(pulse->record_streams(), 0u);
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
