// A take's length and sound: the box walks on hand-built bytes, then real takes made by ffmpeg, and the
// ffprobe/ffmpeg fallbacks with stand-in programs that log their calls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestro/sys/temp.hpp"
#include "library/media.hpp"
#include "take_media.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrova::library;
using namespace kestrova::testing;

using Bytes = std::string;

// Writes the low 32 bits of v as four big-endian bytes. The char casts drop any higher bits, which
// is why be64 shifts the high half down itself.
Bytes be32(std::uint64_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
Bytes be64(std::uint64_t v) {
  return be32(v >> 32) + be32(v & 0xFFFFFFFFu);
}
// A box is a 4-byte size that counts the 8-byte header too, then a 4-character type and the body,
// so box("free", "") is 8 bytes.
Bytes box(const std::string& type, const Bytes& body) {
  return be32(8 + body.size()) + type + body;
}
// Version 0 movie header body: the version byte, 3 flag bytes, two 32-bit times, the timescale and
// the duration, 20 bytes in all.
Bytes mvhd0(std::uint32_t timescale, std::uint32_t duration) {
  return Bytes(1, '\0') + Bytes(3, '\0') + be32(0) + be32(0) + be32(timescale) + be32(duration);
}
// Version 1 widens the two times and the duration to 64 bits, giving 32 bytes.
Bytes mvhd1(std::uint32_t timescale, std::uint64_t duration) {
  return Bytes(1, '\1') + Bytes(3, '\0') + be64(0) + be64(0) + be32(timescale) + be64(duration);
}
// Handler box body: version and flags, a zero field, the 4-character handler type, then 12 zero
// bytes, so the whole box is 32 bytes.
Bytes hdlr(const std::string& handler) {
  return box("hdlr", Bytes(4, '\0') + be32(0) + handler + Bytes(12, '\0'));
}

class MediaFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT returns from SetUp and gtest then skips the test body, so dir_ is always set
    // wherever the tests use it.
    auto made = kestro::sys::TempDir::create({}, "kestro-media-facts-");
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
  }
  // Writing to an existing name truncates the old file, which lets walk_duration and walk_audio
  // both reuse walk.bin.
  fs::path file(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_->path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::optional<std::uint64_t> walk_duration(const Bytes& bytes) {
    const fs::path path = file("walk.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    // Reads from offset 0 over the whole length, so the walk sees exactly the bytes given and
    // nothing more.
    auto found = scan_mp4_duration_reader(fd, 0, bytes.size());
    ::close(fd);
    return found;
  }
  bool walk_audio(const Bytes& bytes) {
    const fs::path path = file("walk.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool found = mp4_has_audio_reader(fd, 0, bytes.size());
    ::close(fd);
    return found;
  }
  // Stand-in ffprobe and ffmpeg in a folder first on PATH (ffmpeg through FFMPEG_PATH), each noting its call.
  void stand_ins(const std::string& ffprobe_body, const std::string& ffmpeg_body) {
    bin_ = dir_->path() / "bin";
    fs::create_directories(bin_);
    write_script(bin_ / "ffprobe", "echo ffprobe >> '" + (dir_->path() / "calls").string() + "'\n" + ffprobe_body);
    write_script(bin_ / "ffmpeg", "echo ffmpeg >> '" + (dir_->path() / "calls").string() + "'\n" + ffmpeg_body);
    path_.emplace("PATH", path_with(bin_));
    ffmpeg_.emplace("FFMPEG_PATH", (bin_ / "ffmpeg").string());
  }
  std::vector<std::string> calls() { return log_lines(dir_->path() / "calls"); }

  // Members are destroyed in reverse order, so ffmpeg_ and path_ go before dir_.
  std::optional<kestro::sys::TempDir> dir_;
  fs::path bin_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> ffmpeg_;
};

TEST_F(MediaFacts, MovieHeaderBodies) {
  struct Case {
    const char* what;
    Bytes body;
    std::optional<std::uint64_t> ms;
  };
  // The length in ms is duration * 1000 / timescale: 3000 units at 600 per second is 5 s, so 5000
  // ms. Bodies one byte short of 20 or 32, version 2 and timescale 0 give no answer. A duration of
  // 0 is a valid length, and (2^64-1) * 1000 must clamp to 2^64-1 rather than wrap.
  const std::vector<Case> cases = {
      {"version 0", mvhd0(600, 3000), 5000},
      {"version 1, 64-bit duration", mvhd1(1000, 5'000'000'000ull), 5'000'000'000ull},
      {"version 0 of 19 bytes", mvhd0(600, 3000).substr(0, 19), std::nullopt},
      {"version 1 of 31 bytes", mvhd1(1000, 5).substr(0, 31), std::nullopt},
      {"version 2", Bytes(1, '\2') + mvhd0(600, 3000).substr(1), std::nullopt},
      {"timescale 0", mvhd0(0, 3000), std::nullopt},
      {"empty", Bytes(), std::nullopt},
      {"duration 0", mvhd0(600, 0), 0},
      {"product saturates", mvhd1(1, ~0ull), ~0ull},
  };
  for (const Case& c : cases) {
    // mvhd_duration_ms takes unsigned bytes, so the string's chars are viewed as uint8 without a
    // copy.
    const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size());
    EXPECT_EQ(mvhd_duration_ms(body), c.ms) << c.what;
  }
}

TEST_F(MediaFacts, BoxWalkForTheLength) {
  // A well-formed movie box whose header gives 5000 ms; later cases expect to reach it.
  const Bytes moov = box("moov", box("mvhd", mvhd0(600, 3000)));
  Bytes nested = box("mvhd", mvhd0(1000, 42));
  // Wraps the header in 10,000 moov levels; the walk is expected to give up rather than find 42
  // ms.
  for (int i = 0; i < 10'000; ++i) nested = box("moov", nested);
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::uint64_t> ms;
  };
  // Size 1 means a 64-bit size follows the type: 16 header + 8 mvhd header + 20 body = 44. Size 0
  // stretches a box to the end of the file, so an mdat with it hides the moov behind it, while a
  // moov with it is still read. A size under 8, or one past the end, stops the walk. A 257-byte
  // header body is refused and a 256-byte one accepted. A timescale-0 header ends its own movie
  // box, but the next moov still answers.
  const std::vector<Case> cases = {
      {"after other boxes", box("ftyp", "isom") + box("free", Bytes(100, 'x')) + moov, 5000},
      {"large size", box("ftyp", "isom") + be32(1) + "moov" + be64(16 + 8 + 20) + box("mvhd", mvhd0(600, 3000)),
       5000},
      {"size 0 covers the rest", box("ftyp", "isom") + be32(0) + "mdat" + moov, std::nullopt},
      {"size 0 on the movie box", be32(0) + "moov" + box("mvhd", mvhd0(600, 3000)), 5000},
      {"size 4 ends the walk", box("ftyp", "isom") + be32(4) + "free" + moov, std::nullopt},
      {"past the end ends the walk", be32(1000) + "free" + moov, std::nullopt},
      {"movie header of 257 bytes", box("moov", box("mvhd", mvhd0(600, 3000) + Bytes(237, '\0'))), std::nullopt},
      {"movie header of 256 bytes", box("moov", box("mvhd", mvhd0(600, 3000) + Bytes(236, '\0'))), 5000},
      {"first movie header ends its movie box's walk", box("moov", box("mvhd", mvhd0(0, 1)) + box("mvhd", mvhd0(1, 1))) + moov,
       5000},
      {"no movie header here but in the next", box("moov", box("trak", "")) + moov, 5000},
      {"10,000 nested movie boxes", nested, std::nullopt},
      {"a header outside moov is not read", box("mvhd", mvhd0(600, 3000)), 5000},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_duration(c.bytes), c.ms) << c.what;
}

TEST_F(MediaFacts, BoxWalkForSound) {
  const Bytes soun = hdlr("soun");
  struct Case {
    const char* what;
    Bytes bytes;
    bool audio;
  };
  // Sound counts when a soun handler sits directly under moov, under moov/trak/mdia, or at the top
  // level; one inside meta or minf is not looked at.
  const std::vector<Case> cases = {
      {"moov trak mdia", box("moov", box("trak", box("mdia", hdlr("vide"))) + box("trak", box("mdia", soun))),
       true},
      {"directly under moov", box("moov", soun), true},
      {"in a metadata box", box("moov", box("meta", soun)), false},
      {"under minf", box("moov", box("trak", box("mdia", box("minf", soun)))), false},
      {"video only", box("moov", box("trak", box("mdia", hdlr("vide")))), false},
      {"a handler box at the top level is read too", soun, true},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_audio(c.bytes), c.audio) << c.what;
}

TEST(MediaFactsReport, FfmpegDurationAndFfprobeSeconds) {
  struct Case {
    std::string report;
    std::optional<std::uint64_t> ms;
  };
  // Only hh:mm:ss[.frac] is read, so 00:01:02.50 is 62 s + 500 ms = 62500. Fractions are truncated
  // to ms (.04 is 40, .123456 is 123). Signs and minutes past 59 pass: +1:+90:0. is 60 + 90
  // minutes, 9,000,000 ms. A zero length, trailing junk in a number or an overflowing hour gives
  // nothing, and the first Duration wins.
  const std::vector<Case> cases = {
      {"Input #0\n  Duration: 00:01:02.50, start: 0.000000, bitrate: 5 kb/s\n", 62500},
      {"  Duration: 01:02.50, start", std::nullopt},
      {"  Duration: N/A, start", std::nullopt},
      {"  Duration: 00:00:07, start", 7000},
      {"  Duration: 00:00:01.5, x", 1500},
      {"  Duration: 00:00:01.04, x", 1040},
      {"  Duration: 00:00:01.123456, x", 1123},
      {"  Duration: +1:+90:0.\n", 9'000'000},
      {"  Duration: 00:00:00.000, x", std::nullopt},
      {"no length here", std::nullopt},
      {"Duration: 00:00:02.00 Duration: 00:00:09.00", 2000},
      {"Duration: 00:00:02.0x, y", std::nullopt},
      {"Duration: 99999999999999999999:00:00.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ffmpeg_report_duration_ms(c.report), c.ms) << c.report;

  // ffprobe's seconds are also truncated to ms, but unlike the ffmpeg report a 0 counts as an
  // answer. A negative clamps to 0 and 1e300 saturates at the largest value.
  EXPECT_EQ(ffprobe_seconds_ms("12.345678\n"), 12345u);
  EXPECT_EQ(ffprobe_seconds_ms("0.000000\n"), 0u);
  EXPECT_EQ(ffprobe_seconds_ms("N/A\n"), std::nullopt);
  EXPECT_EQ(ffprobe_seconds_ms("-3"), 0u);
  EXPECT_EQ(ffprobe_seconds_ms("1e300"), ~0ull);
  EXPECT_EQ(ffprobe_seconds_ms(""), std::nullopt);
}

// Real takes: the walk, ffprobe and ffmpeg agree with ffprobe's own answer, and the sound answers with the
// streams the files hold.
TEST_F(MediaFacts, RealTakesAgreeWithFfprobe) {
  struct Case {
    std::string name;
    TakeSpec spec;
  };
  // Each spec gives the length in seconds and whether the take has sound; the fragmented MP4 also
  // passes ffmpeg's frag_keyframe+empty_moov movie flags.
  const std::vector<Case> cases = {
      {"sine.mp4", {2.0, true}},
      {"silent.mp4", {1.5, false}},
      {"clip.mov", {1.0, true}},
      {"clip.mkv", {1.2, true}},
      {"clip.webm", {1.0, true}},
      {"silent.webm", {1.0, false}},
      {"fragmented.mp4", {1.0, true, "320x240", 30, {"-movflags", "frag_keyframe+empty_moov"}}},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_->path() / c.name;
    make_take(path, c.spec);
    const auto ms = media_duration_ms(path);
    ASSERT_TRUE(ms) << c.name;
    // Whichever of the walk, ffprobe or ffmpeg gives the answer, it may differ from ffprobe's own
    // by up to 50 ms.
    EXPECT_NEAR(static_cast<double>(*ms), static_cast<double>(probed_ms(path)), 50.0) << c.name;
    EXPECT_EQ(media_has_audio(path), c.spec.sound) << c.name;
  }
}

TEST_F(MediaFacts, FfprobeNotANumberFallsToFfmpegAndZeroStopsTheSearch) {
  make_take(dir_->path() / "a.mkv", {1.0, false});
  stand_ins("echo N/A\n", "exec /usr/bin/ffmpeg \"$@\"\n");
  const auto ms = media_duration_ms(dir_->path() / "a.mkv");
  ASSERT_TRUE(ms);
  EXPECT_NEAR(static_cast<double>(*ms), 1000.0, 50.0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"ffprobe", "ffmpeg"}));

  // Clears the log so the second lookup's calls are counted on their own.
  fs::remove(dir_->path() / "calls");
  write_script(bin_ / "ffprobe", "echo ffprobe >> '" + (dir_->path() / "calls").string() + "'\necho 0.000000\n");
  // A 0.000000 answer gives no length and is final: the ffmpeg fallback is not tried.
  EXPECT_EQ(media_duration_ms(dir_->path() / "a.mkv"), std::nullopt);
  EXPECT_EQ(calls(), std::vector<std::string>{"ffprobe"}) << "ffmpeg is not run after a 0";
}

TEST_F(MediaFacts, SoundIsProbedOncePerFileVersionAndNeverForOtherExtensions) {
  const fs::path webm = dir_->path() / "take.webm";
  make_take(webm, {1.0, true});
  const fs::path text = dir_->path() / "notes.txt";
  std::ofstream(text) << "no boxes";
  stand_ins("echo \"$@\" >> '" + (dir_->path() / "args").string() + "'\nexec /usr/bin/ffprobe \"$@\"\n", "exit 1\n");

  EXPECT_TRUE(media_has_audio(webm));
  EXPECT_TRUE(media_has_audio(webm));
  // Two lookups but one ffprobe run: the answer is reused while the file is unchanged.
  EXPECT_EQ(calls().size(), 1u);
  // A new modification time makes the next call probe again.
  const auto later = fs::last_write_time(webm) + std::chrono::seconds(5);
  fs::last_write_time(webm, later);
  EXPECT_TRUE(media_has_audio(webm));
  EXPECT_EQ(calls().size(), 2u);
  const auto args = log_lines(dir_->path() / "args");
  ASSERT_FALSE(args.empty());
  // The last argument ffprobe receives is the take's path itself.
  EXPECT_TRUE(args[0].ends_with(" " + webm.string())) << "the path goes absolute: " << args[0];

  EXPECT_FALSE(media_has_audio(text));
  EXPECT_EQ(calls().size(), 2u) << "a file without a media extension is never handed to ffprobe";
}

TEST_F(MediaFacts, AFifoOrAFolderAnswersAtOnceWithoutOpening) {
  const fs::path fifo = dir_->path() / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // ffprobe would answer 5 seconds, so any call to it would show in the log. The empty log at the
  // end proves the FIFO, the folder and the missing file were all turned away before either
  // program ran.
  stand_ins("echo 5\n", "exit 1\n");
  // Nothing ever writes to the FIFO: an open for reading would block for ever.
  EXPECT_EQ(media_duration_ms(fifo), std::nullopt);
  EXPECT_FALSE(media_has_audio(fifo));
  EXPECT_EQ(media_duration_ms(dir_->path()), std::nullopt);
  EXPECT_EQ(media_duration_ms(dir_->path() / "missing.mp4"), std::nullopt);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
