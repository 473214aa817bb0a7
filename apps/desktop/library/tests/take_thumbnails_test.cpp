// Thumbnails made by the real ffmpeg from takes made by ffmpeg's lavfi sources.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "library/library_listing.hpp"
#include "library/take_records.hpp"
#include "library/take_thumbnails.hpp"

namespace kestrova::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Unlike the folder-making helper in other tests, this one needs the parent folder to exist
// already.
void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program for at most 60 seconds and throws when it cannot start, so a missing ffmpeg or
// ffprobe shows as an error instead of a mismatch.
kestro::sys::Output run(const std::string& program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  auto done = kestro::sys::run(spec, 60s);
  if (!done) throw std::runtime_error(program + " did not start");
  return *done;
}

// Encodes `seconds` of ffmpeg's test pattern at 640x360 and 25 frames a second into H.264. -y
// overwrites and -nostdin keeps ffmpeg off the test's input.
void make_take(const fs::path& path, std::string_view seconds) {
  const auto done = run(kestro::sys::ffmpeg_bin().native(),
                        {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                         "testsrc=d=" + std::string(seconds) + ":s=640x360:r=25", "-c:v", "libx264", "-pix_fmt",
                         "yuv420p", path.string()});
  ASSERT_TRUE(done.status.success()) << done.err;
}

// Codec, width and height of the first video stream: "mjpeg,320,180".
std::string probe(const fs::path& path) {
  // csv=p=0 prints only the values, joined by commas, without the section name.
  const auto done = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=codec_name,width,height", "-of", "csv=p=0", path.string()});
  EXPECT_TRUE(done.status.success()) << done.err;
  std::string out = done.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class ThumbnailTest : public ::testing::Test {
 protected:
  // The two takes are encoded once for the whole suite; each test then copies the ones it needs.
  static void SetUpTestSuite() {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    media_.emplace(std::move(*dir));
    make_take(media_->path() / "two.mp4", "2");
    // 0.3 seconds is shorter than the 0.5 second seek in thumbnail_args, so this take yields no
    // frame.
    make_take(media_->path() / "short.mp4", "0.3");
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    tmp_.emplace(std::move(*dir));
    lib = tmp_->path() / "lib";
    // This folder has a space in its name, so every take path handed to ffmpeg holds a blank.
    videos = tmp_->path() / "my videos";
    fs::create_directories(lib);
    fs::create_directories(videos);
  }
  // A copy of a made take, indexed into the library.
  fs::path indexed(std::string_view made, std::string_view name) {
    const fs::path take = videos / name;
    fs::copy_file(media_->path() / made, take);
    // The record goes into `lib`, while the take stays in `videos`; its thumbnail is made beside
    // it as <take>.jpg.
    EXPECT_TRUE(index_recording(lib, take, "screen"));
    return take;
  }

  static inline std::optional<kestro::sys::TempDir> media_;
  std::optional<kestro::sys::TempDir> tmp_;
  fs::path lib;
  fs::path videos;
};

TEST_F(ThumbnailTest, MissingThumbnailsAreMadeOnceAndListedAfterwards) {
  const fs::path a = indexed("two.mp4", "a.mp4");
  const auto made = ensure_missing_thumbnails(lib);
  EXPECT_EQ(made, std::vector<std::string>{(videos / "a.mp4.jpg").string()});
  // The 640x360 take scaled to width 320 with height -1 keeps its shape: 320x180.
  EXPECT_EQ(probe(videos / "a.mp4.jpg"), "mjpeg,320,180");
  const auto list = list_library(lib);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].thumbnail, (videos / "a.mp4.jpg").string());

  // All present: nothing to do, and no ffmpeg runs (a program that cannot start changes nothing).
  EXPECT_TRUE(ensure_missing_thumbnails(lib, "/nonexistent/ffmpeg").empty());
}

TEST_F(ThumbnailTest, AnEmptyThumbnailIsMadeAgain) {
  indexed("two.mp4", "a.mp4");
  // An empty thumbnail counts as missing, so it is made again.
  put(videos / "a.mp4.jpg", "");
  EXPECT_EQ(ensure_missing_thumbnails(lib), std::vector<std::string>{(videos / "a.mp4.jpg").string()});
  EXPECT_GT(fs::file_size(videos / "a.mp4.jpg"), 0u);
}

TEST_F(ThumbnailTest, ATakeShorterThanTheSeekGetsNoneAlsoOverAStaleEmptyFile) {
  const fs::path s = indexed("short.mp4", "short.mp4");
  EXPECT_TRUE(ensure_missing_thumbnails(lib).empty());
  EXPECT_FALSE(thumbnail_present(thumbnail_path(s)));
  put(videos / "short.mp4.jpg", "");
  // Even over a stale empty file, the seek past the end gives no frame, and the answer is false.
  EXPECT_FALSE(ensure_take_thumbnail(s));
  EXPECT_TRUE(ensure_missing_thumbnails(lib).empty());
}

TEST_F(ThumbnailTest, TakesThatAreGoneOrWithoutFfmpegGetNone) {
  indexed("two.mp4", "a.mp4");
  EXPECT_TRUE(ensure_missing_thumbnails(lib, "/nonexistent/ffmpeg").empty());
  // A file that exists but cannot be executed is handled like a program that is not there.
  put(videos / "not-executable", "");
  EXPECT_TRUE(ensure_missing_thumbnails(lib, (videos / "not-executable").string()).empty());
  fs::remove(videos / "a.mp4");
  EXPECT_EQ(list_library(lib).size(), 1u);  // the record stays listed
  // With the take gone, nothing is made and no thumbnail appears.
  EXPECT_TRUE(ensure_missing_thumbnails(lib).empty());
  EXPECT_FALSE(fs::exists(videos / "a.mp4.jpg"));
}

TEST(ThumbnailArgs, SeekBeforeTheInputOneScaledFrame) {
  // -ss before -i seeks the input to 0.5 seconds; then a single frame is taken, scaled to width
  // 320 with the height kept in proportion.
  EXPECT_EQ(thumbnail_args("/v/a.mp4", "/v/a.mp4.jpg"),
            (std::vector<std::string>{"-y", "-ss", "0.5", "-i", "/v/a.mp4", "-frames:v", "1", "-vf",
                                      "scale=320:-1", "/v/a.mp4.jpg"}));
  // An output name beginning with "-" gets "./" in front, so ffmpeg cannot read it as an option.
  EXPECT_EQ(thumbnail_args("-a.mp4", "-a.mp4.jpg").back(), "./-a.mp4.jpg");
}

}  // namespace
}  // namespace kestrova::library
