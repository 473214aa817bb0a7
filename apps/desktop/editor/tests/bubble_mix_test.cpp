// The camera-and-screen mix: the video labels and the audio table as text, then real ffmpeg runs on lavfi
// tracks (a blue screen, a red camera, sine microphones) read back with ffprobe and as pixels, and
// stand-in ffmpeg programs for what the real one never does.

#include "editor/bubble_mix.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/ffmpeg_run.hpp"
#include "kestro/sys/temp.hpp"
#include "take_media.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = kestro::project;
using namespace kestrova::editor;
using namespace kestrova::testing;

// One circle-shaped segment with the fixed id "bubble-1" over the given span.
project::BubbleSegment circle(std::uint64_t start_ms, std::uint64_t end_ms) {
  project::BubbleSegment s;
  s.id = "bubble-1";
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.shape = "circle";
  return s;
}

// A motion instance with neutral parameters: magnitude 1, linear easing, enabled, id "{preset}-1".
// Only "transition" gets the "panel" class; every other preset gets "camera".
project::MotionInstance instance(std::string preset, std::uint64_t at_ms, std::uint64_t duration_ms, float rate) {
  project::MotionInstance i;
  i.id = preset + "-1";
  i.preset = preset;
  i.klass = preset == "transition" ? "panel" : "camera";
  i.at_ms = at_ms;
  i.params.magnitude = 1.0f;
  i.params.duration_ms = duration_ms;
  i.params.easing = "linear";
  i.params.enabled = true;
  i.params.rate = rate;
  return i;
}

// The empty spec with just the given instances put in.
project::MotionSpec with(std::vector<project::MotionInstance> instances) {
  project::MotionSpec spec = project::empty_spec();
  spec.instances = std::move(instances);
  return spec;
}

// A dip from 1000 ms lasting 400 ms; the ramp below starts at 1000 ms, lasts 800 ms and runs at
// half rate.
const project::MotionInstance DIP = instance("transition", 1000, 400, 1.0f);
const project::MotionInstance RAMP = instance("speed-ramp", 1000, 800, 0.5f);
// Overlays whose screen chain branches into labelled chains of its own inside the mix's graph.
const project::MotionInstance LOWER_THIRD = instance("lower-third", 1000, 600, 1.0f);
const project::MotionInstance DISC = instance("bubble-move", 1000, 900, 1.0f);

TEST(MixGraph, TheLastVideoLabelFollowsTheDipsAndRamps) {
  const std::vector<project::BubbleSegment> one = {circle(0, 3000)};
  struct Case {
    std::vector<project::MotionInstance> instances;
    std::string label;
  };
  // Each case gives the instances and the label the video graph must end on: none ends at
  // "[vout]", a dip at "[vdip]", a ramp at "[vmix]", and with both the ramp's label is last.
  for (const Case& c : std::vector<Case>{{{}, "[vout]"}, {{DIP}, "[vdip]"}, {{RAMP}, "[vmix]"}, {{DIP, RAMP}, "[vmix]"}}) {
    auto video = mix_video_filter(one, 1920, 1080, {}, 30, with(c.instances), 3000);
    ASSERT_TRUE(video) << video.error();
    EXPECT_EQ(video->label, c.label);
    EXPECT_TRUE(video->graph.ends_with(c.label)) << video->graph;
    if (c.instances.size() == 2) {
      // With both, the dip's output label is fed straight on as the next chain's input.
      EXPECT_NE(video->graph.find("[vdip];[vdip]"), std::string::npos) << video->graph;
    }
  }
  // An empty segment list is refused with a sentence rather than given an empty graph.
  EXPECT_EQ(mix_video_filter({}, 1920, 1080, {}, 30, with({}), 3000),
            std::unexpected(std::string("there is no bubble segment on this timeline")));
}

TEST(MixGraph, TheAudioTableMapsTheMicrophonesAndTheMotionSound) {
  // A motion sound graph checked only as text; each case shows whether and where it is appended.
  const std::string motion = "[IN]atrim=0:1[aout]";
  // The microphones are inputs 2 and 3, after the screen at 0 and the camera at 1.
  const std::string mix2 = "[2:a][3:a]amix=inputs=2:duration=longest:dropout_transition=0";
  struct Case {
    const char* what;
    std::size_t microphones;
    std::optional<std::string> motion;
    bool screen_sound;
    std::string appended;
    std::string map;
  };
  const std::vector<Case> cases = {
      {"none", 0, std::nullopt, false, "", "0:a:0?"},
      {"screen sound with motion", 0, motion, true, ";" + motion, "[aout]"},
      {"no screen sound drops the motion", 0, motion, false, "", "0:a:0?"},
      {"one microphone", 1, std::nullopt, false, "", "2:a:0"},
      {"one microphone with motion", 1, motion, false, ";" + motion, "[aout]"},
      {"two microphones", 2, std::nullopt, false, ";" + mix2 + "[aout]", "[aout]"},
      {"two microphones with motion", 2, motion, false, ";" + mix2 + "[amix];" + motion, "[aout]"},
  };
  // The graph starts as "G" so the test sees exactly what attach_mix_audio appended, and the
  // return value is the audio map argument. For example, two microphones with motion append the
  // amix labelled "[amix]", then the motion graph, and map "[aout]".
  for (const Case& c : cases) {
    std::string graph = "G";
    EXPECT_EQ(attach_mix_audio(graph, c.microphones, c.screen_sound, c.motion), c.map) << c.what;
    EXPECT_EQ(graph, "G" + c.appended) << c.what;
  }
}

// ---- real runs ----

class MixRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    filter_file_kind();  // probed with the real ffmpeg before any stand-in is on the path
    auto made = kestro::sys::TempDir::create({}, "kestro-mix-");
    ASSERT_TRUE(made);
    media_.emplace(std::move(*made));
    const fs::path dir = media_->path();
    // Two-second inputs at 10 fps: a blue 640x360 screen, the same screen with a 300 Hz tone, and
    // a red 320x240 camera.
    lavfi(dir / "screen.mp4", {"-f", "lavfi", "-i", "color=c=blue:s=640x360:r=10:d=2"}, false);
    lavfi(dir / "screen-sound.mp4",
          {"-f", "lavfi", "-i", "color=c=blue:s=640x360:r=10:d=2", "-f", "lavfi", "-i", "sine=f=300:d=2"}, true);
    lavfi(dir / "camera.mp4", {"-f", "lavfi", "-i", "color=c=red:s=320x240:r=10:d=2"}, false);
    // Three AAC microphones with distinct tones: mic-0 at 400 Hz, mic-1 at 500 Hz and mic-2 at 600
    // Hz.
    for (int i = 0; i < 3; ++i) {
      const fs::path mic = dir / ("mic-" + std::to_string(i) + ".m4a");
      const auto out = run_program("/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                                       "-i", "sine=f=" + std::to_string(400 + 100 * i) + ":d=2",
                                                       "-c:a", "aac", mic.string()});
      ASSERT_TRUE(out.status.success()) << out.err;
    }
  }
  static void TearDownTestSuite() { media_.reset(); }

  static void lavfi(const fs::path& out, std::vector<std::string> inputs, bool sound) {
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // -shortest is added only with a sound input, so the file ends with its shorter stream.
    if (sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    args.push_back(out.string());
    const auto made = run_program("/usr/bin/ffmpeg", args);
    ASSERT_TRUE(made.status.success()) << made.err;
  }

  // Each test gets its own output folder, while the media folder is shared by the whole suite and
  // removed in TearDownTestSuite.
  void SetUp() override {
    auto made = kestro::sys::TempDir::create({}, "kestro-mix-out-");
    ASSERT_TRUE(made);
    out_.emplace(std::move(*made));
  }

  static fs::path media(const std::string& name) { return media_->path() / name; }
  fs::path out(const std::string& name) const { return out_->path() / name; }
  static std::vector<fs::path> mics(int n) {
    std::vector<fs::path> list;
    for (int i = 0; i < n; ++i) list.push_back(media("mic-" + std::to_string(i) + ".m4a"));
    return list;
  }

  static inline std::optional<kestro::sys::TempDir> media_;
  std::optional<kestro::sys::TempDir> out_;
};

TEST_F(MixRender, TheSoundIsWhatTheAudioTableSays) {
  struct Case {
    const char* what;
    std::string screen;
    int microphones;
    std::vector<project::MotionInstance> motion;
    bool sound;
  };
  const std::vector<Case> cases = {
      {"no microphone, a silent screen", "screen.mp4", 0, {}, false},
      {"no microphone, the screen's sound", "screen-sound.mp4", 0, {}, true},
      {"no microphone, a ramp over a silent screen", "screen.mp4", 0, {RAMP}, false},
      {"one microphone", "screen.mp4", 1, {}, true},
      {"three microphones and a ramp", "screen.mp4", 3, {RAMP}, true},
      {"one microphone under a lower third and a disc", "screen.mp4", 1, {LOWER_THIRD, DISC}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path output = out("mix.mp4");
    // Removed first, so each case's checks read the file that case wrote and not the previous one.
    fs::remove(output);
    auto mixed = render_bubble_mix(media(c.screen), media("camera.mp4"), mics(c.microphones), {circle(0, 2000)}, {},
                                   with(c.motion), 2000, output);
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_EQ(stream_entry(output, "v:0", "codec_name"), "h264");
    // An empty codec name means there is no audio stream, which is expected for the silent screen
    // without microphones, even under a ramp.
    EXPECT_EQ(stream_entry(output, "a:0", "codec_name"), c.sound ? "aac" : "");
  }
}

TEST_F(MixRender, ADipDarkensTheWholePictureAtItsTop) {
  const fs::path output = out("folder") / "made" / "mix.mp4";  // a missing folder is made
  auto mixed = render_bubble_mix(media("screen.mp4"), media("camera.mp4"), {}, {circle(0, 3000)}, {}, with({DIP}),
                                 0, output);
  ASSERT_TRUE(mixed) << mixed.error();
  // Scales one frame to 4x4 gray, 16 raw bytes, and answers the brightest of them.
  const auto luma = [&](double at_s) {
    const auto frame = run_program("/usr/bin/ffmpeg", {"-hide_banner", "-v", "error", "-ss", std::to_string(at_s), "-i",
                                                       output.string(), "-frames:v", "1", "-vf", "scale=4:4,format=gray",
                                                       "-f", "rawvideo", "-"});
    EXPECT_EQ(frame.out.size(), 16u) << frame.err;
    int top = 0;
    for (const char c : frame.out) top = std::max(top, static_cast<int>(static_cast<unsigned char>(c)));
    return top;
  };
  // At 1.0 s, where the dip starts, every sampled pixel must be at most 20. At 1.8 s, past the
  // dip's 1400 ms end, the blue screen must show at least 35.
  EXPECT_LE(luma(1.0), 20) << "the dip's top is black";
  EXPECT_GE(luma(1.8), 35) << "the screen is back after it";
}

TEST_F(MixRender, RefusalsBeforeFfmpegRunsAndAStandInThatWritesNothing) {
  const fs::path log = out("ffmpeg.log");
  // The script logs its arguments and exits 0 without writing a file, so the log shows which calls
  // reach ffmpeg.
  write_script(out("ffmpeg"), "echo \"$@\" >> '" + log.string() + "'\nexit 0\n");
  ScopedEnv ffmpeg("FFMPEG_PATH", out("ffmpeg").string());
  const std::vector<project::BubbleSegment> one = {circle(0, 3000)};
  const auto spec = with({});
  struct Case {
    const char* what;
    fs::path screen, camera;
    std::vector<fs::path> mics;
    fs::path output;
    std::string error;
  };
  // All three must be refused before any ffmpeg run. The third names the camera's own path with a
  // doubled slash, and it must still be recognised as the camera.
  const std::vector<Case> cases = {
      {"a missing camera", media("screen.mp4"), media("nope.mp4"), {}, out("a.mp4"),
       "the screen and camera tracks are not on disk"},
      {"a missing microphone", media("screen.mp4"), media("camera.mp4"), {media("nope.m4a")}, out("a.mp4"),
       "the microphone track is not on disk"},
      {"the output names the camera", media("screen.mp4"), media("camera.mp4"), mics(1),
       fs::path(media_->path().string() + "//camera.mp4"), "the mix writes a new file. The recorded tracks stay."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_bubble_mix(c.screen, c.camera, c.mics, one, {}, spec, 3000, c.output),
              std::unexpected(c.error))
        << c.what;
  }
  // An empty log shows that none of the refusals ran the program.
  EXPECT_TRUE(log_lines(log).empty()) << "ffmpeg ran";

  // The run reports success but writes nothing, and that is refused.
  EXPECT_EQ(render_bubble_mix(media("screen.mp4"), media("camera.mp4"), mics(2), one, {}, spec, 3000, out("b.mp4")),
            std::unexpected(std::string("the mix did not write a new file")));
  const auto lines = log_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  // The inputs come in order: screen, camera, then the microphones.
  EXPECT_TRUE(lines[0].starts_with("-y -hide_banner -loglevel error -i " + media("screen.mp4").string() + " -i " +
                                   media("camera.mp4").string() + " -i " + media("mic-0.m4a").string()))
      << lines[0];
  // ffmpeg writes beside the output, under a private name that keeps the extension.
  const std::string written = lines[0].substr(lines[0].rfind(' ') + 1);
  // The private name is ".b.mp4.tmp." plus a suffix ending in ".mp4", in the output's folder.
  EXPECT_TRUE(written.starts_with((out("") / ".b.mp4.tmp.").string()) && written.ends_with(".mp4")) << written;
  EXPECT_TRUE(lines[0].ends_with("-map [vout] -map [aout] -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "
                                 "-movflags +faststart " + written))
      << lines[0];
  // Nothing is left behind under the private name.
  EXPECT_FALSE(fs::exists(written));

  // A failing run prints a progress line and then an error line; the answer is the error line
  // alone.
  write_script(out("ffmpeg"), "echo 'frame=1' >&2\necho 'Invalid data found' >&2\nexit 1\n");
  EXPECT_EQ(render_bubble_mix(media("screen.mp4"), media("camera.mp4"), {}, one, {}, spec, 3000, out("c.mp4")),
            std::unexpected(std::string("Invalid data found")));
}

}  // namespace
