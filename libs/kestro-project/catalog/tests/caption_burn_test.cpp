// Caption burn-in with the real ffmpeg (libass, a DejaVu font through fontconfig) on lavfi-made takes whose
// names hold the characters of both of ffmpeg's parsing levels.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/catalog/catalog_captions.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "kestro/testing/require.hpp"
#include "kestro/testing/small_fs.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

sys::Output run_ffmpeg(std::vector<std::string> args) {
  sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = std::move(args);
  spec.args.insert(spec.args.begin(), {"-hide_banner", "-nostdin", "-v", "error", "-y"});
  auto out = sys::run(spec, 120s);
  // A missing ffmpeg is a failure, never a skip.
  EXPECT_TRUE(out.has_value()) << "ffmpeg could not start";
  return out ? std::move(*out) : sys::Output{};
}

// The number of bright pixels (luma above 128) in the frame at 1 s of `video`: the take is black, so every one
// of them is caption.
std::size_t bright_pixels(const fs::path& video) {
  const sys::Output out = run_ffmpeg({"-ss", "1", "-i", video.native(), "-frames:v", "1", "-f", "rawvideo",
                                      "-pix_fmt", "gray", "pipe:1"});
  EXPECT_TRUE(out.status.success()) << out.err;
  EXPECT_EQ(out.out.size(), 320u * 240u);
  std::size_t bright = 0;
  for (const char c : out.out) bright += static_cast<unsigned char>(c) > 128 ? 1 : 0;
  return bright;
}

// The number of rows of the frame at 1 s of `video` that hold a bright pixel: the height of the caption.
std::size_t bright_rows(const fs::path& video) {
  const sys::Output out = run_ffmpeg({"-ss", "1", "-i", video.native(), "-frames:v", "1", "-f", "rawvideo",
                                      "-pix_fmt", "gray", "pipe:1"});
  EXPECT_EQ(out.out.size(), 320u * 240u);
  std::size_t rows = 0;
  for (std::size_t row = 0; row * 320 < out.out.size(); ++row) {
    const std::string_view line = std::string_view(out.out).substr(row * 320, 320);
    rows += std::ranges::any_of(line, [](char c) { return static_cast<unsigned char>(c) > 128; }) ? 1 : 0;
  }
  return rows;
}

class CaptionBurn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = sys::TempDir::create({}, "caption-burn-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    folder_ = temp_->path() / "library";
    takes_ = temp_->path() / "takes";
    fs::create_directories(takes_);
    plain_ = takes_ / "plain.mp4";
    const sys::Output made =
        run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=10:d=3", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-shortest", plain_.native()});
    ASSERT_TRUE(made.status.success()) << made.err;
    env_.unset("FFMPEG_PATH");
  }

  // The take copied under `name`, with a caption document of `cues` stored for it.
  fs::path take_named(const std::string& name, const CaptionStyle& style = {},
                      std::vector<TranscriptCue> cues = {{0, 2500, "HELLO WORLD"}}) {
    const fs::path take = takes_ / name;
    fs::copy_file(plain_, take, fs::copy_options::overwrite_existing);
    auto lock = lock_catalog(folder_);
    EXPECT_TRUE(lock);
    auto catalog = load_catalog(folder_);
    EXPECT_TRUE(catalog);
    store_captions(*catalog, take.native(),
                   CaptionDocument{.status = transcript_from_cues(std::move(cues)), .style = style});
    EXPECT_TRUE(save_catalog(folder_, *catalog));
    return take;
  }

  json::Value burn(const fs::path& take) {
    auto answer = studio_dispatch(folder_, "captions_export",
                                  json::Value::object({{"path", take.native()}, {"burn", true}}));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? std::move(*answer) : json::Value();
  }

  std::optional<sys::TempDir> temp_;
  fs::path folder_;
  fs::path takes_;
  fs::path plain_;
  sys::ScopedEnv env_;
};

TEST_F(CaptionBurn, NamesWithFilterSyntaxBurn) {
  ASSERT_EQ(bright_pixels(plain_), 0u);
  CaptionStyle odd_font;
  odd_font.font = "Deja:Vu\\Sans";
  odd_font.size = 28;
  struct Case {
    std::string name;
    CaptionStyle style;
  };
  const std::vector<Case> cases = {
      {"a.mp4", {}}, {"Bob's take.mp4", {}}, {"a:b, [c]; d.mp4", {}}, {"x=y.mp4", {}}, {"font.mp4", odd_font}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path take = take_named(c.name, c.style);
    const json::Value answer = burn(take);
    const std::string stem = fs::path(c.name).stem().native();
    const fs::path copy = takes_ / (stem + ".captioned.mp4");
    EXPECT_EQ(json::to_string(answer),
              json::to_string(json::Value::object({{"burned", true},
                                                   {"output", copy.native()},
                                                   {"sidecar", (folder_ / (stem + ".srt")).native()}})));
    ASSERT_TRUE(fs::is_regular_file(copy));
    EXPECT_GT(bright_pixels(copy), 50u);
  }
}

// The start times of the cues ffmpeg reads from an SRT file.
std::vector<std::string> cue_starts(const fs::path& srt) {
  sys::ProcessSpec spec;
  spec.program = "ffprobe";
  spec.args = {"-v", "error", "-show_entries", "packet=pts_time", "-of", "csv=p=0", srt.native()};
  auto out = sys::run(spec, 60s);
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : "ffprobe could not start");
  std::vector<std::string> starts;
  std::string line;
  for (const char c : out ? out->out : std::string()) {
    if (c != '\n') {
      line.push_back(c);
    } else if (!line.empty()) {
      starts.push_back(std::exchange(line, {}));
    }
  }
  return starts;
}

TEST_F(CaptionBurn, CueTextCannotMakeCuesInTheSidecarOrThePicture) {
  const std::vector<std::string> texts = {
      "one\n\ntwo",
      "00:00:02,000 --> 00:00:03,000",
      "a\n\n9\n00:00:02,000 --> 00:00:03,000\nINJECTED",
      "x\r\n\r\n00:00:02,000-->00:00:03,000\r\ny",
      "p\u2028\u2028 00:00:02.000 --> 00:00:03.000\u2029q",
  };
  // Each text alone in the first 300 ms of the take: the sidecar holds one cue, and at 1 s the picture is
  // still black (a cue made by the text would show there).
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const fs::path take = take_named("cue" + std::to_string(i) + ".mp4", {}, {{0, 300, texts[i]}});
    const json::Value answer = burn(take);
    ASSERT_EQ(answer["burned"].as_bool(), std::optional<bool>(true)) << json::to_string(answer);
    EXPECT_EQ(cue_starts(folder_ / ("cue" + std::to_string(i) + ".srt")), std::vector<std::string>{"0.000000"});
    EXPECT_EQ(bright_pixels(takes_ / ("cue" + std::to_string(i) + ".captioned.mp4")), 0u);
  }

  // All of them in one document: as many cues as were stored, in order.
  std::vector<TranscriptCue> cues;
  for (std::size_t i = 0; i < texts.size(); ++i) cues.push_back({i * 100, i * 100 + 50, texts[i]});
  const fs::path srt = temp_->path() / "all.srt";
  std::ofstream(srt, std::ios::binary) << captions_srt(transcript_from_cues(cues));
  EXPECT_EQ(cue_starts(srt), (std::vector<std::string>{"0.000000", "0.100000", "0.200000", "0.300000", "0.400000"}));
}

// The bytes of one line of ffprobe's hex dump ("00000000: 746f 700a 626f  top.bo"): the hex digits between the
// offset and the printed column.
std::string dump_line_bytes(std::string_view line) {
  std::string bytes;
  if (line.size() <= 10) return bytes;
  std::string digits;
  for (const char c : line.substr(10, 39)) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The cues ffprobe reads from an SRT file: each packet's start time and its text.
std::vector<std::pair<std::string, std::string>> cues_read_back(const fs::path& srt) {
  sys::ProcessSpec spec;
  spec.program = "ffprobe";
  spec.args = {"-v", "error", "-show_entries", "packet=pts_time,data", "-show_data", "-of", "json", srt.native()};
  auto out = sys::run(spec, 60s);
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : "ffprobe could not start");
  std::vector<std::pair<std::string, std::string>> cues;
  const auto doc = json::parse(out ? out->out : std::string("{}"));
  EXPECT_TRUE(doc) << (out ? out->out : "");
  const json::Value* packets = doc ? doc->find("packets") : nullptr;
  if (packets == nullptr || packets->if_array() == nullptr) return cues;
  for (const json::Value& packet : *packets->if_array()) {
    std::string text;
    const std::string dump(packet["data"].as_str().value_or(""));
    for (std::size_t start = 0; start < dump.size();) {
      const std::size_t end = std::min(dump.find('\n', start), dump.size());
      text += dump_line_bytes(std::string_view(dump).substr(start, end - start));
      start = end + 1;
    }
    cues.emplace_back(std::string(packet["pts_time"].as_str().value_or("")), text);
  }
  return cues;
}

TEST_F(CaptionBurn, CuesKeepTheirLinesAndLoseControlCharactersInTheSidecar) {
  struct Case {
    std::string stored;
    std::string read;  // the cue's text as ffprobe reads it back
  };
  const std::vector<Case> cases = {
      {"top\nbottom", "top\nbottom"},
      {"top\r\nbottom", "top\nbottom"},
      {std::string("nul\0here", 8), "nulhere"},
      {"bell\a and\x1b escape\x7f", "bell and escape"},
      {"one\n\n\ntwo", "one\ntwo"},
      {"tab\tkept", "tab\tkept"},
  };
  // All of them in one document, exported as the page exports it: every cue is read, in order, with its lines.
  std::vector<TranscriptCue> cues;
  for (std::size_t i = 0; i < cases.size(); ++i) cues.push_back({i * 100, i * 100 + 50, cases[i].stored});
  const fs::path take = take_named("lines.mp4", {}, cues);
  auto answer = studio_dispatch(folder_, "captions_export", json::Value::object({{"path", take.native()}}));
  ASSERT_TRUE(answer) << answer.error();
  const auto read = cues_read_back(folder_ / "lines.srt");
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(read[i].first, fmt::format("0.{:03}000", i * 100)) << i;
    EXPECT_EQ(read[i].second, cases[i].read) << i;
  }

  // A two-line cue burns two lines: the caption is taller than a one-line one.
  const auto lit_rows = [&](const std::string& name, const std::string& text) {
    const fs::path burned = take_named(name + ".mp4", {}, {{0, 2500, text}});
    const json::Value done = burn(burned);
    EXPECT_EQ(done["burned"].as_bool(), std::optional<bool>(true)) << json::to_string(done);
    return bright_rows(takes_ / (name + ".captioned.mp4"));
  };
  EXPECT_GT(lit_rows("two-lines", "HELLO\nWORLD"), lit_rows("one-line", "HELLO WORLD") * 3 / 2);
}

// A failed burn-in names its cause with ffmpeg's own line: never the banner or the progress line that a
// run cut off in the middle of the picture ends on.
TEST_F(CaptionBurn, FailuresNameFfmpegsCause) {
  kestro::testing::SmallFs small(temp_->path(), 1 << 20);
  KESTRO_REQUIRE(small.mounted()) << small.error();
  struct Case {
    const char* what;
    std::function<fs::path()> take;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"no video at all",
       [&] {
         const fs::path broken = take_named("broken.mp4");
         std::ofstream(broken, std::ios::trunc) << "these bytes are no video at all";
         return broken;
       },
       ": Invalid data found when processing input"},
      {"a full disk",
       [&] {
         takes_ = small.path();
         const fs::path take = take_named("full.mp4");
         small.fill_leaving(8192);
         return take;
       },
       ": No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path take = c.take();
    const json::Value answer = burn(take);
    EXPECT_EQ(answer["burned"].as_bool(), std::optional<bool>(false));
    const std::string reason = std::string(answer["reason"].as_str().value_or(""));
    EXPECT_TRUE(reason.starts_with("Burning captions failed: ")) << reason;
    EXPECT_TRUE(reason.ends_with(c.cause + ". The sidecar was written.")) << reason;
    for (const char* never : {"ffmpeg version", "frame=", "time=", "\r", "\n"}) {
      EXPECT_EQ(reason.find(never), std::string::npos) << reason;
    }
    EXPECT_TRUE(fs::exists(folder_ / (take.stem().string() + ".srt")));
  }
}

// The names in the takes folder that the program made as temporary files.
std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with('.')) names.push_back(entry.path().filename());
  }
  return names;
}

TEST_F(CaptionBurn, TheCopyIsReplacedOnlyByAWholeBurn) {
  // A take whose sound cannot be copied into MP4: ffmpeg opens the copy, then fails to write its header.
  const fs::path pcm_source = temp_->path() / "pcm.mkv";
  const sys::Output made =
      run_ffmpeg({"-i", plain_.native(), "-c:v", "copy", "-c:a", "pcm_s16le", pcm_source.native()});
  ASSERT_TRUE(made.status.success()) << made.err;
  ASSERT_TRUE(sys::write_file_atomic(temp_->path() / "outside.mp4", "outside"));

  struct Case {
    const char* name;
    std::string take;          // the take's file name in the takes folder
    std::string at_copy;       // what is at the copy's name first: "", "good" (an earlier burn), "link"
    bool burned;
  };
  const std::vector<Case> cases = {
      {"sound that MP4 cannot hold, no earlier copy", "pcm.mkv", "", false},
      {"sound that MP4 cannot hold, an earlier copy", "pcm.mkv", "good", false},
      {"no video at all, an earlier copy", "junk.mp4", "good", false},
      {"a link planted at the copy's name", "linked.mp4", "link", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path take = take_named(c.take);
    if (c.take == "pcm.mkv") fs::copy_file(pcm_source, take, fs::copy_options::overwrite_existing);
    if (c.take == "junk.mp4") std::ofstream(take, std::ios::trunc) << "these bytes are no video at all";
    const fs::path copy = takes_ / (take.stem().native() + ".captioned.mp4");
    if (c.at_copy == "good") {
      ASSERT_EQ(burn(take_named("good.mp4"))["burned"].as_bool(), std::optional<bool>(true));
      fs::rename(takes_ / "good.captioned.mp4", copy);
    } else if (c.at_copy == "link") {
      fs::create_symlink(temp_->path() / "outside.mp4", copy);
    }
    const std::string before = c.at_copy == "good" ? sys::read_file(copy).value_or("") : "";

    const json::Value answer = burn(take);
    EXPECT_EQ(answer["burned"].as_bool(), std::optional<bool>(c.burned)) << json::to_string(answer);
    if (c.burned) {
      EXPECT_FALSE(fs::is_symlink(copy));
      EXPECT_GT(bright_pixels(copy), 50u);
    } else if (c.at_copy == "good") {
      EXPECT_EQ(sys::read_file(copy).value_or(""), before) << "the earlier copy was touched";
    } else {
      EXPECT_FALSE(fs::exists(copy)) << "a failed burn left a file of " << fs::file_size(copy) << " bytes";
    }
    EXPECT_EQ(sys::read_file(temp_->path() / "outside.mp4").value_or(""), "outside") << "written through the link";
    EXPECT_TRUE(hidden_names(takes_).empty()) << hidden_names(takes_).front();
    std::error_code ignored;
    fs::remove(copy, ignored);
  }
}

TEST_F(CaptionBurn, FfmpegPathNamingAFolderIsPassedOver) {
  env_.set("FFMPEG_PATH", takes_.native());
  EXPECT_NE(kestro::sys::ffmpeg_bin(), takes_);
  const fs::path take = take_named("folder.mp4");
  EXPECT_EQ(burn(take)["burned"].as_bool(), std::optional<bool>(true));
}

}  // namespace
}  // namespace kestro::project
