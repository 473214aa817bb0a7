// The pure parts of a take: the progress test, the progress file's name, the redaction of secrets,
// ffmpeg's device list and the GStreamer bridge, the per-source plan, the click watch, and the reply
// monitor's collector and extractors fed with dbus-monitor's text.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/clicks.hpp"
#include "kestro/capture/iso.hpp"
#include "kestro/capture/portal.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/capture/redact.hpp"
#include "kestro/capture/reply_monitor.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace {

using namespace kestro::capture;
using namespace std::chrono_literals;
using kestro::protocol::EngineError;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Progress

TEST(Progress, FrameCountsOnlyAboveZero) {
  // Each case pairs the text of ffmpeg's progress output with whether `progress_has_frame` should
  // find a frame count in it.
  struct Case {
    const char* text;
    bool ready;
  };
  // The table shows the rules. A value counts only above zero, and any later line can supply it,
  // so "frame=0\nframe=12" is ready. Spaces and tabs after '=' are skipped. The digits end at a
  // newline or carriage return. Any non-digit, or a value past 2^64-1, makes the value not count.
  // The key is matched anywhere in a line, so "drop_frame=3" counts.
  const Case cases[] = {
      {"frame=0\nframe=12\n", true},
      {"frame=0\nfps=0.0\nprogress=continue\n", false},
      {"", false},
      {"frame=\n", false},
      {"frame=   12", true},
      {"frame=\t7\r", true},
      {"frame=0\rframe=3", true},    // a carriage return ends a line too
      {"frame=0 frame=5\n", false},  // only the text up to the next frame= counts
      {"frame=x12\n", false},
      {"frame=18446744073709551615\n", true},   // the largest 64-bit number
      {"frame=18446744073709551616\n", false},  // one more does not fit
      {"bitrate=N/A\nout_time=00:00:00\nframe=1\n", true},
      {"drop_frame=3\n", true},  // the line holds "frame=" after "drop_"
  };
  // Streaming the text into the failure message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(progress_has_frame(c.text), c.ready) << c.text;
}

// `progress_path_for` swaps only the last extension for ".progress", or appends it when there is
// none. So "a.b.mov" keeps "a.b".
TEST(Progress, FileNamedAfterTheTake) {
  EXPECT_EQ(progress_path_for("/v/take-17.mp4"), fs::path("/v/take-17.progress"));
  EXPECT_EQ(progress_path_for("/v/clip"), fs::path("/v/clip.progress"));
  EXPECT_EQ(progress_path_for("/v/a.b.mov"), fs::path("/v/a.b.progress"));
}

// ---------------------------------------------------------------------------------------------
// Redaction

TEST(Redaction, AddressesTokensAndKey) {
  // The key is set with spaces around it; the cases show it is matched without them.
  kestro::sys::ScopedEnv env;
  env.set("KESTROVA_STREAM_KEY", "  sk_live_0123456789  ");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"rtmp://live.example.net/app/streamkey", "rtmp://live.example.net/app"},
      {"to rtmps://h:443//app//k/more?x=1 done", "to rtmps://h:443/app done"},
      {"rtmp://host", "rtmp://host"},
      {"rtmp:///app/key", "rtmp://"},
      {"rtmp://host/?secret", "rtmp://host"},
      {"a bearer=tok&x=1 b", "a bearer=***&x=1 b"},
      {"authorization=Basic\tnext", "authorization=***\tnext"},
      {"xbearer=", "xbearer=***"},
      {"Bearer=keep", "Bearer=keep"},
      {"key sk_live_0123456789 twice sk_live_0123456789", "key *** twice ***"},
      {"first rtmp://a/b/c then rtmps://d/e/f", "first rtmp://a/b then rtmps://d/e"},
  };
  for (const auto& c : cases) EXPECT_EQ(publish::redact_stream_secrets(c.in), c.out) << c.in;
}

// A key of seven characters is not searched for, so it stays in the text. With the variable unset,
// text passes through unchanged.
TEST(Redaction, ShortKeyIsNotSearched) {
  kestro::sys::ScopedEnv env;
  env.set("KESTROVA_STREAM_KEY", "abc1234");
  EXPECT_EQ(publish::redact_stream_secrets("abc1234 stays"), "abc1234 stays");
  env.unset("KESTROVA_STREAM_KEY");
  EXPECT_EQ(publish::redact_stream_secrets("nothing to hide"), "nothing to hide");
}

// ---------------------------------------------------------------------------------------------
// ffmpeg without a PipeWire input

constexpr std::string_view kDevices =
    "Devices:\n D. = Demuxing supported\n .E = Muxing supported\n --\n DE alsa            ALSA audio output\n"
    "  E opengl          OpenGL output\n DE video4linux2,v4l2 Video4Linux2 output device\n"
    " D  x11grab         X11 screen capture, using XCB\n";

// Only entries after the "--" line count, and only those with 'D' in the first column. A
// comma-separated alias such as "v4l2" matches too. An input-like line before the list header is
// ignored.
TEST(Devices, ListedInputs) {
  EXPECT_TRUE(devices_list_has_input(kDevices, "x11grab"));
  EXPECT_TRUE(devices_list_has_input(kDevices, "v4l2"));
  EXPECT_FALSE(devices_list_has_input(kDevices, "opengl"));  // output only
  EXPECT_FALSE(devices_list_has_input(kDevices, "pipewire"));
  EXPECT_FALSE(devices_list_has_input(" D  pipewire  before the list\n", "pipewire"));
  EXPECT_TRUE(devices_list_has_input(std::string(kDevices) + " D  pipewire        PipeWire\n", "pipewire"));
}

// `route_pipewire_input_to_stdin` rewrites "-f pipewire -i NODE" in place, so ffmpeg reads
// yuv4mpegpipe from pipe:0, and returns the node. Arguments with no pipewire input stay unchanged
// and give nullopt.
TEST(Bridge, PipeWireInputReadFromStandardInput) {
  std::vector<std::string> args{"-nostdin", "-y",   "-thread_queue_size",
                                "1024",     "-f",   "pipewire",
                                "-i",       "57",   "-map",
                                "0:v:0",    "-c:v", "libx264",
                                "out.mp4"};
  // Only the format value and the input value differ from the original arguments.
  std::vector<std::string> expected = args;
  expected[5] = "yuv4mpegpipe";
  expected[7] = "pipe:0";
  EXPECT_EQ(route_pipewire_input_to_stdin(args), "57");
  EXPECT_EQ(args, expected);
  std::vector<std::string> x11{"-f", "x11grab", "-i", ":0", "out.mp4"};
  const auto before = x11;
  EXPECT_EQ(route_pipewire_input_to_stdin(x11), std::nullopt);
  EXPECT_EQ(x11, before);

  // The bridge is a pipewiresrc pipeline that writes y4m frames to standard output (fd=1). The
  // first argument becomes "path=", the second "fd=" before it, the third the framerate caps, and
  // the fourth the keepalive time.
  const std::vector<std::string> with_fd{"-e",
                                         "-q",
                                         "pipewiresrc",
                                         "fd=3",
                                         "path=57",
                                         "do-timestamp=true",
                                         "keepalive-time=33",
                                         "!",
                                         "videorate",
                                         "!",
                                         "video/x-raw,framerate=30/1",
                                         "!",
                                         "videoconvert",
                                         "!",
                                         "video/x-raw,format=I420",
                                         "!",
                                         "y4menc",
                                         "!",
                                         "fdsink",
                                         "fd=1"};
  EXPECT_EQ(pipewire_bridge_args("57", 3, 30, 33), with_fd);
  // With no descriptor the "fd=" element is left out, so the path and the caps each sit one
  // position earlier than with a descriptor.
  const auto without = pipewire_bridge_args("42", std::nullopt, 60, 16);
  EXPECT_EQ(without[3], "path=42");
  EXPECT_EQ(without[9], "video/x-raw,framerate=60/1");
}

// ---------------------------------------------------------------------------------------------
// Per-source plan

class IsoPlan : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder. `folder()` nests two levels that do not exist yet, so
  // the code under test must create parents.
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestro-iso-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
  }
  fs::path folder() const { return dir_->path() / "p" / "s"; }
  std::optional<kestro::sys::TempDir> dir_;
};

// On Linux `start_excluding` creates the folder and then refuses, leaving the folder empty.
TEST_F(IsoPlan, LinuxPlansThenRefuses) {
  const std::vector<IsoSource> sources{{"display-1", "display", "Main", 1, std::nullopt},
                                       {"microphone-0", "microphone", "Mic", std::nullopt, std::nullopt}};
  auto started = IsoSession::start_excluding(folder(), sources, {"Slack"}, 1920);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().to_string(), "unsupported: ISO capture is implemented for macOS");
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(fs::is_empty(folder()));  // no media file, no session.json
}

// Tracks are named after the sanitized id: display and camera get ".mp4", microphone gets ".m4a".
// An empty id becomes "track". The label and source_id are kept as given, and a repeated id gives
// the same path twice.
TEST_F(IsoPlan, TracksNamedFromSanitizedIds) {
  const std::vector<IsoSource> sources{{"display-1", "display", "Main", {}, {}},
                                       {"microphone-0", "microphone", "Mic", {}, {}},
                                       {"", "camera", "Cam", {}, {}},
                                       {"Cam 1/\xC3\xA9", "camera", "Face", {}, {}},
                                       {"display-1", "display", "Again", {}, {}}};
  auto session = IsoSession::plan_in(folder(), sources, false, {}, 1280);
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  const auto& t = session->tracks();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].path, (folder() / "display-1.mp4").string());
  EXPECT_EQ(t[1].path, (folder() / "microphone-0.m4a").string());
  EXPECT_EQ(t[2].path, (folder() / "track.mp4").string());
  EXPECT_EQ(t[3].path, (folder() / "Cam_1__.mp4").string());
  EXPECT_EQ(t[4].path, t[0].path);  // no de-duplication
  EXPECT_EQ(t[3].label, "Face");
  EXPECT_EQ(t[3].source_id, "Cam 1/\xC3\xA9");
}

// The kind is matched case-sensitively, so "Display" is refused. By then the folder already
// exists.
TEST_F(IsoPlan, UnknownKindIsRefusedAfterTheFolder) {
  auto session = IsoSession::plan_in(folder(), {{"display-1", "Display", "x", {}, {}}}, false, {}, 0);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().to_string(), "unknown ISO source kind: Display");
  EXPECT_TRUE(fs::is_directory(folder()));
}

// A regular file at "p" makes creating "p/s" fail. The error is a plain Message that carries the
// OS text and code.
TEST_F(IsoPlan, FolderThatCannotBeMade) {
  ASSERT_TRUE(kestro::sys::write_file_atomic(dir_->path() / "p", "a file").has_value());
  auto session = IsoSession::plan_in(folder(), {}, false, {}, 0);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().kind, EngineError::Kind::Message);
  EXPECT_EQ(session.error().to_string(), "Not a directory (os error 20)");
}

// `stop` consumes the session and sets the shared stop flag. It writes session.json with two-space
// indentation, with fields in the order source_id, label, kind, path.
TEST_F(IsoPlan, StopWritesTheSessionFile) {
  auto session = IsoSession::plan_in(folder(), {{"camera-0", "camera", "Cam", {}, 0}}, true, {"A"}, 1920);
  ASSERT_TRUE(session.has_value());
  const std::uint64_t started = session->started_unix_ms();
  // The flag is taken before the move so it can still be read after `stop` consumes the session.
  const auto flag = session->stop_flag();
  auto [tracks, clicks] = std::move(*session).stop();
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(clicks.empty());
  ASSERT_EQ(tracks.size(), 1u);
  auto text = kestro::sys::read_file(folder() / "session.json");
  ASSERT_TRUE(text.has_value());
  const std::string expected =
      "{\n  \"started_unix_ms\": " + std::to_string(started) +
      ",\n  \"tracks\": [\n    {\n      \"source_id\": \"camera-0\",\n      \"label\": "
      "\"Cam\",\n      \"kind\": \"camera\",\n      \"path\": \"" +
      (folder() / "camera-0.mp4").string() + "\"\n    }\n  ]\n}";
  EXPECT_EQ(*text, expected);
}

// Even with no sources, `stop` writes session.json, with an empty tracks array.
TEST_F(IsoPlan, EmptySessionFileHasAnEmptyList) {
  auto session = IsoSession::plan_in(folder(), {}, false, {}, 0);
  ASSERT_TRUE(session.has_value());
  (void)std::move(*session).stop();
  auto text = kestro::sys::read_file(folder() / "session.json");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"tracks\": []"), std::string::npos) << *text;
}

// Letters, digits, '_' and '-' are kept. '.', ' ' and '/' become '_'. Each non-ASCII character
// becomes one underscore whatever its byte length, which is why two escaped sequences give two
// characters.
TEST(IsoSanitize, OneUnderscorePerCharacter) {
  EXPECT_EQ(iso::sanitize("Cam 1/\xC3\xA9"), "Cam_1__");
  EXPECT_EQ(iso::sanitize("a_b.c-D9"), "a_b_c-D9");
  EXPECT_EQ(iso::sanitize("\xF0\x9F\x8E\xA5x"), "_x");
  EXPECT_EQ(kestro::json::char_count(iso::sanitize("\xE2\x82\xAC\xE2\x82\xAC")), 2u);
}

// ---------------------------------------------------------------------------------------------
// Click watch

TEST(ClickWatchTest, StoppedAtOnceGivesNoClicks) {
  // Collecting again after a stop returns an empty list, not an error.
  auto watch = ClickWatch::start();
  ASSERT_TRUE(watch.has_value());
  EXPECT_TRUE(watch->stop_and_collect().empty());
  EXPECT_TRUE(watch->stop_and_collect().empty());  // a second collect finds nothing
}

// The token is copied out so it can be checked after the watch is destroyed. Destroying the watch
// cancels it. The sleep gives the watch's thread time to start first.
TEST(ClickWatchTest, DroppingAWatchEndsItsThread) {
  std::optional<kestro::sys::CancelToken> token;
  {
    auto watch = ClickWatch::start();
    ASSERT_TRUE(watch.has_value());
    token = watch->stop_token();
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_TRUE(token->cancelled());
}

// An empty click list writes no side file at all.
TEST(ClickWatchTest, EmptyListStoresNothing) {
  auto d = kestro::sys::TempDir::create({}, "kestro-clicks-");
  ASSERT_TRUE(d.has_value());
  clicks::store_recorded(d->path() / "take.mp4", {});
  EXPECT_TRUE(fs::is_empty(d->path()));
}

// The side file is named from the take's stem plus ".timeline.json", and the click reads back
// equal.
TEST(ClickWatchTest, ClicksGoIntoTheSideFile) {
  auto d = kestro::sys::TempDir::create({}, "kestro-clicks-");
  ASSERT_TRUE(d.has_value());
  kestro::project::ClickEvent click;
  click.id = "click-1";
  click.time_ms = 1200;
  click.kind = "single";
  clicks::store_recorded(d->path() / "take-5.mp4", {click});
  auto text = kestro::sys::read_file(d->path() / "take-5.timeline.json");
  ASSERT_TRUE(text.has_value());
  auto timeline = kestro::json::from_str<kestro::project::Timeline>(*text);
  ASSERT_TRUE(timeline.has_value());
  ASSERT_EQ(timeline->events.size(), 1u);
  EXPECT_EQ(timeline->events[0], click);
}

// ---------------------------------------------------------------------------------------------
// Reply monitor, fed with dbus-monitor's text

constexpr std::string_view kOwner = ":1.8";
// There are two request paths, so tests can check that a wait takes one response and leaves the
// other in the queue.
constexpr std::string_view kCreatePath = "/org/freedesktop/portal/desktop/request/1_10/kestro77c";
constexpr std::string_view kStartPath = "/org/freedesktop/portal/desktop/request/1_10/kestro77t";

// Builds a dbus-monitor signal line in which only the sender, the path and the member vary.
std::string header(std::string_view sender, std::string_view path, std::string_view member = "Response") {
  return "signal time=1797238095.616930 sender=" + std::string(sender) +
         " -> destination=:1.10 serial=56 path=" + std::string(path) +
         "; interface=org.freedesktop.portal.Request; member=" + std::string(member);
}

// A CreateSession response body: response code 0, then a results array holding session_handle. The
// closing "   ]" ends the results.
const std::vector<std::string> kCreateBody = {
    "   uint32 0",
    "   array [",
    "      dict entry(",
    "         string \"session_handle\"",
    "         variant             string \"/org/freedesktop/portal/desktop/session/1_10/kestrosess77\"",
    "      )",
    "   ]"};

// Lines pushed into `queue_` are read by `monitor_`. `wait_for` builds a wait for the owner
// `kOwner` with a 30 ms slice and the shared stop token.
class Collector : public ::testing::Test {
 protected:
  void feed(const std::vector<std::string>& lines) {
    for (const auto& l : lines) queue_->push(l);
  }
  ResponseWait wait_for(std::string_view path, std::chrono::nanoseconds timeout = 2s) {
    ResponseWait w;
    w.request_path = std::string(path);
    w.sender = std::string(kOwner);
    w.timeout = timeout;
    w.stop = stop_;
    w.slice = 30ms;
    return w;
  }
  std::expected<std::string, EngineError> collect(const ResponseWait& w) {
    return wait_for_response(monitor_, nullptr, w);
  }
  std::shared_ptr<LineQueue> queue_ = std::make_shared<LineQueue>();
  ResponseMonitor monitor_ = ResponseMonitor::over(queue_);
  kestro::sys::CancelToken stop_;
};

// Each line is followed by a newline, the form in which the collector returns text.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Signals from other senders, and unrelated lines that contain the path, are skipped. The text
// runs from the matching header through the body.
TEST_F(Collector, TakesTheOwnersResponseUpToTheNextSignal) {
  feed({header("org.freedesktop.DBus", "/org/freedesktop/DBus", "NameAcquired"), "   string \":1.0\"",
        "   unrelated " + std::string(kCreatePath)});
  feed({header(kOwner, kCreatePath)});
  feed(kCreateBody);
  feed({header(kOwner, kStartPath), "   uint32 0"});
  auto text = collect(wait_for(kCreatePath));
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  std::vector<std::string> all{header(kOwner, kCreatePath)};
  all.insert(all.end(), kCreateBody.begin(), kCreateBody.end());
  EXPECT_EQ(*text, joined(all));
  EXPECT_EQ(portal_session_handle(*text), "/org/freedesktop/portal/desktop/session/1_10/kestrosess77");
  // The closing "   ]" ended the text: the next signal is still there for the Start wait.
  auto start = collect(wait_for(kStartPath, 2s));
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(*start, header(kOwner, kStartPath) + "\n   uint32 0\n");
}

// A new signal line ends the open text and is consumed with it. So the later Start wait finds
// nothing and times out after 200 ms.
TEST_F(Collector, NextSignalEndsAnOpenTextAndGoesWithIt) {
  feed({header(kOwner, kCreatePath), "   uint32 2", header(kOwner, kStartPath), "   uint32 0"});
  auto text = collect(wait_for(kCreatePath));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, header(kOwner, kCreatePath) + "\n   uint32 2\n");
  auto start = collect(wait_for(kStartPath, 200ms));
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(
      start.error().to_string(),
      "capture failed: timed out waiting for the XDG ScreenCast response on " + std::string(kStartPath));
}

// A signal from another sender is skipped with its whole body, so node 666 is never read and 57
// is.
TEST_F(Collector, SignalsFromAnyoneButThePortalAreIgnored) {
  feed({header(":1.66", kStartPath), "   uint32 0", "   string \"streams\"", "   uint32 666"});
  feed({header(kOwner, kStartPath), "   uint32 0", "   array [", "   string \"streams\"", "   uint32 57"});
  auto text = collect(wait_for(kStartPath));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(portal_stream_node(*text), "57");
}

// An empty sender matches no signal, so the wait ends in failure.
TEST_F(Collector, NoOwnerAcceptsNothing) {
  feed({header(kOwner, kStartPath), "   uint32 0"});
  auto w = wait_for(kStartPath, 150ms);
  w.sender.clear();
  EXPECT_FALSE(collect(w).has_value());
}

// With nothing queued after the body, the first empty 30 ms slice ends the wait long before its 10
// s deadline.
TEST_F(Collector, ResponseWithNothingAfterItEndsAtAnEmptyWait) {
  feed({header(kOwner, kCreatePath)});
  feed(kCreateBody);
  const auto w = wait_for(kCreatePath, 10s);
  const auto began = std::chrono::steady_clock::now();
  auto text = collect(w);
  ASSERT_TRUE(text.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);  // not the deadline
}

// With a 30 s slice and a 60 s deadline, only the closing "]" of the results can end this wait
// within 10 s.
TEST_F(Collector, ClosedResultsEndTheResponseWithoutWaiting) {
  feed({header(kOwner, kCreatePath)});
  feed(kCreateBody);
  auto w = wait_for(kCreatePath, 60s);
  w.slice = 30s;  // neither an empty wait nor the deadline can end it
  auto text = std::async(std::launch::async, [&] { return collect(w); });
  ASSERT_EQ(text.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(portal_session_handle(text.get().value()),
            "/org/freedesktop/portal/desktop/session/1_10/kestrosess77");
}

// At the deadline, a started response is returned as partial text rather than as an error. The
// extractor then reports that no streams were granted.
TEST_F(Collector, PartialTextAtTheDeadline) {
  feed({header(kOwner, kStartPath), "   array ["});
  auto text = collect(wait_for(kStartPath, 150ms));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, header(kOwner, kStartPath) + "\n   array [\n");
  EXPECT_EQ(
      portal_stream_node(*text).error().to_string(),
      "capture failed: ScreenCast Start response had no streams. SelectSources and Start did not grant a "
      "PipeWire node.");
}

// A signal line that comes right after the header, before any number, is kept as body. A signal
// after a number ends the text.
TEST_F(Collector, SignalLineBeforeAnyNumberIsCollected) {
  feed({header(kOwner, kStartPath), header(":1.3", "/other"), "   uint32 0", header(":1.3", "/next")});
  auto text = collect(wait_for(kStartPath));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, header(kOwner, kStartPath) + "\n" + header(":1.3", "/other") + "\n   uint32 0\n");
}

// A zero timeout fails with CaptureFailed even though a matching response is already queued.
TEST_F(Collector, ZeroTimeoutEndsAtOnce) {
  feed({header(kOwner, kStartPath), "   uint32 0"});
  auto text = collect(wait_for(kStartPath, 0s));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind, EngineError::Kind::CaptureFailed);
}

// A token cancelled before the wait makes it fail at once with "screen share cancelled".
TEST_F(Collector, StopFlagCancels) {
  stop_.cancel();
  auto text = collect(wait_for(kStartPath));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().to_string(), "capture failed: screen share cancelled");
}

// A timed-out pick wait gives a plain Message instead of a CaptureFailed error.
TEST_F(Collector, PickTimeOutIsAPlainMessage) {
  auto w = wait_for(kStartPath, 50ms);
  w.pick = true;
  auto text = collect(w);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), EngineError::message("The screen pick timed out."));
}

// A closed queue ends the wait at once, not at the 30 s deadline.
TEST_F(Collector, ClosedQueueEndsAtOnceWhateverTheDeadline) {
  queue_->close();
  const auto began = std::chrono::steady_clock::now();
  auto text = collect(wait_for(kCreatePath, 30s));
  EXPECT_FALSE(text.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

// The path after "session_handle" is taken with its quotes trimmed. It ends at the first byte that
// cannot belong to a path. A path that appears before the key counts as missing. A text without
// the key gets a different message that names SelectSources.
TEST(Extractors, SessionHandle) {
  EXPECT_EQ(portal_session_handle(
                "session_handle\n variant string '/org/freedesktop/portal/desktop/session/1_2/s'"),
            "/org/freedesktop/portal/desktop/session/1_2/s");
  EXPECT_EQ(portal_session_handle("session_handle /org/freedesktop/portal/desktop/session/x\xC2\xA0y"),
            "/org/freedesktop/portal/desktop/session/x");
  EXPECT_EQ(portal_session_handle("/org/freedesktop/portal/desktop/session/early session_handle")
                .error()
                .to_string(),
            "capture failed: ScreenCast CreateSession response had no session object path");
  EXPECT_EQ(
      portal_session_handle("   uint32 1\n   array [\n   ]\n").error().to_string(),
      "capture failed: ScreenCast CreateSession response had no session_handle, so SelectSources was not "
      "called");
}

// The node is the run of digits after "streams" and a "uint32". It is kept as text, so 4294967296,
// which does not fit in 32 bits, passes. Non-digits give "empty id", no uint32 gives "no id", and
// no "streams" at all gives the no-streams message.
TEST(Extractors, StreamNode) {
  EXPECT_EQ(portal_stream_node("uint32 0\n\"streams\"\n struct {\n uint32 4294967296\n"), "4294967296");
  EXPECT_EQ(portal_stream_node("uint32 0\nstreams uint32 12 "), "12");
  EXPECT_EQ(portal_stream_node("\"streams\" uint32 x").error().to_string(),
            "capture failed: ScreenCast Start streams had an empty PipeWire node id");
  EXPECT_EQ(portal_stream_node("\"streams\" array [ ]").error().to_string(),
            "capture failed: ScreenCast Start streams had no PipeWire node id");
  // A cancelled pick: a response code and no results.
  EXPECT_EQ(
      portal_stream_node("signal ...\n   uint32 1\n   array [\n   ]\n").error().to_string(),
      "capture failed: ScreenCast Start response had no streams. SelectSources and Start did not grant a "
      "PipeWire node.");
}

// ---------------------------------------------------------------------------------------------
// dbus-monitor itself

TEST(MonitorChild, MissingProgramIsNamed) {
  // With PATH set to an empty folder, spawning fails, and the error names dbus-monitor with the OS
  // error.
  auto empty = kestro::sys::TempDir::create({}, "kestro-path-");
  ASSERT_TRUE(empty.has_value());
  kestro::sys::ScopedEnv env;
  env.set("PATH", empty->path().string());
  auto monitor = spawn_response_monitor();
  ASSERT_FALSE(monitor.has_value());
  EXPECT_EQ(
      monitor.error().to_string(),
      "capture failed: dbus-monitor is required to read the XDG ScreenCast SelectSources and Start responses "
      "(No such file or directory (os error 2))");
}

// Against an unreachable bus the monitor still spawns, but it never reports that it is monitoring.
// The wait ends well before its 30 s deadline with the timeout message.
TEST(MonitorChild, MonitorWithoutABusEndsItsWaitsAtOnce) {
  kestro::sys::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestro-bus");
  auto monitor = spawn_response_monitor();
  ASSERT_TRUE(monitor.has_value());
  const pid_t pid = monitor->pid();
  EXPECT_FALSE(wait_until_monitoring(*monitor, 10s));
  ResponseWait w;
  w.request_path = std::string(kCreatePath);
  w.sender = ":1.1";
  w.timeout = 30s;
  const auto began = std::chrono::steady_clock::now();
  auto text = wait_for_response(*monitor, nullptr, w);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(
      text.error().to_string(),
      "capture failed: timed out waiting for the XDG ScreenCast response on " + std::string(kCreatePath));
  *monitor = ResponseMonitor::over(std::make_shared<LineQueue>());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // reaped
}

// ---------------------------------------------------------------------------------------------
// Portal pieces that need no bus

TEST(PickBudget, WhatIsLeftOfFortyFiveSeconds) {
  // The budget is 45 s minus the time elapsed since the start, never below zero. For example, 12.3
  // s elapsed leaves 32.7 s, and a start in the future leaves all 45 s.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(screen_pick_budget(t0, t0 + 12300ms), 32700ms);
  EXPECT_EQ(screen_pick_budget(t0, t0 + 45s), 0s);
  EXPECT_EQ(screen_pick_budget(t0, t0 + 50s), 0s);
  EXPECT_EQ(screen_pick_budget(t0 + 5s, t0), 45s);  // a start in the future spent nothing
  EXPECT_EQ(screen_pick_budget(t0, t0 + std::chrono::nanoseconds(1)), 45s - std::chrono::nanoseconds(1));
}

// A KESTROVA_PORTAL_NODE of digits only, leading zeros kept, yields a grant without a bus: a null
// connection and pipewire_fd -1. An empty value, surrounding spaces or any non-digit is refused
// with the value quoted.
TEST(PortalOverride, FixedNodeNeedsNoBus) {
  kestro::sys::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestro-bus");
  for (const char* node : {"42", "0", "007"}) {
    env.set("KESTROVA_PORTAL_NODE", node);
    auto grant = open_xdg_portal_screencast(true, {}, std::nullopt);
    ASSERT_TRUE(grant.has_value()) << node;
    EXPECT_EQ(grant->node, node);
    EXPECT_EQ(grant->connection, nullptr);
    EXPECT_EQ(grant->pipewire_fd, -1);
  }
  for (const char* node : {"", " 42", "42 ", "4a"}) {
    env.set("KESTROVA_PORTAL_NODE", node);
    auto grant = open_xdg_portal_screencast(false, {}, std::nullopt);
    ASSERT_FALSE(grant.has_value()) << node;
    EXPECT_EQ(grant.error().to_string(), "capture failed: KESTROVA_PORTAL_NODE '" + std::string(node) +
                                             "' is not a ScreenCast PipeWire node id");
  }
}

// With no override and an unreachable bus, the error starts with the session-bus failure and ends
// by stating that one connection is needed for the whole grant.
TEST(PortalOverride, NoSessionBus) {
  kestro::sys::ScopedEnv env;
  env.unset("KESTROVA_PORTAL_NODE");
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestro-bus");
  auto grant = open_xdg_portal_screencast(false, {}, std::nullopt);
  ASSERT_FALSE(grant.has_value());
  const std::string text = grant.error().to_string();
  EXPECT_TRUE(text.starts_with("capture failed: session bus: ")) << text;
  EXPECT_TRUE(text.ends_with(". ScreenCast needs one D-Bus connection for the whole grant.")) << text;
}

}  // namespace
