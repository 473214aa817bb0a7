/*
 * Tests how ffmpeg_bin picks the program and how ffmpeg_cause picks the line that says why an
 * ffmpeg run failed. A trimmed FFMPEG_PATH that names an existing regular file with a UTF-8 name
 * comes first. Next comes a file named ffmpeg beside the running executable, then the fixed
 * folders, then the bare name. ffmpeg_cause is checked on output from real failing runs and on
 * made-up outputs built from banners, progress lines and error lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/sys/env.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::sys {
namespace {

namespace fs = std::filesystem;

TEST(FfmpegBin, EnvironmentVariable) {
  auto tmp = TempDir::create();
  ASSERT_TRUE(tmp.has_value());
  // The inner space must survive trimming, which strips blanks only at the two ends of the value.
  const fs::path file = tmp->path() / "my ffmpeg";
  std::ofstream(file) << "";
  // The file exists, so only its name's encoding can make ffmpeg_bin refuse it.
  const fs::path not_utf8 = tmp->path() / "ffmpeg\xff";
  std::ofstream(not_utf8) << "";

  // Without a usable FFMPEG_PATH the fixed folders or the bare name decide.
  const std::string fallback = fs::is_regular_file("/opt/homebrew/bin/ffmpeg") ? "/opt/homebrew/bin/ffmpeg"
                               : fs::is_regular_file("/usr/local/bin/ffmpeg")  ? "/usr/local/bin/ffmpeg"
                               : fs::is_regular_file("/usr/bin/ffmpeg")        ? "/usr/bin/ffmpeg"
                                                                               : "ffmpeg";
  // Each case sets FFMPEG_PATH to value and expects program; every case but the first must fall
  // through to the same fallback.
  const struct {
    const char* name;
    std::string value;
    std::string program;
  } cases[] = {
      {"a file, trimmed", "  " + file.string() + " \n", file.string()},
      {"a folder is ignored", tmp->path().string(), fallback},
      {"blanks are ignored", "   ", fallback},
      {"a missing file is ignored", (tmp->path() / "nope").string(), fallback},
      {"a name that is not UTF-8 is ignored", not_utf8.string(), fallback},
  };
  // ScopedEnv puts FFMPEG_PATH back when the test ends, so the loop's values do not reach later
  // tests.
  ScopedEnv env;
  for (const auto& c : cases) {
    env.set("FFMPEG_PATH", c.value);
    EXPECT_EQ(ffmpeg_bin(), c.program) << c.name;
  }
  env.unset("FFMPEG_PATH");
  // With the variable unset, the result is the same fallback as for each unusable value.
  EXPECT_EQ(ffmpeg_bin(), fallback);
}

TEST(FfmpegBin, BesideTheProgram) {
  // A copy of a small program that prints ffmpeg_bin(), with a file "ffmpeg" next to it.
  auto tmp = TempDir::create();
  ASSERT_TRUE(tmp.has_value());
  // The search looks beside the running executable, so the helper runs from a copy in the
  // temporary folder where the test can place a file named ffmpeg.
  const fs::path helper = tmp->path() / "probe";
  fs::copy_file(KESTRO_SYS_FFMPEG_PROBE_HELPER, helper);
  // owner_all gives the owner read, write and execute on the copy, so run can start it.
  fs::permissions(helper, fs::perms::owner_all);

  ProcessSpec spec;
  spec.program = helper.string();
  // With FFMPEG_PATH removed from the child's environment, only the files around the helper decide
  // what it prints.
  spec.env_unset = {"FFMPEG_PATH"};
  auto before = run(spec, std::chrono::seconds(10));
  ASSERT_TRUE(before.has_value());
  EXPECT_NE(before->out, (tmp->path() / "ffmpeg").string());

  // An empty file is enough, since the choice depends on a regular file being there, not on its
  // content.
  std::ofstream(tmp->path() / "ffmpeg") << "";
  auto after = run(spec, std::chrono::seconds(10));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->out, (tmp->path() / "ffmpeg").string());

  // FFMPEG_PATH still comes first.
  const fs::path chosen = tmp->path() / "chosen";
  std::ofstream(chosen) << "";
  // The file beside the helper still exists, so printing chosen shows that the variable outranks
  // it.
  spec.env_unset.clear();
  spec.env_set = {{"FFMPEG_PATH", chosen.string()}};
  auto first = run(spec, std::chrono::seconds(10));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->out, chosen.string());
}


// Real ffmpeg runs that fail, each for a cause of its own, with its whole error output (banner, stream
// descriptions, progress lines) as the program collects it.
TEST(FfmpegCause, TheLineThatSaysWhatWentWrongOfRealRuns) {
  auto tmp = TempDir::create();
  ASSERT_TRUE(tmp.has_value());
  // A lavfi test source makes one second of 64x48 video at 10 frames a second, so no input file is
  // needed.
  const std::string input = "testsrc=d=1:s=64x48:r=10";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"a refused connection",
       {"-f", "lavfi", "-i", input, "-c:v", "libx264", "-f", "flv", "rtmp://127.0.0.1:1/live/k"},
       "rtmp://127.0.0.1:1/live/k: Connection refused"},
      {"a missing input", {"-i", (tmp->path() / "none.mp4").string(), (tmp->path() / "o.mp4").string()},
       (tmp->path() / "none.mp4").string() + ": No such file or directory"},
      {"an unknown encoder", {"-f", "lavfi", "-i", input, "-c:v", "nosuchcodec", (tmp->path() / "o.mp4").string()},
       "Unknown encoder 'nosuchcodec'"},
      {"an unknown filter, then the closing lines",
       {"-f", "lavfi", "-i", input, "-filter_complex", "[0:v]nosuchfilter[v]", "-map", "[v]",
        (tmp->path() / "o.mp4").string()},
       "Error initializing complex filters."},
  };
  // SCOPED_TRACE names the case in any failure, and each failure also prints ffmpeg's whole error
  // output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec spec;
    spec.program = ffmpeg_bin().native();
    // -y comes first so ffmpeg overwrites an existing output instead of asking, and only each
    // case's own cause makes the run fail.
    spec.args = {"-y"};
    spec.args.insert(spec.args.end(), c.args.begin(), c.args.end());
    auto ran = run(spec, std::chrono::seconds(60));
    ASSERT_TRUE(ran.has_value());
    // A run that succeeds has no cause to pick, so the case stops here.
    ASSERT_FALSE(ran->status.success()) << ran->err;
    EXPECT_EQ(ffmpeg_cause(ran->err), c.cause) << ran->err;
  }
}

TEST(FfmpegCause, NeverABannerAProgressLineOrALineCutShort) {
  const std::string banner =
      "ffmpeg version 5.1 Copyright (c) 2000-2022 the FFmpeg developers\n"
      "  built with gcc 12 (Debian 12.2.0-14)\n"
      "  configuration: --prefix=/usr --enable-gpl\n"
      "  libavutil      57. 28.100 / 57. 28.100\n";
  // A progress line ends in a carriage return rather than a line feed, so the cases also check
  // that a lone carriage return ends a line.
  const std::string progress = "frame=   57 fps= 14 q=28.0 size=       0kB time=00:00:02.55 bitrate=   0.2kbits/s\r";
  struct Case {
    const char* what;
    std::string output;
    std::string cause;
  };
  // The cases set out the rules: banner lines, progress lines and indented input, metadata and
  // mapping lines never count. A line with a system error and its context beats later lines cut
  // short, such as one ending in " -- ", and beats closing lines such as "Conversion failed!". Of
  // two such lines, the last one wins. Text without a line end still counts. Invalid bytes are
  // replaced while the line's own blanks are kept. Output with nothing usable gives the empty
  // string.
  const std::vector<Case> cases{
      {"the banner alone", banner, ""},
      {"progress after the cause", banner + "Input #0, lavfi, from 'x':\n  Stream #0:0: Video\n"
                                            "[Parsed_subtitles_0 @ 0x5] Unable to open /t/a.srt\n" + progress + progress,
       "[Parsed_subtitles_0 @ 0x5] Unable to open /t/a.srt"},
      {"a full disk, the system error before a line cut short",
       banner + "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
                "Error initializing output stream 0:0 -- \n[aac @ 0x5] Qavg: 100.342\nConversion failed!\n",
       "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device"},
      {"the last system error with its context wins", progress + "Error writing trailer of o.mp4: No space left on device\n" +
           progress + "video:24kB audio:34kB subtitle:0kB\nError closing file o.mp4: No space left on device\n"
           "[aac @ 0x5] Qavg: 109.398\n",
       "Error closing file o.mp4: No space left on device"},
      {"a lone system error when nothing else is said", "Broken pipe", "Broken pipe"},
      {"invalid bytes replaced, the line's own blanks kept", "  \nbad \xff line \r\n", "bad \xEF\xBF\xBD line "},
      {"an indented line of its own, at -loglevel error", "frame=1\n  Could not seek  \n\n",
       "  Could not seek  "},
      {"the indented lines of the banner, the inputs and the stream mapping are passed over",
       banner + "Input #0, mov,mp4, from 'a.mp4':\n  Metadata:\n    major_brand     : isom\n"
                "  Duration: 00:00:01.00\n  Stream #0:0: Video: h264\n[mp4 @ 0x5] moov atom not found\n"
                "Stream mapping:\n  Stream #0:0 -> #0:0 (h264 -> mjpeg)\n",
       "[mp4 @ 0x5] moov atom not found"},
      {"nothing at all", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ffmpeg_cause(c.output), c.cause);
  }
}

}  // namespace
}  // namespace kestro::sys
