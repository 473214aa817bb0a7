// Real players on real media: takes made by ffmpeg, read, probed and seeked through the server's address.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "library/tests/media_test_support.hpp"
#include "media_server/media_server.hpp"

namespace kestrova::media_server {
namespace {

using testing::Outcome;
using testing::run;
using testing::TempDir;

// The test takes, made once and kept in the build folder so that every test process finds them ready.
// Ten seconds of a test picture with a tone, a key frame every second. The MP4 keeps its index at the end
// of the file, as a recording does, so a player must ask for a range before it can play.
struct Takes {
  std::filesystem::path mp4;
  std::filesystem::path webm;
};

const Takes& takes() {
  static const Takes made = [] {
    const std::filesystem::path folder =
        std::filesystem::path(KESTRO_BINARY_DIR) / "test-media" / "media-server-v1";
    std::filesystem::create_directories(folder);
    Takes t{folder / "take.mp4", folder / "take.webm"};
    const int lock = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
      throw std::runtime_error("could not lock the test media folder");
    const std::vector<std::string> source = {"ffmpeg",       "-nostdin",
                                             "-hide_banner", "-loglevel",
                                             "error",        "-y",
                                             "-f",           "lavfi",
                                             "-i",           "testsrc=duration=10:size=320x240:rate=25",
                                             "-f",           "lavfi",
                                             "-i",           "sine=frequency=440:duration=10"};
    auto make = [&](const std::filesystem::path& target, std::vector<std::string> codec) {
      if (std::filesystem::exists(target)) return;
      const auto part = target.parent_path() / ("part-" + target.filename().string());
      std::vector<std::string> argv = source;
      argv.insert(argv.end(), codec.begin(), codec.end());
      argv.push_back(part.string());
      const Outcome made = run(argv, std::chrono::seconds(120));
      if (made.status != 0)
        throw std::runtime_error("ffmpeg could not make " + target.string() + ": " + made.err);
      std::filesystem::rename(part, target);
    };
    make(t.mp4, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                 "-shortest"});
    make(t.webm, {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k", "-g", "25",
                  "-c:a", "libopus", "-shortest"});
    ::close(lock);
    return t;
  }();
  return made;
}

// The takes copied into a library whose folder and file names need encoding, served by a server of
// the test's own.
class MediaPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = lib / "Prise de vue été";
    std::filesystem::create_directories(folder);
    mp4 = folder / "take 1+1.mp4";
    webm = folder / "take 1+1.webm";
    std::filesystem::copy_file(takes().mp4, mp4);
    std::filesystem::copy_file(takes().webm, webm);
    MediaServer::Options options;
    options.token = std::string(64, 'c');
    options.root = [this]() -> std::optional<std::filesystem::path> { return lib; };
    auto started = MediaServer::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  TempDir dir;
  std::filesystem::path lib = dir.path() / "lib";
  std::filesystem::path mp4, webm;
  std::unique_ptr<MediaServer> server;
};

Outcome probe(const std::string& input) {
  return run({"ffprobe", "-v", "error", "-show_entries", "format=format_name,duration,size:stream=codec_name",
              "-of", "default=nw=1", input});
}

// The MD5 of the first video frame decoded at `seconds`.
Outcome frame_at(const std::string& input, const std::string& seconds) {
  return run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", seconds, "-i", input, "-map",
              "0:v:0", "-frames:v", "1", "-f", "md5", "-"});
}

TEST_F(MediaPlayback, FfprobeReadsTheSameTakeThroughTheAddress) {
  for (const auto& take : {mp4, webm}) {
    const Outcome local = probe(take.string());
    ASSERT_EQ(local.status, 0) << local.err;
    const Outcome remote = probe(server->address(take.string()));
    ASSERT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out) << take;
    EXPECT_NE(local.out.find("duration=10."), std::string::npos) << local.out;
  }
  // The MP4's index sits at its end, which a player only reaches with a range request.
  EXPECT_GT(server->stats().mid_file, 0u);
}

TEST_F(MediaPlayback, FfmpegSeeksThroughTheAddress) {
  for (const auto& take : {mp4, webm}) {
    for (const std::string seconds : {"0", "3.5", "8.2"}) {
      const Outcome local = frame_at(take.string(), seconds);
      ASSERT_EQ(local.status, 0) << local.err;
      const auto before = server->stats();
      const Outcome remote = frame_at(server->address(take.string()), seconds);
      ASSERT_EQ(remote.status, 0) << remote.err;
      EXPECT_EQ(remote.out, local.out) << take << " at " << seconds << " s";
      const auto after = server->stats();
      if (seconds != "0") {
        EXPECT_GT(after.mid_file, before.mid_file)
            << take << " at " << seconds << " s was not reached by a seek";
      }
    }
  }
}

TEST_F(MediaPlayback, CurlDownloadsEveryByteAndResumesMidFile) {
  for (const auto& take : {mp4, webm}) {
    const std::string bytes = testing::read_file(take);
    const Outcome whole =
        run({"curl", "--silent", "--show-error", "--max-time", "60", server->address(take.string())});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(whole.out == bytes) << take;
    const std::size_t from = bytes.size() / 3;
    const Outcome tail = run({"curl", "--silent", "--show-error", "--max-time", "60", "--range",
                              fmt::format("{}-", from), server->address(take.string())});
    ASSERT_EQ(tail.status, 0) << tail.err;
    EXPECT_TRUE(tail.out == bytes.substr(from)) << take;
  }
}

}  // namespace
}  // namespace kestrova::media_server
