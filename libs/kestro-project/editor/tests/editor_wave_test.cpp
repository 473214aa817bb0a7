// The editor's waveform: the peak algorithm, the side files, the raw sound files, the cache's bound, and the
// decode by the real ffmpeg (counted through a wrapper named by FFMPEG_PATH).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "editor_support.hpp"
#include "kestro/project/editor/editor_wave.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"

namespace {

using namespace kestro::project;
using namespace kestro::project::testing;
using namespace std::chrono_literals;

// Stereo s16le frames, one (left, right) pair each.
std::string frames(const std::vector<std::pair<std::int16_t, std::int16_t>>& samples) {
  std::string out;
  for (const auto& [l, r] : samples) {
    for (const std::int16_t s : {l, r}) {
      const auto u = static_cast<std::uint16_t>(s);
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
  }
  return out;
}

std::vector<float> scan(const std::string& bytes, std::uint64_t count, std::size_t piece = 65536) {
  PeakScanner scanner(count);
  for (std::size_t at = 0; at < bytes.size(); at += piece) scanner.feed(std::string_view(bytes).substr(at, piece));
  return scanner.take();
}

TEST(PeakAlgorithm, BucketsAndAmplitudes) {
  // 100 frames give one peak per frame; frame i is i * 100 loud on the right only.
  std::vector<std::pair<std::int16_t, std::int16_t>> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back({0, static_cast<std::int16_t>(i * 100)});
  const auto one_each = scan(frames(hundred), 100);
  ASSERT_EQ(one_each.size(), 100u);
  EXPECT_FLOAT_EQ(one_each[37], 3700.0f / 32767.0f);

  // 4800 frames give 480 buckets of 10: the loudest frame of a bucket is its last one.
  std::vector<std::pair<std::int16_t, std::int16_t>> ramp;
  for (int i = 0; i < 4800; ++i) ramp.push_back({static_cast<std::int16_t>(-i * 6), 0});
  const std::string ramp_bytes = frames(ramp);
  const auto buckets = scan(ramp_bytes, 4800);
  ASSERT_EQ(buckets.size(), 480u);
  EXPECT_FLOAT_EQ(buckets[0], 9 * 6 / 32767.0f);
  EXPECT_FLOAT_EQ(buckets[479], 4799 * 6 / 32767.0f);
  // Fed in pieces that split frames, the result is the same.
  EXPECT_EQ(scan(ramp_bytes, 4800, 7), buckets);
  EXPECT_EQ(scan(ramp_bytes, 4800, 1), buckets);

  // 1000 frames into 480 buckets: bucket floor(480 * i / 1000); a loud frame 999 lands in the last bucket,
  // frame 3 in bucket 1.
  std::vector<std::pair<std::int16_t, std::int16_t>> sparse(1000, {0, 0});
  sparse[3] = {1000, 0};
  sparse[999] = {0, 2000};
  const auto uneven = scan(frames(sparse), 1000);
  ASSERT_EQ(uneven.size(), 480u);
  EXPECT_EQ(std::count_if(uneven.begin(), uneven.end(), [](float p) { return p > 0; }), 2);
  EXPECT_GT(uneven[1], 0.0f);
  EXPECT_GT(uneven[479], 0.0f);

  struct Level {
    std::int16_t sample;
    float raw;
    float rounded;
  };
  for (const Level l : {Level{-32768, 1.0f, 1.0f}, Level{32767, 1.0f, 1.0f}, Level{16384, 16384.0f / 32767.0f, 0.5f},
                        Level{-1, 1.0f / 32767.0f, 0.0f}, Level{33, 33.0f / 32767.0f, 0.001f}}) {
    SCOPED_TRACE(l.sample);
    auto peaks = scan(frames({{l.sample, 0}}), 1);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0], l.raw);
    round_peaks(peaks);
    EXPECT_EQ(peaks[0], l.rounded);
  }
}

TEST(PeakAlgorithm, StopsAtItsFrameCountAndIgnoresAPartialFrame) {
  // Two frames expected; a loud third frame and a dangling byte change nothing.
  const std::string bytes = frames({{100, 0}, {200, 0}, {30000, 30000}}) + "x";
  EXPECT_EQ(scan(bytes, 2), (std::vector<float>{100 / 32767.0f, 200 / 32767.0f}));
  // Fewer bytes than promised: what came counts, the rest stays 0.
  EXPECT_EQ(scan(frames({{100, 0}}) + "xy", 3), (std::vector<float>{100 / 32767.0f, 0, 0}));
  EXPECT_TRUE(scan("", 0).empty());
}

TEST(WaveCache, HoldsAtMostThirteenEntries) {
  wave_cache::cache_clear();
  for (int i = 0; i < 12; ++i) wave_cache::cache_put("k" + std::to_string(i), {0.5f});
  wave_cache::cache_put("k12", {0.25f});
  EXPECT_EQ(wave_cache::cache_size(), 13u);
  wave_cache::cache_put("k0", {0.75f});  // present or not, it empties the cache first
  EXPECT_EQ(wave_cache::cache_size(), 1u);
  EXPECT_EQ(wave_cache::cache_get("k0"), (std::vector<float>{0.75f}));
  EXPECT_EQ(wave_cache::cache_get("k1"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------------

// Counts the ffmpeg starts of a view: FFMPEG_PATH names a wrapper that notes each start and runs `real`.
class WaveTake : public TakeFolder {
 protected:
  void SetUp() override {
    TakeFolder::SetUp();
    wave_cache::cache_clear();
    std::filesystem::remove(take());
    starts_ = dir() / "starts";
    write_text(starts_, "");
    use_ffmpeg("/usr/bin/ffmpeg");
  }

  void use_ffmpeg(const std::string& real) {
    const auto wrapper = dir() / "ffmpeg-wrapper";
    write_text(wrapper, "#!/bin/sh\necho start >> '" + starts_.string() + "'\nexec '" + real + "' \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    env_.set("FFMPEG_PATH", wrapper.string());
  }

  std::size_t starts() const {
    const std::string text = read_text(starts_);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // A take of `seconds` made by the real ffmpeg: a small picture and, unless `audio` is empty, that lavfi
  // sound source.
  void make_take(const std::filesystem::path& out, const std::string& audio, int seconds = 2) const {
    kestro::sys::ProcessSpec spec;
    spec.program = "/usr/bin/ffmpeg";
    spec.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "color=s=64x36:r=10:d=" + std::to_string(seconds)};
    if (!audio.empty()) {
      spec.args.insert(spec.args.end(), {"-f", "lavfi", "-i", audio + ":s=48000:c=stereo:d=" + std::to_string(seconds),
                                         "-shortest", "-c:a", "aac"});
    }
    spec.args.insert(spec.args.end(), {"-c:v", "libx264", out.string()});
    const auto made = kestro::sys::run(spec, 30s);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : "ffmpeg did not start");
  }

  std::filesystem::path starts_;
  kestro::sys::ScopedEnv env_;
};

TEST_F(WaveTake, FirstViewDecodesTwiceAndSavesLaterViewsStartNothing) {
  make_take(take(), "aevalsrc=0.5*sin(2*PI*440*t)");
  const auto peaks = take_waveform(take());
  ASSERT_EQ(peaks.size(), 480u);
  EXPECT_EQ(starts(), 2u);  // the counting run and the peak run
  const auto near_half = std::count_if(peaks.begin(), peaks.end(), [](float p) { return p > 0.45f && p < 0.55f; });
  EXPECT_GE(near_half, 470);  // the encoder's padding quiets the very end
  EXPECT_LE(*std::max_element(peaks.begin(), peaks.end()), 0.55f);
  for (const float p : peaks) EXPECT_EQ(p, std::round(p * 1000.0f) / 1000.0f);

  const auto id = video_identity(take());
  ASSERT_TRUE(id);
  const std::string saved = read_text(dir() / "talk.mp4.wave.json");
  EXPECT_TRUE(saved.starts_with(R"({"bytes":)" + std::to_string(id->bytes) + R"(,"modifiedMs":)" +
                                std::to_string(id->modified_ms) + R"(,"peaks":[0.)"))
      << saved.substr(0, 80);
  EXPECT_EQ(read_saved_waveform(take(), *id), peaks);  // the file gives back the same f32 values

  EXPECT_EQ(take_waveform(take()), peaks);  // memory
  wave_cache::cache_clear();
  EXPECT_EQ(take_waveform(take()), peaks);  // the side file
  EXPECT_EQ(starts(), 2u);

  // A changed modification time makes the file and the cache stale.
  const timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(id->modified_ms / 1000 + 60), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, take().c_str(), later, 0), 0);
  EXPECT_EQ(take_waveform(take()).size(), 480u);
  EXPECT_EQ(starts(), 4u);
}

TEST_F(WaveTake, SilenceGivesZerosAndATakeWithoutSoundGivesNothingRemembered) {
  make_take(take(), "aevalsrc=0");
  const auto quiet = take_waveform(take());
  ASSERT_EQ(quiet.size(), 480u);
  EXPECT_TRUE(std::ranges::all_of(quiet, [](float p) { return p == 0.0f; }));

  const auto mute = dir() / "mute.mp4";
  make_take(mute, "");
  const std::size_t before = starts();
  EXPECT_TRUE(take_waveform(mute).empty());
  EXPECT_EQ(starts(), before + 1);  // the counting run failed: no peak run
  EXPECT_TRUE(take_waveform(mute).empty());
  EXPECT_EQ(starts(), before + 1);  // the failure is remembered
  EXPECT_FALSE(std::filesystem::exists(dir() / "mute.mp4.wave.json"));
}

TEST_F(WaveTake, AnFfmpegThatCannotStartGivesNothingOnce) {
  write_text(take(), "some bytes");
  const auto not_executable = dir() / "ffmpeg";
  write_text(not_executable, "not a program");
  env_.set("FFMPEG_PATH", not_executable.string());
  EXPECT_TRUE(take_waveform(take()).empty());
  const auto id = video_identity(take());
  EXPECT_EQ(wave_cache::cache_get("decode|" + take().string() + "|" + std::to_string(id->bytes) + "|" +
                                  std::to_string(id->modified_ms)),
            std::vector<float>{});
}

TEST_F(WaveTake, SideFilesCountOnlyWithTheTakesIdentity) {
  write_text(take(), "0123456789");
  const auto id = *video_identity(take());
  const auto by_name = dir() / "talk.mp4.wave.json";
  const auto by_stem = dir() / "talk.wave.json";
  EXPECT_EQ(wave_json_candidates(take()), (std::vector{by_name, by_stem}));
  EXPECT_EQ(wave_json_candidates(dir() / "talk"), (std::vector{dir() / "talk.wave.json"}));

  const auto file = [&](std::string bytes, std::uint64_t modified, std::string peaks) {
    return R"({"bytes":)" + bytes + R"(,"modifiedMs":)" + std::to_string(modified) + R"(,"peaks":)" + peaks + "}";
  };
  const std::string good_stem = file(std::to_string(id.bytes), id.modified_ms, R"([0.25, "x", 1e0, null, 0.125])");
  struct Case {
    const char* name;
    std::string name_form;
    std::optional<std::vector<float>> expected;
  };
  const Case cases[] = {
      {"only the stem form", "", std::vector<float>{0.25f, 1.0f, 0.125f}},
      {"other modification time", file(std::to_string(id.bytes), id.modified_ms + 1, "[0.9]"),
       std::vector<float>{0.25f, 1.0f, 0.125f}},
      {"bytes as a float", file(std::to_string(id.bytes) + ".0", id.modified_ms, "[0.9]"),
       std::vector<float>{0.25f, 1.0f, 0.125f}},
      {"empty peaks", file(std::to_string(id.bytes), id.modified_ms, "[]"), std::vector<float>{0.25f, 1.0f, 0.125f}},
      {"name form first", file(std::to_string(id.bytes), id.modified_ms, "[0.9, 2.5]"), std::vector<float>{0.9f, 2.5f}},
  };
  write_text(by_stem, good_stem);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(by_name);
    if (!c.name_form.empty()) write_text(by_name, c.name_form);
    wave_cache::cache_clear();
    EXPECT_EQ(read_saved_waveform(take(), id), c.expected);
    EXPECT_EQ(take_waveform(take()), *c.expected);
  }
  EXPECT_EQ(starts(), 0u);
}

TEST_F(WaveTake, ADecodeAfterAStemFormFileWritesTheNameForm) {
  make_take(take(), "aevalsrc=0.5*sin(2*PI*440*t)", 1);
  write_text(dir() / "talk.wave.json", R"({"bytes":1,"modifiedMs":2,"peaks":[0.5]})");  // stale
  EXPECT_FALSE(take_waveform(take()).empty());
  EXPECT_TRUE(std::filesystem::exists(dir() / "talk.mp4.wave.json"));
  EXPECT_EQ(read_text(dir() / "talk.wave.json"), R"({"bytes":1,"modifiedMs":2,"peaks":[0.5]})");
}

TEST_F(WaveTake, RawSoundFilesComeBeforeADecode) {
  write_text(take(), "not media");
  write_text(dir() / "talk.mp4.mix.pcm", "abc");  // 3 bytes: skipped
  write_text(dir() / "talk.system.pcm", frames({{0, 16384}}));
  write_text(dir() / "talk.mic.pcm", frames({{100, 100}}));
  EXPECT_EQ(take_waveform(take()), std::vector<float>{0.5f});
  EXPECT_EQ(starts(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir() / "talk.mp4.wave.json"));  // raw peaks are not saved
}

}  // namespace
