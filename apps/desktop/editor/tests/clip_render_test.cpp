// The ffmpeg runs of the export: the filter form probe (the real ffmpeg 5.1, and stand-ins that accept or
// refuse the newer option), private filter files, the failure sentence, path identity and the side-file
// guards, the probes' parsing, and clips cut and joined for real from lavfi-made takes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/clip_render.hpp"
#include "editor/ffmpeg_run.hpp"
#include "editor/take_export.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "library/media.hpp"
#include "take_media.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = kestro::project;
using namespace kestrova::editor;
using namespace kestrova::testing;

// Each test gets a private temporary folder, and path() names files inside it.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = kestro::sys::TempDir::create({}, "kestro-render-");
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
  }
  fs::path path(const std::string& name) const { return dir_->path() / name; }
  std::optional<kestro::sys::TempDir> dir_;
};

// ---------------------------------------------------------------------------------------------------------
// The filter form.

using FilterForm = Scratch;

// The real ffmpeg accepts only the older script option. The probe's own file, named with the
// process id, must be gone once detection returns.
TEST_F(FilterForm, RealFfmpegReadsScriptsByTheOlderOption) {
  EXPECT_EQ(detect_filter_file_kind(), FilterFileKind::ScriptOption);
  EXPECT_FALSE(fs::exists(kestro::sys::temp_folder() / ("kestro-filter-probe-" + std::to_string(::getpid()) + ".txt")));
}

TEST_F(FilterForm, StandInsThatAcceptOrRefuseTheSlashOption) {
  const fs::path log = path("calls");
  // Accepts "-/vf" (and would accept the older option too): the newer form wins.
  write_script(path("slash"), "echo \"$8\" >> '" + log.string() + "'\ncase \"$8\" in -/vf|-filter_script:v) exit 0;; esac\nexit 1\n");
  // Refuses both.
  write_script(path("old"), "echo \"$8\" >> '" + log.string() + "'\nexit 1\n");
  {
    ScopedEnv ffmpeg("FFMPEG_PATH", path("slash").string());
    EXPECT_EQ(detect_filter_file_kind(), FilterFileKind::SlashOption);
  }
  // "-/vf" is tried first; once it is accepted, the older option is never run.
  EXPECT_EQ(log_lines(log), std::vector<std::string>{"-/vf"});
  fs::remove(log);
  {
    ScopedEnv ffmpeg("FFMPEG_PATH", path("old").string());
    EXPECT_EQ(detect_filter_file_kind(), FilterFileKind::Inline);
  }
  // When both forms are refused, the probe tries "-/vf" and then "-filter_script:v" before
  // settling on Inline.
  EXPECT_EQ(log_lines(log), (std::vector<std::string>{"-/vf", "-filter_script:v"}));
  fs::remove(log);
  {
    // A temporary folder that cannot be written: Inline without any ffmpeg run.
    ScopedEnv tmp("TMPDIR", path("missing-folder").string());
    ScopedEnv ffmpeg("FFMPEG_PATH", path("slash").string());
    EXPECT_EQ(detect_filter_file_kind(), FilterFileKind::Inline);
  }
  EXPECT_TRUE(log_lines(log).empty());
}

// Concurrent first callers of the process's filter form share one probe. Runs in a child process of its own
// (this test's binary, the disabled case below), whose cell is still empty.
TEST_F(FilterForm, ConcurrentFirstCallersShareOneProbe) {
  const fs::path log = path("calls");
  // The 0.3 s sleep keeps the first probe running while the other threads arrive, and the script
  // succeeds only for "-/vf".
  write_script(path("slow"), "echo \"$8\" >> '" + log.string() + "'\nsleep 0.3\n[ \"$8\" = -/vf ]\n");
  kestro::sys::ProcessSpec spec;
  // The child is this same test binary, reached through the Linux /proc link, so its cached filter
  // form starts empty.
  spec.program = fs::read_symlink("/proc/self/exe").string();
  spec.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=FilterFormChild.DISABLED_EightThreads"};
  spec.env_set = {{"FFMPEG_PATH", path("slow").string()}};
  auto ran = kestro::sys::run(spec, std::chrono::seconds(60));
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->status.success()) << ran->out << ran->err;
  // Eight callers but one logged line show that the probe ran once and its answer was shared.
  EXPECT_EQ(log_lines(log), std::vector<std::string>{"-/vf"}) << "one probe run";
}

// kinds starts as Inline, so a thread that got no answer, or a wrong one, fails the check against
// SlashOption.
TEST(FilterFormChild, DISABLED_EightThreads) {
  std::vector<std::thread> threads;
  std::vector<FilterFileKind> kinds(8, FilterFileKind::Inline);
  for (std::size_t i = 0; i < kinds.size(); ++i) threads.emplace_back([&, i] { kinds[i] = filter_file_kind(); });
  for (auto& t : threads) t.join();
  for (const auto kind : kinds) EXPECT_EQ(kind, FilterFileKind::SlashOption);
}

TEST_F(Scratch, FilterFilesArePrivateNumberedAndNeverFollowALink) {
  ScopedEnv tmp("TMPDIR", dir_->path().string());
  auto first = FilterScript::create("null");
  auto second = FilterScript::create("scale=2:2");
  ASSERT_TRUE(first && second);
  const std::string prefix = "kestro-filter-" + std::to_string(::getpid()) + "-";
  // std::stoull reads the leading digits and stops at ".txt", giving each file's sequence number.
  const auto number = [&](const FilterScript& s) {
    const std::string name = s.path().filename().string();
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    return std::stoull(name.substr(prefix.size()));
  };
  // The two files are numbered one after the other within this process's prefix.
  EXPECT_EQ(number(*second), number(*first) + 1);
  EXPECT_EQ(read_bytes(second->path()), "scale=2:2") << "the graph exactly, no newline";
  struct stat st{};
  ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
  // Only the owner may read or write the file: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted under the next name is passed over, and what it points to stays as it was.
  const std::uint64_t next = filter_script_id::NEXT.load();
  std::ofstream(path("victim")) << "keep";
  fs::create_symlink(path("victim"), dir_->path() / (prefix + std::to_string(next) + ".txt"));
  auto third = FilterScript::create("graph");
  ASSERT_TRUE(third);
  // The taken name is skipped and the file gets next + 1, while the link's target keeps its "keep"
  // content.
  EXPECT_EQ(third->path().filename().string(), prefix + std::to_string(next + 1) + ".txt");
  EXPECT_EQ(read_bytes(path("victim")), "keep");

  const fs::path gone = first->path();
  { auto dropped = std::move(*first); }
  EXPECT_FALSE(fs::exists(gone));

  ScopedEnv nowhere("TMPDIR", path("no-such-folder").string());
  auto failed = FilterScript::create("null");
  ASSERT_FALSE(failed);
  // The error joins a fixed sentence, the system's message and the errno value, here 2 for a
  // missing folder.
  EXPECT_EQ(failed.error(), "could not write the filter graph: No such file or directory (os error 2)");
}

// The cause line of kestro::sys::ffmpeg_cause, else the editor's own sentence.
TEST(FfmpegLine, TheCauseLineElseFfmpegFailed) {
  struct Case {
    std::string err;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"first\nsecond\n\n   \n", "second"},
      {"", "ffmpeg failed"},
      {"\n \n\t\n", "ffmpeg failed"},
      {"a\r\nlast one\r\n", "last one"},
      {"x\n  spaced  ", "  spaced  "},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(ffmpeg_line(c.err), c.line) << c.err;
}

TEST_F(Scratch, PathIdentityAndTheSideFileGuards) {
  std::ofstream(path("take.mp4")) << "x";
  fs::create_symlink(path("take.mp4"), path("link.mp4"));
  // With nothing on disk, the paths are compared after normalising, so "a//b.mp4" matches
  // "a/b.mp4".
  EXPECT_TRUE(same_path(dir_->path() / "a" / "b.mp4", fs::path(dir_->path().string() + "/a//b.mp4")))
      << "a doubled separator, nothing on disk";
  // A link and its target count as the same path.
  EXPECT_TRUE(same_path(path("take.mp4"), path("link.mp4")));
  EXPECT_FALSE(same_path(path("take.mp4"), path("other.mp4")));

  // take.mov and take.mp4 would both use take.motion.json, so the export is refused; a link to the
  // take itself is allowed.
  EXPECT_EQ(reject_shared_sidecar(path("take.mp4"), path("take.mov")),
            std::unexpected(std::string("this export would share the source motion file. Choose a different name.")));
  EXPECT_TRUE(reject_shared_sidecar(path("take.mp4"), path("link.mp4")));

  // Sealing onto the source's own path writes no motion file, while a different output gets its
  // own empty specification.
  ASSERT_TRUE(seal_rendered_output(path("take.mp4"), path("take.mp4")));
  EXPECT_FALSE(fs::exists(path("take.motion.json")));
  ASSERT_TRUE(seal_rendered_output(path("take.mp4"), path("take-export.mp4")));
  EXPECT_EQ(project::load_motion(path("take-export.motion.json")), project::empty_spec());
}

TEST(Probes, RateAndSizeAnswers) {
  struct Rate {
    std::string printed;
    double rate;
  };
  // Fractions are divided and bare numbers read, spaces included. Empty, unreadable, 0/0, 240/1
  // and 1/2 all fall back to 30, so 240 and 0.5 fps are rejected while 25 and 60 are kept.
  for (const Rate& c : std::vector<Rate>{{"30000/1001\n", 30000.0 / 1001.0},
                                         {"0/0\n", 30},
                                         {"240/1\n", 30},
                                         {"", 30},
                                         {" 25 / 1 ", 25},
                                         {"60", 60},
                                         {"1/2", 30},
                                         {"abc", 30}}) {
    EXPECT_DOUBLE_EQ(parse_rate(c.printed), c.rate) << c.printed;
  }
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Dim {
    std::string printed;
    Size size;
  };
  // Odd sides are rounded down to even, so 1921x1081 becomes 1920x1080 and a side of 1 fails. A
  // leading "+" and a space after "x" are accepted, and text after the second number is ignored,
  // so "2x3x9" gives 2x2.
  for (const Dim& c : std::vector<Dim>{{"1921x1081\n", std::pair{1920u, 1080u}},
                                       {"1x1080", std::nullopt},
                                       {"+640x 480", std::pair{640u, 480u}},
                                       {"640", std::nullopt},
                                       {"N/A", std::nullopt},
                                       {"2x3x9", std::pair{2u, 2u}}}) {
    EXPECT_EQ(parse_size(c.printed), c.size) << c.printed;
  }
  // Each apostrophe in a join-list path is written as '\'' inside single quotes.
  EXPECT_EQ(concat_line("/tmp/it's/part-0.mp4"), "file '/tmp/it'\\''s/part-0.mp4'\n");
}

// ---------------------------------------------------------------------------------------------------------
// Cutting and joining for real.

class Render : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    // The temporary folder of the export holds an apostrophe, which the join list must quote.
    tmp_ = path("it's tmp");
    fs::create_directories(tmp_);
    tmpdir_.emplace("TMPDIR", tmp_.string());
    take_ = path("talk.mp4");
    // The take is 10 s long, 160x120 at 15 fps with an audio track, as RefusalsBeforeAnyRun
    // confirms through the probes.
    make_take(take_, TakeSpec(10.0, true, "160x120", 15));
  }
  // A "kestro-concat-" entry left in the temporary folder would mean the join's working folder was
  // not removed.
  bool join_folder_left() const {
    for (const auto& entry : fs::directory_iterator(tmp_))
      if (entry.path().filename().string().starts_with("kestro-concat-")) return true;
    return false;
  }
  fs::path tmp_;
  fs::path take_;
  std::optional<ScopedEnv> tmpdir_;
};

TEST_F(Render, ThreeClipsJoinIntoOneFileWithItsOwnEmptyMotion) {
  // Clips need not be in time order. Their lengths of 2000, 1000 and 1500 ms add up to the 4500 ms
  // checked below.
  const std::vector<project::TimelineClip> clips = {{"a", 500, 2500}, {"b", 4000, 5000}, {"c", 0, 1500}};
  const fs::path out = path("talk-export.mp4");
  ASSERT_EQ(render_clips(take_, clips, {}, out), (std::expected<void, std::string>{}));
  EXPECT_NEAR(static_cast<double>(probed_ms(out)), 4500.0, 200.0);
  EXPECT_EQ(stream_entry(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(stream_entry(out, "a:0", "codec_name"), "aac");
  EXPECT_EQ(project::load_motion(project::take_motion_path(out)), project::empty_spec());
  EXPECT_FALSE(join_folder_left());
  // The folder must be completely empty, so cut parts and filter files are cleaned up as well as
  // the join folder.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(Render, AFailingSecondCutEndsTheExportWithItsLineAndLeavesNoJoinFolder) {
  const fs::path log = path("cuts");
  write_script(path("ffmpeg"), "echo x >> '" + log.string() +
                                   "'\ncase \"$*\" in *part-1.mp4*) echo 'first words' >&2; "
                                   "echo 'Invalid data found when processing input' >&2; exit 1;; esac\n"
                                   "exec /usr/bin/ffmpeg \"$@\"\n");
  ScopedEnv ffmpeg("FFMPEG_PATH", path("ffmpeg").string());
  const std::vector<project::TimelineClip> clips = {{"a", 0, 1000}, {"b", 2000, 3000}, {"c", 4000, 5000}};
  EXPECT_EQ(render_clips(take_, clips, {}, path("out.mp4")),
            std::unexpected(std::string("Invalid data found when processing input")));
  // Two logged runs show that the export stopped at the failing cut.
  EXPECT_EQ(log_lines(log).size(), 2u) << "the third clip is not cut";
  EXPECT_FALSE(join_folder_left());
  // A failed export leaves no motion file for its output.
  EXPECT_FALSE(fs::exists(project::take_motion_path(path("out.mp4"))));
}

TEST_F(Render, AClipWithAClickZoomRendersAtTheTakesSizeAndLength) {
  std::vector<project::ClickEvent> events(1);
  events[0].id = "click-1";
  events[0].time_ms = 1500;
  events[0].x = 100;
  events[0].y = 80;
  events[0].kind = "single";
  // The zoom at 1500 ms lies inside the clip from 1000 to 3000 ms, so the cut runs through a
  // filter graph and the result must keep the take's size.
  events[0].zoom = project::ZoomEdit{1.0f, 1000, "ease-in-out"};
  const fs::path out = path("zoomed.mp4");
  ASSERT_EQ(render_clips(take_, {{"a", 1000, 3000}}, events, out), (std::expected<void, std::string>{}));
  EXPECT_EQ(stream_entry(out, "v:0", "width,height"), "160,120");
  EXPECT_NEAR(static_cast<double>(probed_ms(out)), 2000.0, 150.0);
  // An empty folder shows that the filter script was removed after the run.
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the filter script is gone";
}

TEST_F(Render, RefusalsBeforeAnyRun) {
  // An empty clip list is refused before any run starts.
  EXPECT_EQ(render_clips(take_, {}, {}, path("x.mp4")),
            std::unexpected(std::string("the edit needs at least one clip")));
  // talk.mkv would share talk.motion.json with talk.mp4, so it is refused and never written.
  EXPECT_EQ(render_clips(take_, {{"a", 0, 1000}}, {}, path("talk.mkv")),
            std::unexpected(std::string("this export would share the source motion file. Choose a different name.")));
  EXPECT_FALSE(fs::exists(path("talk.mkv")));
  EXPECT_EQ(input_has_audio(take_), true);
  EXPECT_EQ(probe_size(take_), (std::pair<std::uint32_t, std::uint32_t>{160, 120}));
  EXPECT_DOUBLE_EQ(probe_rate(take_), 15.0);
  const auto missing = probe_size(path("missing.mp4"));
  ASSERT_FALSE(missing);
  // A probe of a missing file passes on ffmpeg's own reason.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

// The clip as the front end sends it, through the record reader the dispatcher uses.
TEST(ClipArgForms, ReadAndRefused) {
  using kestrova::editor::ClipArg;
  // The accepted forms are camelCase keys, snake_case keys, a three-item array, and keys in any
  // order with unknown fields ignored. Every form must read to this value.
  const ClipArg want{"c1", 100, 900};
  for (const char* text : {R"({"id":"c1","startMs":100,"endMs":900})", R"({"id":"c1","start_ms":100,"end_ms":900})",
                           R"(["c1",100,900])", R"({"endMs":900,"extra":true,"id":"c1","start_ms":100})"}) {
    EXPECT_EQ(kestro::json::from_str<ClipArg>(text), want) << text;
  }
  // The refused forms are the same field given under both names, a missing id, a fractional,
  // negative or quoted number, and an array with other than three items.
  for (const char* text : {R"({"id":"c1","startMs":100,"start_ms":100,"endMs":900})", R"({"startMs":1,"endMs":2})",
                           R"({"id":"c1","startMs":1.5,"endMs":900})", R"({"id":"c1","startMs":-1,"endMs":900})",
                           R"(["c1",100])", R"(["c1",1,2,3])", R"({"id":"c1","startMs":"1","endMs":2})"}) {
    EXPECT_FALSE(kestro::json::from_str<ClipArg>(text)) << text;
  }
  // A field given under both names is reported as a duplicate of its snake_case name, with its
  // line and column.
  EXPECT_EQ(kestro::json::from_str<ClipArg>(R"({"id":"c1","startMs":1,"start_ms":1,"endMs":2})").error().to_string(),
            "duplicate field `start_ms` at line 1 column 33");
}

}  // namespace
