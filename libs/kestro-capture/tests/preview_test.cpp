// The live preview without a display: the JPEG cutter, the children's command lines, the tools
// note, the panel edge rule, and the preview engine driven by stand-in children (a script named by
// FFMPEG_PATH that records its arguments and writes prepared images) and stand-in screen shares.

#include "kestro/capture/preview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestro/capture/frame_cutter.hpp"
#include "kestro/capture/preview_pipeline.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "preview_support.hpp"

namespace {

using namespace kestro::capture;
using kestro::capture::test::child_pids;
using kestro::capture::test::wait_until;
using kestro::protocol::CaptureScene;
using Bytes = JpegBytes;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Cutter

struct CutCase {
  const char* name;
  // The bytes handed to the cutter in one go; the streaming cutter below is also fed them one byte
  // at a time.
  Bytes pending;
  // The complete images expected, in stream order, each running from its FF D8 through its FF D9
  // with nothing trimmed.
  std::vector<Bytes> images;
  // What must stay pending after the cut: an unfinished image, or garbage that has not yet been
  // followed by a start marker.
  Bytes after;
};

// Each case runs three ways that must agree on both the images and the leftover: take_jpeg_frames
// on a buffer it edits in place, one JpegFrameCutter given all the bytes at once, and another
// given one byte per push.
TEST(JpegCutter, CutsImagesAndKeepsTheRest) {
  const std::vector<CutCase> cases = {
      {"garbage before", {0x00, 0x11, 0xFF, 0xD8, 0xAA, 0xFF, 0xD9}, {{0xFF, 0xD8, 0xAA, 0xFF, 0xD9}}, {}},
      {"second unfinished",
       {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8, 0x01},
       {{0xFF, 0xD8, 0xFF, 0xD9}},
       {0xFF, 0xD8, 0x01}},
      {"two",
       {0xFF, 0xD8, 0x01, 0xFF, 0xD9, 0xFF, 0xD8, 0x02, 0xFF, 0xD9},
       {{0xFF, 0xD8, 0x01, 0xFF, 0xD9}, {0xFF, 0xD8, 0x02, 0xFF, 0xD9}},
       {}},
      {"no marker", {0x12, 0x34, 0x56}, {}, {0x12, 0x34, 0x56}},
      {"smallest image", {0xFF, 0xD8, 0xFF, 0xD9}, {{0xFF, 0xD8, 0xFF, 0xD9}}, {}},
      // The start marker's own D8 never ends the image: FF D8 D9 is no image.
      {"start is not an end", {0xFF, 0xD8, 0xD9, 0x00}, {}, {0xFF, 0xD8, 0xD9, 0x00}},
      // Garbage stays until a start marker arrives, then goes.
      {"garbage only, trailing FF", {0x01, 0x02, 0xFF}, {}, {0x01, 0x02, 0xFF}},
      {"start marker after garbage", {0x01, 0x02, 0xFF, 0xD8, 0x05}, {}, {0xFF, 0xD8, 0x05}},
      {"three bytes after image", {0xFF, 0xD8, 0xFF, 0xD9, 0x07}, {{0xFF, 0xD8, 0xFF, 0xD9}}, {0x07}},
      {"garbage after image", {0xFF, 0xD8, 0xFF, 0xD9, 0x07, 0x08}, {{0xFF, 0xD8, 0xFF, 0xD9}}, {0x07, 0x08}},
      {"end marker split by FF FF",
       {0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xD9},
       {{0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xD9}},
       {}},
      {"empty", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because take_jpeg_frames removes what it cuts from the buffer it is given, and the
    // pending bytes are checked against `after` afterwards.
    Bytes pending = c.pending;
    EXPECT_EQ(take_jpeg_frames(pending), c.images);
    EXPECT_EQ(pending, c.after);

    // The streaming cutter gives the same, fed whole or one byte at a time.
    JpegFrameCutter whole;
    EXPECT_EQ(whole.push(c.pending), c.images);
    EXPECT_EQ(whole.pending(), c.after);
    JpegFrameCutter bytewise;
    std::vector<Bytes> images;
    // One byte per push splits every two-byte marker across two calls, so an FF at the end of one
    // push has to wait for the next byte.
    for (std::uint8_t b : c.pending) {
      for (auto& image : bytewise.push(Bytes{b})) images.push_back(std::move(image));
    }
    EXPECT_EQ(images, c.images);
    EXPECT_EQ(bytewise.pending(), c.after);
  }
}

// A stream of images of random sizes with garbage between some of them, cut in random pieces
// (markers split across pieces included): the streaming cutter answers exactly what the plain cut,
// called after every piece as the reader does, answers, and leaves the same pending bytes.
TEST(JpegCutter, StreamingMatchesThePlainCutForAnySplit) {
  // A fixed seed, so every run draws the same 200 streams and a failing round number can be
  // reproduced.
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    Bytes stream;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> len(0, 300);
    // From 0 to 12 images per stream; with 0 the stream is empty or holds only the unfinished tail
    // added below.
    const int parts = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < parts; ++i) {
      // About one image in three gets random garbage in front of it, and that garbage may itself
      // contain FF D8 or FF D9.
      if (rng() % 3 == 0) {
        for (int n = len(rng); n > 0; --n) stream.push_back(static_cast<std::uint8_t>(byte(rng)));
      }
      stream.push_back(0xFF);
      stream.push_back(0xD8);
      // One body byte in four is forced to FF, on top of random bytes that happen to be FF, so
      // bodies often hold marker-like pairs that both cutters must treat alike.
      for (int n = len(rng); n > 0; --n)
        stream.push_back(static_cast<std::uint8_t>(rng() % 4 ? byte(rng) : 0xFF));
      stream.push_back(0xFF);
      stream.push_back(0xD9);
    }
    // Half of the streams end with an unfinished image whose last byte is FF, so the leftover must
    // hold a possible marker start.
    if (rng() % 2) stream.insert(stream.end(), {0xFF, 0xD8, 0x01, 0xFF});

    Bytes plain_pending;
    std::vector<Bytes> plain;
    JpegFrameCutter cutter;
    std::vector<Bytes> streamed;
    std::size_t at = 0;
    while (at < stream.size()) {
      // Pieces of 1 to 40 bytes, capped at what remains, so markers often fall across the boundary
      // between two pieces.
      const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + rng() % 40);
      const Bytes piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      // The plain cut works on a buffer that grows piece by piece and is cut after each piece, as
      // the reader calls it.
      plain_pending.insert(plain_pending.end(), piece.begin(), piece.end());
      for (auto& image : take_jpeg_frames(plain_pending)) plain.push_back(std::move(image));
      for (auto& image : cutter.push(piece)) streamed.push_back(std::move(image));
      // The leftover is compared after every piece, not only at the end, so a difference shows in
      // the round where it appears.
      ASSERT_EQ(cutter.pending(), plain_pending) << "round " << round;
    }
    ASSERT_EQ(streamed, plain) << "round " << round;
  }
}

// A writer that never sends a start marker, or an image that never ends, cannot grow the pending
// bytes past the limit; what follows is cut as usual.
TEST(JpegCutter, HugeInputStaysBounded) {
  // Pieces of 64 KiB; `feed` records the largest pending size seen after any push, and that may
  // reach the limit plus one piece at most.
  constexpr std::size_t kPiece = 64 * 1024;
  JpegFrameCutter cutter;  // the real limit
  std::size_t largest = 0;
  std::size_t images = 0;
  auto feed = [&](const Bytes& piece) {
    images += cutter.push(piece).size();
    largest = std::max(largest, cutter.pending().size());
  };

  // 0x5A is never FF, so apart from the last byte this garbage cannot hold a marker; 1024 pieces
  // of 64 KiB make 64 MiB.
  Bytes garbage(kPiece, 0x5A);
  garbage.back() = 0xFF;                         // may begin a marker: kept when the rest goes
  for (int i = 0; i < 1024; ++i) feed(garbage);  // 64 MiB without a start marker
  EXPECT_LE(largest, JpegFrameCutter::kDefaultLimit + kPiece);
  EXPECT_LE(cutter.pending().size(), JpegFrameCutter::kDefaultLimit);
  EXPECT_EQ(images, 0u);

  // The FF kept at the end pairs with the D8 of the next piece.
  feed(Bytes{0xD8, 0x01, 0xFF, 0xD9});
  // The one image is FF D8 01 FF D9, built from the kept FF and the four bytes just fed.
  EXPECT_EQ(images, 1u);

  // An image that never ends: 48 MiB after its start marker.
  feed(Bytes{0xFF, 0xD8});
  // A body of 0x33 holds no FF, so it never ends the image; 768 pieces of 64 KiB make 48 MiB after
  // the start marker.
  const Bytes body(kPiece, 0x33);
  for (int i = 0; i < 768; ++i) feed(body);
  EXPECT_LE(largest, JpegFrameCutter::kDefaultLimit + kPiece);
  // The count stays at 1: no end marker arrived during the long body.
  EXPECT_EQ(images, 1u);

  // A start marker inside a run that is too long: the image restarts there and can still end.
  Bytes with_start(kPiece, 0x44);
  // The start marker sits at offset 100 of the piece fed when i is 300, with 299 pieces of body
  // after it.
  with_start[100] = 0xFF;
  with_start[101] = 0xD8;
  // Still no end marker inside the run, so no image may come out until the FF D9 below.
  for (int i = 0; i < 600; ++i) feed(i == 300 ? with_start : body);
  feed(Bytes{0xFF, 0xD9});
  // The end marker fed afterwards closes a second image and leaves nothing pending.
  EXPECT_EQ(images, 2u);
  EXPECT_TRUE(cutter.pending().empty());

  // A small image after all that comes out whole.
  std::vector<Bytes> last = cutter.push(Bytes{0xFF, 0xD8, 0x09, 0xFF, 0xD9});
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], (Bytes{0xFF, 0xD8, 0x09, 0xFF, 0xD9}));
  EXPECT_LE(largest, JpegFrameCutter::kDefaultLimit + kPiece);
}

TEST(JpegCutter, SmallLimitKeepsOnlyWhatCanStartAnImage) {
  // A limit of 8 bytes, small enough that each push below goes past it.
  JpegFrameCutter cutter(8);
  // Ten bytes with no start marker: everything but the trailing FF goes, since that FF could begin
  // a marker.
  EXPECT_TRUE(cutter.push(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF}).empty());
  EXPECT_EQ(cutter.pending(), (Bytes{0xFF}));
  // The kept FF is followed by 1, not D8, so it cannot start an image and the whole pending buffer
  // is cleared.
  EXPECT_TRUE(cutter.push(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).empty());
  EXPECT_TRUE(cutter.pending().empty());
  // An unfinished image over the limit with a later start marker restarts at that marker.
  EXPECT_TRUE(cutter.push(Bytes{0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD8, 7, 8}).empty());
  EXPECT_EQ(cutter.pending(), (Bytes{0xFF, 0xD8, 7, 8}));
  // The end marker closes the image kept from the restart point.
  EXPECT_EQ(cutter.push(Bytes{0xFF, 0xD9}), (std::vector<Bytes>{{0xFF, 0xD8, 7, 8, 0xFF, 0xD9}}));
}

// ---------------------------------------------------------------------------------------------
// Command lines

TEST(PreviewArgs, FfmpegCommandLines) {
  // The scale filter caps the width at 1920 and keeps the aspect with an even height (-2); -q:v 5
  // sets the MJPEG quality.
  const std::vector<std::string> x11 = {"-nostdin",   "-hide_banner",
                                        "-loglevel",  "error",
                                        "-fflags",    "nobuffer",
                                        "-f",         "x11grab",
                                        "-framerate", "15",
                                        "-i",         ":1",
                                        "-vf",        "scale='min(1920,iw)':-2",
                                        "-q:v",       "5",
                                        "-f",         "mjpeg",
                                        "pipe:1"};
  EXPECT_EQ(x11_preview_args(":1"), x11);
  auto x11_default = x11;
  // Index 11 is the value after -i; an empty display string gives ":0".
  x11_default[11] = ":0";
  EXPECT_EQ(x11_preview_args(""), x11_default);

  const std::vector<std::string> v4l2 = {"-nostdin",  "-hide_banner",
                                         "-loglevel", "error",
                                         "-fflags",   "nobuffer",
                                         "-f",        "v4l2",
                                         "-i",        "/dev/video2",
                                         "-vf",       "scale='min(1920,iw)':-2",
                                         "-q:v",      "5",
                                         "-f",        "mjpeg",
                                         "pipe:1"};
  EXPECT_EQ(v4l2_preview_args(2), v4l2);
  // Index 9 is the device path after -i; the largest 32-bit index prints in full.
  EXPECT_EQ(v4l2_preview_args(4294967295u)[9], "/dev/video4294967295");
}

TEST(PreviewArgs, WaylandPipeline) {
  struct Case {
    int fd;
    const char* node;
    const char* answer;  // the pipeline, or the error's display text
  };
  // The node must be all digits, so "64a", "", " 64" and "-1" are refused; fd -1 is refused even
  // with a valid node, and "x" gets the same remote note, so the remote is checked first; fd 0 is
  // accepted.
  const Case cases[] = {
      {27, "64",
       "pipewiresrc fd=27 path=64 do-timestamp=true ! videoconvert ! jpegenc quality=60 ! fdsink fd=1 "
       "sync=false"},
      {0, "0",
       "pipewiresrc fd=0 path=0 do-timestamp=true ! videoconvert ! jpegenc quality=60 ! fdsink fd=1 "
       "sync=false"},
      {27, "64a", "capture failed: PipeWire node '64a' is not a ScreenCast node id."},
      {27, "", "capture failed: PipeWire node '' is not a ScreenCast node id."},
      {27, " 64", "capture failed: PipeWire node ' 64' is not a ScreenCast node id."},
      {27, "-1", "capture failed: PipeWire node '-1' is not a ScreenCast node id."},
      {-1, "64", "capture failed: Wayland live preview has no PipeWire remote."},
      {-1, "x", "capture failed: Wayland live preview has no PipeWire remote."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const auto pipeline = wayland_preview_pipeline(c.fd, c.node);
    // A pipeline compares by its text, an error by its display text, which carries the "capture
    // failed: " prefix.
    EXPECT_EQ(pipeline ? *pipeline : pipeline.error().to_string(), c.answer);
    if (!pipeline) {
      EXPECT_EQ(pipeline.error().kind, EngineError::Kind::CaptureFailed);
    }
  }
}

TEST(PreviewArgs, GstLaunchGetsThePipelineWordByWord) {
  const auto pipeline = wayland_preview_pipeline(27, "64");
  ASSERT_TRUE(pipeline.has_value());
  EXPECT_EQ(gst_launch_args(*pipeline),
            (std::vector<std::string>{"-q", "pipewiresrc", "fd=27", "path=64", "do-timestamp=true", "!",
                                      "videoconvert", "!", "jpegenc", "quality=60", "!", "fdsink", "fd=1",
                                      "sync=false"}));
  // Splits on runs of whitespace and drops leading and trailing blanks; "-q" always comes first,
  // even for an empty pipeline.
  EXPECT_EQ(gst_launch_args("  a  b "), (std::vector<std::string>{"-q", "a", "b"}));
  EXPECT_EQ(gst_launch_args(""), (std::vector<std::string>{"-q"}));
}

TEST(PreviewTools, MissingToolsNote) {
  const std::string install =
      "\nsudo apt-get install -y gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good "
      "gstreamer1.0-pipewire";
  struct Case {
    PreviewTools tools;
    std::string note;
  };
  // Going by the notes, the four flags are gst-launch-1.0, pipewiresrc, videoconvert and jpegenc,
  // in that order; the missing ones are named in that order, joined by commas and a final "and",
  // and the sentence ends with the install line.
  const Case cases[] = {
      {{true, true, true, true}, ""},
      {{true, false, true, true}, "pipewiresrc is missing." + install},
      {{false, true, true, true}, "gst-launch-1.0 is missing." + install},
      {{false, false, true, true}, "gst-launch-1.0 and pipewiresrc are missing." + install},
      {{true, true, true, false}, "jpegenc is missing." + install},
      {{true, true, false, false}, "videoconvert and jpegenc are missing." + install},
      {{false, true, false, false}, "gst-launch-1.0, videoconvert and jpegenc are missing." + install},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missing_tools_note(c.tools), c.note);
    // ready() is true exactly when there is no note, that is when no part is missing.
    EXPECT_EQ(c.tools.ready(), c.note.empty());
  }
}

TEST(PreviewEdge, FitsThePanel) {
  struct Case {
    std::uint32_t pw, ph, sw, sh;
    double scale;
    std::uint32_t edge;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Worked numbers: 800 at scale 2 gives 1600; 3000 is capped at the source's 1920; a source of 0
  // sets no cap, though 4096 caps everything; a NaN, infinite, negative or negative-zero scale
  // leaves the panel's 640 as it is; a zero panel gives 960; 801 gives 800.
  const Case cases[] = {
      {800, 450, 1920, 1080, 2.0, 1600},   {1000, 600, 0, 0, 1.5, 1500},
      {3000, 2000, 1920, 1080, 1.0, 1920}, {801, 300, 1920, 1080, 1.0, 800},
      {1, 1, 1920, 1080, 2.0, 960},        {640, 360, 1920, 1080, nan, 640},
      {5000, 100, 0, 1080, 1.0, 4096},     {640, 360, 1920, 1080, inf, 640},
      {640, 360, 1920, 1080, -2.0, 640},   {640, 360, 1920, 1080, -0.0, 640},
      {1, 300, 1920, 1080, 1.0, 300},      {0, 0, 1920, 1080, 1.0, 960},
      {3, 1, 1920, 1080, 0.5, 2},          {3, 1, 1920, 1080, 0.4, 960},
      {641, 1, 1920, 1080, 0.5, 320},      {4294967295u, 1, 0, 0, 1e9, 4096},
      {100, 100, 1, 5000, 1.0, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preview_edge_for_panel(c.pw, c.ph, c.sw, c.sh, c.scale), c.edge)
        << c.pw << "x" << c.ph << " source " << c.sw << "x" << c.sh << " scale " << c.scale;
  }
}

// ---------------------------------------------------------------------------------------------
// The preview engine with stand-in children

// A folder with a stand-in ffmpeg: it writes its arguments, one a line, to args.txt and then does
// what `body` says (write images, wait, or end at once).
class StandInFfmpeg {
 public:
  // The script prints each argument on its own line into args.txt before running `body`, so the
  // arguments are recorded even when the body fails.
  explicit StandInFfmpeg(const std::string& body)
      : dir_(*kestro::sys::TempDir::create({}, "kestro-preview-")) {
    program_ = dir_.path() / "ffmpeg";
    std::ofstream(program_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args_path().string() << "'\n"
                            << body << "\n";
    // Only the owner's bits are set, execute included; EndingWithoutAnImage clears the execute bit
    // to make the start fail.
    fs::permissions(program_, fs::perms::owner_all);
    // The engine runs the program named by FFMPEG_PATH, which is this script.
    env_.set("FFMPEG_PATH", program_.string());
  }

  fs::path file(const std::string& name) const { return dir_.path() / name; }
  fs::path args_path() const { return file("args.txt"); }
  // Gives an empty list when the script never ran, because the file is then missing and the read
  // loop does not run.
  std::vector<std::string> args() const {
    std::vector<std::string> lines;
    std::ifstream in(args_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Declared first, so it is built before program_ and env_ and destroyed after them.
  kestro::sys::TempDir dir_;
  fs::path program_;
  kestro::sys::ScopedEnv env_;
};

// A minimal image: FF D8, `body` copies of `tag`, FF D9; the default body makes 68 bytes, and the
// tags used here are never FF.
Bytes image(std::uint8_t tag, std::size_t body = 64) {
  Bytes bytes = {0xFF, 0xD8};
  bytes.insert(bytes.end(), body, tag);
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  return bytes;
}

// An X11 host whose display no server answers (the stand-in does not care), no Wayland.
void x11_environment(kestro::sys::ScopedEnv& env) {
  env.set("DISPLAY", ":4095").unset("WAYLAND_DISPLAY").unset("KESTROVA_PORTAL_NODE");
}

RecordRequest request_for(CaptureScene scene, std::optional<std::uint32_t> camera = std::nullopt) {
  RecordRequest request;
  request.scene = scene;
  request.camera_index = camera;
  return request;
}

// Ten images, the last written in two pieces, then the child ends on its own.
TEST(LivePreviewEngine, ChildThatEndsAfterTenImages) {
  struct Case {
    CaptureScene scene;
    std::optional<std::uint32_t> camera;
    std::vector<std::string> args;
  };
  // The screen-and-camera scene still previews the screen with x11grab; a camera with no index
  // uses device 0.
  const Case cases[] = {
      {CaptureScene::Screen, std::nullopt, x11_preview_args(":4095")},
      {CaptureScene::ScreenAndCamera, 3, x11_preview_args(":4095")},
      {CaptureScene::Camera, std::nullopt, v4l2_preview_args(0)},
      {CaptureScene::Camera, 3, v4l2_preview_args(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[9]);
    kestro::sys::ScopedEnv env;
    x11_environment(env);
    // The script writes a.bin, pauses 0.2 s, writes b.bin and then ends, so the child exits by
    // itself.
    StandInFfmpeg ffmpeg("cat \"$(dirname \"$0\")/a.bin\"; sleep 0.2; cat \"$(dirname \"$0\")/b.bin\"");
    Bytes first, second;
    for (std::uint8_t i = 1; i <= 9; ++i) {
      const Bytes one = image(i);
      first.insert(first.end(), one.begin(), one.end());
    }
    // Body of 200000 bytes: only its first 1000 bytes go into a.bin, so the tenth image is
    // complete only after the pause.
    const Bytes tenth = image(10, 200000);  // longer than one read of the pipe
    first.insert(first.end(), tenth.begin(), tenth.begin() + 1000);
    second.assign(tenth.begin() + 1000, tenth.end());
    std::ofstream(ffmpeg.file("a.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
    std::ofstream(ffmpeg.file("b.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));

    LivePreview preview = start_live_preview_at(request_for(c.scene, c.camera), 960);
    // The child's own end is what turns the preview unavailable.
    ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
    EXPECT_EQ(ffmpeg.args(), c.args);
    EXPECT_EQ(preview.preview_note(), "Preview stopped.");
    EXPECT_EQ(preview.latest_jpeg(), tenth);
    // Ten images give generation 10: asking since 10 gives nothing, and since 9 or since 0 both
    // give only the latest image, never an older one.
    EXPECT_EQ(preview.latest_jpeg_since(10), std::nullopt);
    EXPECT_EQ(preview.latest_jpeg_since(9), std::pair(std::uint64_t{10}, tenth));
    EXPECT_EQ(preview.latest_jpeg_since(0), std::pair(std::uint64_t{10}, tenth));
    EXPECT_EQ(preview.preview_shared(), std::nullopt);
    // In the camera scene the camera frames carry the same images and generation; the screen
    // scenes have none.
    if (c.scene == CaptureScene::Camera) {
      EXPECT_EQ(preview.latest_camera_jpeg_since(4), std::pair(std::uint64_t{10}, tenth));
      EXPECT_EQ(preview.latest_camera_jpeg_since(10), std::nullopt);
    } else {
      EXPECT_EQ(preview.latest_camera_jpeg_since(0), std::nullopt);
    }
    // Unlike a stop while the child runs, a stop after the child has ended keeps the note state
    // and the last image.
    preview.stop();
    // Stopping after the end keeps what the end left.
    EXPECT_TRUE(preview.reports_unavailable());
    EXPECT_EQ(preview.latest_jpeg(), tenth);
  }
}

TEST(LivePreviewEngine, EndingWithoutAnImage) {
  kestro::sys::ScopedEnv env;
  x11_environment(env);
  {
    // A child that writes nothing and exits cleanly still counts as a failure, because no image
    // arrived.
    StandInFfmpeg ffmpeg("exit 0");
    LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen));
    ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
    EXPECT_EQ(preview.preview_note(), "Live preview did not receive a frame.");
    EXPECT_EQ(preview.latest_jpeg(), std::nullopt);
    EXPECT_EQ(preview.latest_jpeg_since(0), std::nullopt);
  }
  {
    // Garbage only: nothing counts as an image.
    StandInFfmpeg ffmpeg("printf 'no images here\\377'");
    LivePreview preview = LivePreview::start(request_for(CaptureScene::Camera));
    ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
    EXPECT_EQ(preview.preview_note(), "Live preview did not receive a frame.");
    EXPECT_EQ(preview.latest_camera_jpeg_since(0), std::nullopt);
  }
  {
    // A program that cannot be run.
    StandInFfmpeg ffmpeg("exit 0");
    const auto path = ffmpeg.file("ffmpeg");
    // Without the execute bit the start fails, and the note is the program path with the system's
    // error text.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen));
    ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
    EXPECT_EQ(preview.preview_note(), path.string() + ": Permission denied");
  }
}

TEST(LivePreviewEngine, StopWhileTheChildRuns) {
  kestro::sys::ScopedEnv env;
  x11_environment(env);
  // The printf writes FF D8, "ab", FF D9, which is one image; exec makes the 30 s sleep the child
  // itself, so stop has to kill it.
  StandInFfmpeg ffmpeg("printf '\\377\\330ab\\377\\331'; exec sleep 30");
  const auto before = child_pids();
  LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen));
  ASSERT_TRUE(wait_until([&] { return preview.latest_jpeg().has_value(); }));
  EXPECT_EQ(preview.preview_note(), std::nullopt);
  EXPECT_GT(child_pids().size(), before.size());

  const auto started = std::chrono::steady_clock::now();
  preview.stop();
  // Stop has to return well before the 30 s sleep would end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(child_pids(), before);  // killed and reaped
  // A stop clears the note, the unavailable flag and the image, unlike the child ending by itself.
  EXPECT_FALSE(preview.reports_unavailable());
  EXPECT_EQ(preview.preview_note(), std::nullopt);
  EXPECT_EQ(preview.latest_jpeg(), std::nullopt);  // emptied by the stop
}

TEST(LivePreviewEngine, DroppingStopsToo) {
  kestro::sys::ScopedEnv env;
  x11_environment(env);
  StandInFfmpeg ffmpeg("exec sleep 30");
  const auto before = child_pids();
  {
    LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen));
    ASSERT_TRUE(wait_until([&] { return child_pids().size() > before.size(); }));
    // The moved-to value now owns the running child.
    LivePreview moved = std::move(preview);  // the moved-from value neither stops nor answers
    EXPECT_FALSE(preview.reports_unavailable());
    EXPECT_EQ(preview.latest_jpeg(), std::nullopt);
  }
  // Leaving the block destroys `moved`, which kills and reaps the child.
  EXPECT_EQ(child_pids(), before);
}

TEST(LivePreviewEngine, NoDisplay) {
  kestro::sys::ScopedEnv env;
  env.unset("DISPLAY").unset("WAYLAND_DISPLAY").unset("KESTROVA_PORTAL_NODE");
  StandInFfmpeg ffmpeg("exit 0");
  LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen));
  ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
  EXPECT_EQ(preview.preview_note(), "Linux live preview needs a Wayland session or an X11 DISPLAY.");
  // No args file means the script never ran.
  EXPECT_FALSE(fs::exists(ffmpeg.args_path()));  // no child was started
}

// The Wayland screen, with screen shares that stand in for the portal.
class WaylandPreview : public ::testing::Test {
 protected:
  // Only the variables count here; no compositor runs, since each test passes its own screen-share
  // opener.
  void SetUp() override {
    env_.set("WAYLAND_DISPLAY", "wayland-test").unset("DISPLAY").unset("KESTROVA_PORTAL_NODE");
  }
  kestro::sys::ScopedEnv env_;
};

// The opener blocks until released; while it waits the note reads "Waiting for screen pick" and
// the preview is not yet unavailable.
TEST_F(WaylandPreview, WaitsForThePickAndEndsOnItsTimeOut) {
  std::atomic<bool> release{false};
  std::optional<std::chrono::steady_clock::time_point> pick;
  bool cursor = false;
  PreviewOptions options;
  options.open_screen_share = [&](bool show_cursor, const kestro::sys::CancelToken&,
                                  std::optional<std::chrono::steady_clock::time_point> pick_started)
      -> std::expected<ScreenShare, EngineError> {
    cursor = show_cursor;
    pick = pick_started;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A message error becomes the note as written, without the "capture failed: " prefix.
    return std::unexpected(EngineError::message("The screen pick timed out."));
  };
  RecordRequest request = request_for(CaptureScene::Screen);
  request.show_cursor = false;
  const auto before = std::chrono::steady_clock::now();
  LivePreview preview = LivePreview::start(request, options);
  ASSERT_TRUE(wait_until([&] { return preview.preview_note() == "Waiting for screen pick"; }));
  EXPECT_FALSE(preview.reports_unavailable());
  release = true;
  ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
  EXPECT_EQ(preview.preview_note(), "The screen pick timed out.");
  EXPECT_EQ(preview.latest_jpeg(), std::nullopt);
  ASSERT_TRUE(pick.has_value());
  // The pick time handed to the opener is taken no earlier than the start.
  EXPECT_GE(*pick, before);
  // The request's show_cursor reaches the opener unchanged.
  EXPECT_FALSE(cursor);
}

TEST_F(WaylandPreview, StopDuringThePick) {
  PreviewOptions options;
  options.open_screen_share =
      [](bool, const kestro::sys::CancelToken& stop,
         std::optional<std::chrono::steady_clock::time_point>) -> std::expected<ScreenShare, EngineError> {
    // Returns only when the cancel token fires, so the stop below returns only if it cancels the
    // opener.
    stop.wait_for(std::chrono::hours(1));
    return std::unexpected(EngineError::capture_failed("screen share cancelled"));
  };
  LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen), options);
  ASSERT_TRUE(wait_until([&] { return preview.preview_note().has_value(); }));
  preview.stop();
  // An error that the opener returns because of the stop leaves no note behind.
  EXPECT_EQ(preview.preview_note(), std::nullopt);
  EXPECT_FALSE(preview.reports_unavailable());
}

TEST_F(WaylandPreview, ShareFailures) {
  struct Case {
    const char* name;
    std::expected<ScreenShare, EngineError> share;
    std::string note;
  };
  // A share holds a node string, a remote descriptor and the hold; fd -1 gives the remote note,
  // and "4a" fails the pipeline's node check.
  const Case cases[] = {
      {"no remote", ScreenShare{"42", -1, nullptr}, "Wayland live preview needs the portal PipeWire remote."},
      {"bad node", ScreenShare{"4a", 0, nullptr},
       "capture failed: PipeWire node '4a' is not a ScreenCast node id."},
      {"portal error", std::unexpected(EngineError::capture_failed("ScreenCast Start: denied")),
       "capture failed: ScreenCast Start: denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The opener takes over the only strong reference, so `watch` expires only once whoever holds
    // the share lets it go.
    auto released = std::make_shared<int>(0);
    std::weak_ptr<int> watch = released;
    PreviewOptions options;
    options.open_screen_share =
        [&c, &released](
            bool, const kestro::sys::CancelToken&,
            std::optional<std::chrono::steady_clock::time_point>) -> std::expected<ScreenShare, EngineError> {
      // Moved out of the test's pointer; in the portal-error case the hold dies inside the opener
      // itself.
      std::shared_ptr<int> hold = std::move(released);
      if (!c.share) return c.share;
      ScreenShare share = *c.share;
      share.hold = std::move(hold);
      return share;
    };
    LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen), options);
    ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
    EXPECT_EQ(preview.preview_note(), c.note);
    EXPECT_EQ(preview.preview_shared(), std::nullopt);
    preview.stop();
    EXPECT_TRUE(watch.expired());  // the grant was let go
  }
}

// The node override: no waiting note, no negotiation, and no remote for GStreamer.
TEST_F(WaylandPreview, NodeOverride) {
  // The node override skips negotiation, so there is no descriptor and the preview ends with the
  // remote note.
  env_.set("KESTROVA_PORTAL_NODE", "42");
  LivePreview preview = LivePreview::start(request_for(CaptureScene::Screen));
  ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
  EXPECT_EQ(preview.preview_note(), "Wayland live preview needs the portal PipeWire remote.");

  // A value with a space is refused with a note that names the variable.
  env_.set("KESTROVA_PORTAL_NODE", "4 2");
  LivePreview bad = LivePreview::start(request_for(CaptureScene::Screen));
  ASSERT_TRUE(wait_until([&] { return bad.reports_unavailable(); }));
  EXPECT_EQ(bad.preview_note(),
            "capture failed: KESTROVA_PORTAL_NODE '4 2' is not a ScreenCast PipeWire node id");
}

// The camera needs no portal, even on Wayland.
TEST_F(WaylandPreview, CameraNeedsNoPortal) {
  // On Wayland the camera still runs ffmpeg on device 0, and the screen-share opener must never be
  // called.
  StandInFfmpeg ffmpeg("printf '\\377\\330ab\\377\\331'");
  bool asked = false;
  PreviewOptions options;
  options.open_screen_share =
      [&asked](
          bool, const kestro::sys::CancelToken&,
          std::optional<std::chrono::steady_clock::time_point>) -> std::expected<ScreenShare, EngineError> {
    asked = true;
    return std::unexpected(EngineError::message("unexpected"));
  };
  LivePreview preview = LivePreview::start(request_for(CaptureScene::Camera), options);
  ASSERT_TRUE(wait_until([&] { return preview.reports_unavailable(); }));
  EXPECT_EQ(preview.preview_note(), "Preview stopped.");
  EXPECT_EQ(ffmpeg.args(), v4l2_preview_args(0));
  EXPECT_FALSE(asked);
}

}  // namespace
