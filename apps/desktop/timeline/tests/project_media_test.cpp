// The studio's commands on the open project's media, through the dispatcher: the screen's frame size, poster
// stills of bubble segments and the camera mix, on lavfi tracks made by the real ffmpeg (a 640 × 360 screen,
// red for 2 s then blue; a camera; a microphone), and stand-in ffmpeg programs for what the real one never
// does.

#include "timeline/project_media.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/ffmpeg_run.hpp"
#include "kestro/json/json.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/project/motion/motion.hpp"
#include "studio/tests/studio_support.hpp"
#include "take_media.hpp"
#include "timeline/project_tracks.hpp"
#include "timeline/tests/timeline_support.hpp"

namespace kestrova::timeline {
namespace {

using kestro::project::BubbleSegment;
using kestro::project::Timeline;
using kestrova::testing::log_lines;
using kestrova::testing::run_program;
using kestrova::testing::ScopedEnv;
using kestrova::testing::stream_entry;
using kestrova::testing::write_script;
using studio::studio_testing::read_text;
using testing::call;
using testing::error_answer;
using testing::ok_answer;
namespace fs = std::filesystem;

// Passed to the calls that run the real ffmpeg, a poster grab or the mix encode, so they get two
// minutes instead of the wait `call` uses by default.
const std::chrono::milliseconds FFMPEG_WAIT = std::chrono::minutes(2);

class ProjectMedia : public studio::studio_testing::StudioTest {
 protected:
  // The three tracks are made once per suite and shared by every test. The screen is red from 0 s
  // to 2 s and blue from 2 s to 4 s at 10 frames a second, so a grab at 0 ms is red and a grab at
  // 2500 ms is blue.
  static void SetUpTestSuite() {
    editor::filter_file_kind();  // probed with the real ffmpeg before any stand-in is on the path
    // If the folder cannot be made, the assert returns before `media_` is set, and every later
    // `media()` would read an empty optional.
    auto made = kestro::sys::TempDir::create({}, "kestro-project-media-");
    ASSERT_TRUE(made);
    media_.emplace(std::move(*made));
    make({"-f", "lavfi", "-i",
          "color=c=red:s=640x360:r=10:d=2[a];color=c=blue:s=640x360:r=10:d=2[b];[a][b]concat=n=2:v=1:a=0",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", media("screen.mp4").string()});
    make({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=4", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p", media("camera.mp4").string()});
    make({"-f", "lavfi", "-i", "sine=f=440:d=4", "-c:a", "aac", media("mic.m4a").string()});
  }
  static void TearDownTestSuite() { media_.reset(); }
  // `-y` lets a rerun overwrite. `-nostdin` keeps ffmpeg from reading the terminal. `-v error`
  // leaves only errors in `out.err`, which the assert prints.
  static void make(std::vector<std::string> args) {
    args.insert(args.begin(), {"-hide_banner", "-nostdin", "-v", "error", "-y"});
    const auto out = run_program("/usr/bin/ffmpeg", args);
    ASSERT_TRUE(out.status.success()) << out.err;
  }
  // Only valid between SetUpTestSuite and TearDownTestSuite, because it dereferences `media_`.
  static fs::path media(const std::string& name) { return media_->path() / name; }

  // The same folder that `open` saves into, and where the poster and mix commands write their
  // files.
  fs::path folder() const { return home() / "projects" / "session-1"; }

  // The track kinds display, camera and microphone make a separated take. The segments meet at
  // 2500 ms, so bubble-1 starts in the red half and bubble-2 in the blue half.
  Timeline timeline() const {
    Timeline t;
    t.tracks = {{"display-1", "Screen", "display", media("screen.mp4").string()},
                {"camera-0", "Camera", "camera", media("camera.mp4").string()},
                {"mic-0", "Microphone", "microphone", media("mic.m4a").string()}};
    t.duration_ms = 4000;
    BubbleSegment first;
    first.id = "bubble-1";
    first.start_ms = 0;
    first.end_ms = 2500;
    first.shape = "circle";
    BubbleSegment second = first;
    second.id = "bubble-2";
    second.start_ms = 2500;
    second.end_ms = 4000;
    t.bubbles = {first, second};
    return t;
  }
  // Saves first, then points the session at the folder, so the next command reads the timeline
  // just written.
  void open(const Timeline& t) {
    ASSERT_TRUE(kestro::project::save_timeline(folder(), t));
    *session_->iso.open_project.lock_ignoring_poison() = folder();
  }
  static inline std::optional<kestro::sys::TempDir> media_;
};

// The frame comes from the display track's file, 640 × 360. A timeline with only a "video" track
// has no separate screen, so it is refused.
TEST_F(ProjectMedia, TheFrameIsTheScreenTracksSize) {
  EXPECT_EQ(call("studio_screen_frame"), error_answer("no project is open"));
  open(timeline());
  EXPECT_EQ(call("studio_screen_frame"), ok_answer(R"({"height":360,"width":640})"));
  Timeline quick = timeline();
  quick.tracks = {{"quick", "Quick", "video", media("screen.mp4").string()}};
  open(quick);
  EXPECT_EQ(call("studio_screen_frame"), error_answer(std::string(timeline_testing::kNotSeparated)));
}

// The poster is named after the segment's id and its start in milliseconds, and the answer is a
// JSON string of the file's bytes in base64.
TEST_F(ProjectMedia, APosterIsTheScreenAtTheSegmentsStartAsBase64) {
  open(timeline());
  const Answer got = call("studio_span_poster", R"({"id":"bubble-2"})", FFMPEG_WAIT);
  ASSERT_TRUE(got.ok) << got.body;
  const fs::path poster = folder() / "posters" / "bubble-2-2500.jpg";
  ASSERT_TRUE(fs::is_regular_file(poster));
  const std::string bytes = read_text(poster);
  EXPECT_EQ(got.body, "\"" + kestro::net::base64_encode(bytes) + "\"");
  // FF D8 FF is the JPEG start-of-image marker followed by the next marker's first byte.
  EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << "a JPEG";
  // Its pixels are the blue half of the screen.
  const auto rgb = run_program("/usr/bin/ffmpeg", {"-hide_banner", "-v", "error", "-i", poster.string(),
                                                   "-vf", "scale=1:1,format=rgb24", "-f", "rawvideo", "-"});
  ASSERT_EQ(rgb.out.size(), 3u) << rgb.err;
  EXPECT_LT(static_cast<unsigned char>(rgb.out[0]), 40);
  EXPECT_GT(static_cast<unsigned char>(rgb.out[2]), 200);

  // The first segment is taken at 0, in red.
  ASSERT_TRUE(call("studio_span_poster", R"({"id":"bubble-1"})", FFMPEG_WAIT).ok);
  EXPECT_TRUE(fs::is_regular_file(folder() / "posters" / "bubble-1-0.jpg"));

  // An unknown id is refused without running ffmpeg, so no long wait is given.
  EXPECT_EQ(call("studio_span_poster", R"({"id":"bubble-9"})"),
            error_answer("unknown bubble segment bubble-9"));
  // The unknown segment is named before the tracks are looked at.
  Timeline quick = timeline();
  quick.tracks = {{"quick", "Quick", "video", media("screen.mp4").string()}};
  open(quick);
  EXPECT_EQ(call("studio_span_poster", R"({"id":"nope"})"), error_answer("unknown bubble segment nope"));
  EXPECT_EQ(call("studio_span_poster", R"({"id":"bubble-1"})"),
            error_answer(std::string(timeline_testing::kNotSeparated)));
}

TEST_F(ProjectMedia, TheGrabsArgumentsAndItsFailures) {
  Timeline t = timeline();
  // An underscore, a dot and a space, each of which becomes "-" in the poster's file name,
  // "cam-2-a-b".
  t.bubbles[0].id = "cam_2.a b";
  open(t);
  const fs::path dir = home() / "bin";
  fs::create_directories(dir);
  const fs::path log = dir / "ffmpeg.log";
  write_script(dir / "ffmpeg", "for a in \"$@\"; do echo \"$a\" >> '" + log.string() + "'; done\nexit 0\n");
  ScopedEnv ffmpeg("FFMPEG_PATH", (dir / "ffmpeg").string());

  EXPECT_EQ(call("studio_span_poster", R"({"id":"cam_2.a b"})"), error_answer("ffmpeg failed"));
  // ffmpeg writes beside the poster, under a private name that keeps the extension.
  std::vector<std::string> args = log_lines(log);
  // Twelve fixed arguments plus the output path: 13 lines.
  ASSERT_EQ(args.size(), 13u);
  const std::string written = args.back();
  args.pop_back();
  EXPECT_EQ(args, (std::vector<std::string>{"-y", "-hide_banner", "-loglevel", "error", "-ss", "0.000", "-i",
                                            media("screen.mp4").string(), "-frames:v", "1", "-q:v", "3"}));
  // The private name is the poster's name with a leading "." and ".tmp." appended, followed by a
  // suffix that ends in ".jpg".
  const std::string poster_prefix = (folder() / "posters" / ".cam-2-a-b-0.jpg.tmp.").string();
  EXPECT_TRUE(written.starts_with(poster_prefix) && written.ends_with(".jpg")) << written;
  fs::remove(log);
  EXPECT_EQ(call("studio_span_poster", R"({"id":"bubble-2"})"), error_answer("ffmpeg failed"));
  EXPECT_EQ(log_lines(log).at(5), "2.500");

  // The answer is the stderr line "  Could not seek  " with its spaces kept, not the progress line
  // and not the blank last line.
  write_script(dir / "ffmpeg", "echo 'frame=1' >&2\necho '  Could not seek  ' >&2\necho >&2\nexit 1\n");
  EXPECT_EQ(call("studio_span_poster", R"({"id":"bubble-2"})"), error_answer("  Could not seek  "));

  // What a stand-in that fails wrote is not kept, nor put in the poster's place.
  write_script(dir / "ffmpeg", "for last; do :; done\nprintf 'x' > \"$last\"\nexit 3\n");
  EXPECT_EQ(call("studio_span_poster", R"({"id":"bubble-2"})"), error_answer("ffmpeg failed"));
  EXPECT_TRUE(fs::is_empty(folder() / "posters"));
}

// Each code point becomes exactly one character. Letters, digits and "-" stay; anything else,
// multi-byte characters included, becomes "-". For example "A😀Z" is "A-Z", "../x" is "---x", and
// the empty id stays empty.
TEST_F(ProjectMedia, FileSafeIdsKeepOneCharacterForEachCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bubble-1", "bubble-1"},       {"cam_2.a b", "cam-2-a-b"},
      {"\xC3\xA9\xE6\x97\xA5", "--"}, {"", ""},
      {"A\xF0\x9F\x98\x80Z", "A-Z"},  {"../x", "---x"}};
  for (const auto& [id, safe] : cases) EXPECT_EQ(file_safe_id(id), safe) << id;
}

TEST_F(ProjectMedia, TheMixIsAPlayableFileBesideItsEmptyPlan) {
  Timeline t = timeline();
  t.bubbles.clear();
  open(t);
  EXPECT_EQ(call("studio_export_mix"), error_answer("there is no bubble segment on this timeline"));
  EXPECT_FALSE(fs::exists(folder() / "bubble-mix.mp4"));

  open(timeline());
  const Answer got = call("studio_export_mix", "", FFMPEG_WAIT);
  const fs::path output = folder() / "bubble-mix.mp4";
  ASSERT_EQ(got, ok_answer(kestro::json::to_string(output.string())));
  EXPECT_EQ(stream_entry(output, "v:0", "codec_name"), "h264");
  EXPECT_EQ(stream_entry(output, "v:0", "width"), "640");
  EXPECT_EQ(stream_entry(output, "a:0", "codec_name"), "aac");
  auto plan = kestro::project::load_motion(folder() / "bubble-mix.motion.json");
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, kestro::project::empty_spec());
  EXPECT_FALSE(fs::exists(folder() / "motion.json"));

  Timeline gone = timeline();
  // Points the microphone at a file that was never made, so the mix is refused before any encode.
  gone.tracks[2].path = media("gone.m4a").string();
  open(gone);
  EXPECT_EQ(call("studio_export_mix", "", FFMPEG_WAIT), error_answer("the microphone track is not on disk"));
}

}  // namespace
}  // namespace kestrova::timeline
