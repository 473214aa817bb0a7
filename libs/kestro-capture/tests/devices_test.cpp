/*
 * Table tests for the parsers behind Linux device listing. They cover V4L2 camera nodes read from
 * a directory listing, PulseAudio microphones read from pactl's tab-separated source list, and
 * whether the default sink is PulseAudio's own null sink. Each table pairs an input with the
 * expected result and tags a mismatch with the case name. The last tests check that
 * list_microphones falls back to a default entry when pactl cannot be run, how linux_source_list
 * labels a Wayland or X11 host, and that window thumbnails are always refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestro/capture/linux.hpp"
#include "kestro/capture/sink_pacer.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace kestro::capture;
using kestro::protocol::SourceKind;

// The cases fix what v4l2_cameras must keep. Only "video" followed by a number is a camera, so
// "Video1", "video1a", "video-1" and a bare "video" are dropped. The number must fit in 32 bits:
// 4294967295 is kept and 4294967296 is not. A leading plus is accepted and stays in the path.
// Equal numbers keep their listing order, so the sort must be stable.
TEST(V4l2Cameras, Table) {
  using Cams = std::vector<std::pair<std::uint32_t, std::string>>;
  const struct {
    const char* name;
    std::vector<std::string> entries;
    Cams cameras;
  } cases[] = {
      {"sorted by number",
       {"video10", "video2", "video0", "vbi0", "null"},
       {{0, "/dev/video0"}, {2, "/dev/video2"}, {10, "/dev/video10"}}},
      {"no number, a minus", {"video", "video-1", "video+", "videox", "video1a", "Video1"}, {}},
      {"plus sign kept, ties keep the listing order",
       {"video+7", "video7", "video07"},
       {{7, "/dev/video+7"}, {7, "/dev/video7"}, {7, "/dev/video07"}}},
      {"overflow", {"video4294967295", "video4294967296"}, {{4294967295u, "/dev/video4294967295"}}},
  };
  // The case name streamed after the check tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(v4l2_cameras(c.entries), c.cameras) << c.name;
}

// The cases fix what pulse_microphones must keep. Lines split on line feeds, and a trailing
// carriage return is dropped. The second tab field, trimmed of blanks, is both id and label. Lines
// without a tab or with a blank name are skipped, and names ending in ".monitor" are dropped. The
// first microphone kept is marked default. Empty text gives an empty list, not the "default" entry
// that list_microphones answers.
TEST(PulseMicrophones, Table) {
  using Mics = std::vector<MicrophoneDevice>;
  const struct {
    const char* name;
    const char* text;
    Mics mics;
  } cases[] = {
      {"monitor dropped, first kept is default",
       "0\talsa_output.pci.analog-stereo.monitor\tmodule-alsa-card.c\ts16le 2ch 48000Hz\tSUSPENDED\n"
       "52\talsa_input.pci.analog-stereo\tmodule-alsa-card.c\ts16le 2ch 48000Hz\tRUNNING\n"
       "53\talsa_input.usb-mic.analog-stereo\tmodule-alsa-card.c\ts16le 2ch 48000Hz\tIDLE\n",
       {{"alsa_input.pci.analog-stereo", "alsa_input.pci.analog-stereo", true},
        {"alsa_input.usb-mic.analog-stereo", "alsa_input.usb-mic.analog-stereo", false}}},
      {"CRLF, no final line feed, field trimmed",
       "1\t  mic.a \r\n2\tmic.b",
       {{"mic.a", "mic.a", true}, {"mic.b", "mic.b", false}}},
      {"line without tab skipped, blank field skipped",
       "no tabs here\n3\t   \t\n4\t\tx\n5\tmic.c\n",
       {{"mic.c", "mic.c", true}}},
      {"only monitors", "0\tnull.monitor\tmodule-null-sink.c\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pulse_microphones(c.text), c.mics) << c.name;
}

// Only PulseAudio's own null sink is paced, and only when it is the default one.
TEST(DefaultSinkIsNull, Table) {
  // The shared listing holds a sound card sink, the null sink, a remap sink whose name starts with
  // "null", and a second null-driver sink whose line ends in CRLF. This lets the cases separate
  // the exact name match from the driver check on the third field.
  const char* const sinks =
      "0\talsa_output.pci-0000_00_1f.3.analog-stereo\tmodule-alsa-card.c\ts16le 2ch 48000Hz\tSUSPENDED\n"
      "1\tnull\tmodule-null-sink.c\ts16le 2ch 44100Hz\tIDLE\n"
      "2\tnull.remapped\tmodule-remap-sink.c\ts16le 2ch 44100Hz\tIDLE\n"
      "3\tauto_null\tmodule-null-sink.c\ts16le 2ch 44100Hz\tRUNNING\r\n";
  const struct {
    const char* name;
    const char* default_sink;
    const char* sinks;
    bool paced;
  } cases[] = {
      {"the null sink, with the line end pactl prints", "null\n", sinks, true},
      {"a null sink on a line ending in a carriage return", "auto_null", sinks, true},
      {"a sound card's sink", "alsa_output.pci-0000_00_1f.3.analog-stereo\n", sinks, false},
      {"a sink above the null sink", "null.remapped", sinks, false},
      {"a name only the start of a listed one", "nul", sinks, false},
      {"a sink not listed", "gone", sinks, false},
      {"no default sink", "\n", sinks, false},
      {"PipeWire's null sink", "null", "41\tnull\tPipeWire\tfloat32le 2ch 48000Hz\tSUSPENDED\n", false},
      {"a line without a driver", "null", "1\tnull\n", false},
      {"nothing listed", "null", "", false},
  };
  // The default sink's name may carry pactl's line end. A match needs the whole name equal to a
  // listed one and the driver field "module-null-sink.c", so a PipeWire line or a line with no
  // driver field is never paced.
  for (const auto& c : cases) EXPECT_EQ(default_sink_is_null(c.default_sink, c.sinks), c.paced) << c.name;
}

// With PATH set to an empty directory, pactl cannot be found. list_microphones must then answer
// the single "default" entry marked default rather than fail or return nothing.
TEST(ListMicrophones, WithoutPactlAnswersTheDefault) {
  auto empty = kestro::sys::TempDir::create();
  ASSERT_TRUE(empty.has_value());
  kestro::sys::ScopedEnv env;
  env.set("PATH", empty->path().string());
  EXPECT_EQ(list_microphones(), (std::vector<MicrophoneDevice>{{"default", "Default microphone", true}}));
}

// Wayland takes precedence even when a display and screen size are set. It gives one portal screen
// of size 0 by 0, with the auto label built from its label.
TEST(SourceList, Hosts) {
  LinuxHost wayland;
  wayland.wayland = true;
  wayland.display = ":0";
  wayland.screen = ScreenSize{1920, 1080};
  auto list = linux_source_list(wayland);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(
      kestro::json::to_string(*list),
      R"({"sources":[{"kind":"display","id":0,"label":"XDG desktop portal screen","width":0,"height":0}],)"
      R"("auto":"Auto · XDG desktop portal screen","auto_display_id":0})");

  // On X11 the label is "X11 " followed by the display, the size comes from the host's screen, and
  // display id 0 is the auto choice.
  LinuxHost x11;
  x11.display = ":1";
  x11.screen = ScreenSize{2560, 1440};
  list = linux_source_list(x11);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->sources.size(), 1u);
  EXPECT_EQ(list->sources[0],
            (kestro::protocol::ShareableSource{SourceKind::Display, 0, "X11 :1", 2560, 1440}));
  EXPECT_EQ(list->auto_label, "Auto \u00b7 X11 :1");
  EXPECT_EQ(list->auto_display_id, 0u);

  // An unknown screen size does not refuse the listing; width and height become 0.
  x11.screen.reset();
  list = linux_source_list(x11);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->sources[0].width, 0u);
  EXPECT_EQ(list->sources[0].height, 0u);

  // With neither Wayland nor a display there is nothing to list, and the error names both ways in.
  x11.display.clear();
  list = linux_source_list(x11);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(
      list.error().to_string(),
      "unsupported: Linux source listing needs an XDG desktop portal ScreenCast session or an X11 DISPLAY");
}

// Each id tried, 0 included, gives the same unsupported error on Linux.
TEST(WindowThumbnail, AlwaysUnsupported) {
  for (const std::uint32_t id : {0u, 42u}) {
    const auto thumb = window_thumbnail_rgba(id);
    ASSERT_FALSE(thumb.has_value());
    EXPECT_EQ(thumb.error().to_string(), "unsupported: Window thumbnails need macOS.");
  }
}

}  // namespace
