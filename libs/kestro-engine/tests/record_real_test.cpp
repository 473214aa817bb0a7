// Takes recorded for real on X11 through the engine's record entry: a private X server, a private
// sound server with a null sink, the real ffmpeg; the file is read back by ffprobe.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "x11_take.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::engine_testing;

TEST_F(X11Take, ReadyThenStoppedIntoAPlayableFile) {
  const RecordRequest r = request();
  const Outcome report = record_for(r, 1500ms);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->output, r.output);
  EXPECT_EQ(report->bytes, fs::file_size(r.output));
  EXPECT_GT(report->seconds, 1.0);
  EXPECT_FALSE(fs::exists(dir_->path() / "takes" / "take-1.progress"));

  auto media = kestro::testing::probe_media(r.output);
  ASSERT_TRUE(media.has_value()) << media.error();
  bool video = false;
  bool audio = false;
  for (const auto& s : media->streams) {
    if (s.codec_type == "video") {
      video = true;
      EXPECT_EQ(s.codec_name, "h264");
      EXPECT_EQ(s.width, 1280u);
      EXPECT_EQ(s.height, 720u);
    }
    if (s.codec_type == "audio") {
      audio = true;
      EXPECT_EQ(s.codec_name, "aac");
    }
  }
  EXPECT_TRUE(video);
  EXPECT_TRUE(audio);
  EXPECT_GT(media->duration, 1.0);  // the file was finished, not cut off by a kill
}

TEST_F(X11Take, FixedLengthEndsByItself) {
  RecordRequest r = request();
  r.seconds = 1;
  const Outcome report = kestro::engine::record(r, kestro::sys::CancelToken(), options_);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->seconds, 1.0);
  auto media = kestro::testing::probe_media(r.output);
  ASSERT_TRUE(media.has_value()) << media.error();
  EXPECT_NEAR(media->duration, 1.0, 0.5);
}

TEST_F(X11Take, FailedVaapiAttemptIsRecordedAgainInSoftware) {
  // The render node "exists" (a folder stands in for it), but this machine has no VAAPI device: the
  // hardware encoder fails before the first frame and the take is made with libx264.
  options_.render_node = dir_->path().string();
  env_.set("FFMPEG_PATH", KESTRO_FFMPEG_LOGGING_WRAPPER)
      .set("KESTRO_FAKE_FFMPEG_LOG", (dir_->path() / "args").string());
  RecordRequest r = request();
  r.system_audio = false;
  const Outcome report = record_for(r, 1000ms);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  std::vector<std::string> runs;
  std::ifstream in(dir_->path() / "args");
  for (std::string l; std::getline(in, l);) runs.push_back(l);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].find("h264_vaapi"), std::string::npos);
  EXPECT_NE(runs[1].find("libx264"), std::string::npos);
  auto media = kestro::testing::probe_media(r.output);
  ASSERT_TRUE(media.has_value()) << media.error();
  ASSERT_FALSE(media->streams.empty());
  EXPECT_EQ(media->streams[0].codec_name, "h264");
}

}  // namespace
