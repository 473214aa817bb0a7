// Takes stopped on a machine whose processors are all busy: busy loops, twice as many as the machine has
// processors, run through the whole test. ffmpeg then needs far longer than on a quiet machine to encode
// what it holds and write the file's index after the stop; the take must still end as a file that plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kestro/sys/process.hpp"
#include "x11_take.hpp"

namespace {

using namespace kestro::engine_testing;

// A decode of the whole file: every packet read and decoded, no error.
bool decodes_to_the_end(const std::string& file) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-v", "error", "-nostdin", "-i", file, "-f", "null", "-"};
  auto ran = kestro::sys::run(spec, 300s);
  return ran && !ran->timed_out && ran->status.success() && ran->err.empty();
}

// What the web view's player does with the file: GStreamer's playbin plays it to the end (as fast as it can).
bool gstreamer_plays(const std::string& file) {
  kestro::sys::ProcessSpec spec;
  spec.program = "gst-launch-1.0";
  spec.args = {"-q", "playbin", "uri=file://" + file, "video-sink=fakesink sync=false",
               "audio-sink=fakesink sync=false"};
  auto ran = kestro::sys::run(spec, 300s);
  return ran && !ran->timed_out && ran->status.success();
}

TEST_F(X11Take, ThreeTakesStoppedWhileEveryProcessorIsBusyEachPlay) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const kestro::testing::BusyLoops loops(2 * processors);
  ASSERT_EQ(loops.running(), 2 * processors);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("take " + std::to_string(n));
    const RecordRequest r = request(n);
    const Outcome report = record_for(r, 5s);
    ASSERT_TRUE(report.has_value()) << report.error().to_string();
    const auto media = kestro::testing::probe_media(r.output);
    ASSERT_TRUE(media.has_value()) << media.error();
    EXPECT_GE(media->duration, 2.0);
    EXPECT_TRUE(decodes_to_the_end(r.output));
    EXPECT_TRUE(gstreamer_plays(r.output));
  }
}

}  // namespace
