#pragma once
// The set-up of the recording command tests: the one registered session, reset for every test to a private
// home (KESTROVA_HOME) and a private library folder; calls through the dispatcher; and stand-ins for the
// neighbours of other areas that record what they are given (the preview restart, the camera bubble's
// retarget, arming and closing). The catalog, the settings files and the nickname books are the real ones, on
// disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/storage.hpp"
#include "ipc/command.hpp"
#include "ipc/dispatcher.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/json/json.hpp"
#include "kestro/json/writer.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "session/capture_services.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "session_support.hpp"

namespace kestrova::recording::recording_testing {

namespace fs = std::filesystem;
namespace json = kestro::json;

// ---- Calls through the dispatcher
// ------------------------------------------------------------------------------

// Captures the one answer of a call.
class Pending {
 public:
  ipc::Reply reply() {
    return [state = state_](Answer answer) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back(std::move(answer));
      state->cv.notify_all();
    };
  }
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, timeout, [&] { return !state_->answers.empty(); })) return std::nullopt;
    EXPECT_EQ(state_->answers.size(), 1u) << "answered more than once";
    return state_->answers.front();
  }
  bool answered() {
    std::lock_guard lock(state_->mutex);
    return !state_->answers.empty();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answer> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline Pending invoke_async(AppSession& session, const std::string& name, const std::string& args = "") {
  Pending pending;
  invoke(session, name, args, pending.reply());
  return pending;
}

inline Answer call(AppSession& session, const std::string& name, const std::string& args = "") {
  Pending pending = invoke_async(session, name, args);
  auto answer = pending.wait();
  if (!answer) {
    ADD_FAILURE() << "no answer to " << name;
    return {};
  }
  return *answer;
}

inline Answer ok(std::string body) {
  return Answer{true, std::move(body)};
}
inline Answer error(const std::string& sentence) {
  std::string body;
  json::append_string(body, sentence);
  return Answer{false, body};
}
inline Answer text(const std::string& value) {
  std::string body;
  json::append_string(body, value);
  return Answer{true, body};
}

// ---- Files
// -------------------------------------------------------------------------------------------------------

inline std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The ffmpeg children of this process that are still alive (zombies included: a child not reaped is a fault
// too).
inline std::vector<pid_t> ffmpeg_children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_text(entry.path() / "stat");
    if (!stat) continue;
    // pid (comm) state ppid ...
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat->substr(open + 1, close - open - 1);
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && comm == "ffmpeg") found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// ---- A camera for the real takes
// --------------------------------------------------------------------------------

// No camera exists on a test machine: FFMPEG_PATH names a small wrapper of the real ffmpeg that swaps a planned
// V4L2 input ("-f v4l2 -framerate R -i /dev/videoN") for a plain red picture of that rate, and notes every
// command line it ran (one line each, arguments joined by a blank) in `log`.
inline void use_red_test_camera(kestro::sys::ScopedEnv& env, const fs::path& folder, const fs::path& log) {
  const fs::path wrapper = folder / "ffmpeg-with-test-camera";
  write_text(wrapper,
             "#!/usr/bin/python3\n"
             "import os, sys\n"
             "a = sys.argv[1:]\n"
             "for i in range(len(a) - 5):\n"
             "    if a[i:i + 2] == ['-f', 'v4l2'] and a[i + 2] == '-framerate' and a[i + 4] == '-i' \\\n"
             "            and a[i + 5].startswith('/dev/video'):\n"
             "        a[i:i + 6] = ['-f', 'lavfi', '-i', 'color=c=0xff0000:size=640x480:rate=' + a[i + 3]]\n"
             "        break\n"
             "with open(" + json::to_string(log.string()) + ", 'a') as out:\n"
             "    out.write(' '.join(a) + '\\n')\n"
             "os.execv('/usr/bin/ffmpeg', ['ffmpeg'] + a)\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  env.set("FFMPEG_PATH", wrapper.string());
}

// One decoded picture as RGB bytes, row by row, `width` by `height` pixels.
struct RgbFrame {
  std::string rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Whether the 5 by 5 square around (x, y) is mostly the red of the test camera.
  bool red_at(std::uint32_t x, std::uint32_t y) const {
    int red = 0;
    for (std::uint32_t dy = 0; dy < 5; ++dy) {
      for (std::uint32_t dx = 0; dx < 5; ++dx) {
        const std::size_t at = (static_cast<std::size_t>(y + dy - 2) * width + (x + dx - 2)) * 3;
        if (at + 2 >= rgb.size()) return false;
        const auto px = [&](std::size_t i) { return static_cast<unsigned char>(rgb[at + i]); };
        if (px(0) > 180 && px(1) < 80 && px(2) < 80) ++red;
      }
    }
    return red > 20;
  }
};

// The first picture of a file or stream, scaled to `width` by `height`.
inline RgbFrame first_frame_of(const std::string& source, std::uint32_t width, std::uint32_t height) {
  kestro::sys::ProcessSpec spec;
  spec.program = "/usr/bin/ffmpeg";
  spec.args = {"-nostdin", "-v",     "error", "-i",  source, "-frames:v", "1", "-vf",
               "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f", "rawvideo", "-pix_fmt",
               "rgb24", "-"};
  auto out = kestro::sys::run(spec, std::chrono::seconds(60));
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : std::string("ffmpeg did not start"));
  RgbFrame frame{out ? out->out : std::string(), width, height};
  EXPECT_EQ(frame.rgb.size(), static_cast<std::size_t>(width) * height * 3) << (out ? out->err : std::string());
  return frame;
}

// The saved circle bubble drawn over the screen in a picture: `box` in 1/10000 of the frame. The camera fills
// the middle and reaches near the middle of each side; the corners of the box show the screen, and so does
// the frame just outside the box.
inline void expect_circle_bubble(const RgbFrame& frame, const kestro::protocol::NormRect& box) {
  const auto px = [](std::uint32_t norm, std::uint32_t side) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(norm) * side / 10000);
  };
  const std::uint32_t left = px(box.x, frame.width), top = px(box.y, frame.height);
  const std::uint32_t w = px(box.width, frame.width), h = px(box.height, frame.height);
  const std::uint32_t cx = left + w / 2, cy = top + h / 2;
  EXPECT_TRUE(frame.red_at(cx, cy)) << "the camera at the middle of the box";
  EXPECT_TRUE(frame.red_at(left + w / 8, cy)) << "the camera near the box's left side";
  EXPECT_TRUE(frame.red_at(cx, top + h / 8)) << "the camera near the box's top";
  const std::uint32_t inset = std::max<std::uint32_t>(w / 16, 4);
  EXPECT_FALSE(frame.red_at(left + inset, top + inset)) << "the screen in the top left corner of a circle's box";
  EXPECT_FALSE(frame.red_at(left + w - inset, top + inset)) << "the screen in the top right corner";
  EXPECT_FALSE(frame.red_at(left + inset, top + h - inset)) << "the screen in the bottom left corner";
  if (left > 10) {
    EXPECT_FALSE(frame.red_at(left - 8, cy)) << "the screen left of the box";
  }
  if (top > 10) {
    EXPECT_FALSE(frame.red_at(cx, top - 8)) << "the screen above the box";
  }
}

// ---- The fixture
// -----------------------------------------------------------------------------------------------

// What the stand-ins saw.
struct Seen {
  int restarts = 0;
  std::vector<bool> restarted_while_recording;
  std::vector<std::uint32_t> retargets;
  std::vector<std::uint64_t> overlay_closes;
  std::vector<bool> overlay_arms;  // the switch each arming was given
};

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = kestro::sys::TempDir::create({}, "kestrova-rec-home-");
    auto library = kestro::sys::TempDir::create({}, "kestrova-rec-lib-");
    ASSERT_TRUE(home && library);
    home_.emplace(std::move(*home));
    library_.emplace(std::move(*library));
    env_.set("KESTROVA_HOME", home_->path().string());
    env_.unset("WAYLAND_DISPLAY").unset("XDG_SESSION_TYPE");
    owned_session_ = testing::fresh_session(library_->path());
    session_ = owned_session_.get();
    install_stand_ins();
  }

  void TearDown() override {
    // Nothing of a test may run on into the next.
    std::unique_ptr<session::LiveTake> take;
    {
      session_->recording.live_take.clear_poison();
      take = session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Stop).payload;
    }
    take.reset();
    std::shared_ptr<kestro::capture::LivePreview> preview;
    std::shared_ptr<kestro::capture::LivePreview> ending;
    {
      session_->preview.live.clear_poison();
      preview = std::move(*session_->preview.live.lock_ignoring_poison());
      session_->preview.ending.clear_poison();
      ending = std::move(*session_->preview.ending.lock_ignoring_poison());
    }
    preview.reset();
    ending.reset();
  }

  // The restart stand-in counts; a test may give it work of its own (a real preview) through `on_restart_`.
  void install_stand_ins() {
    session::StudioServices& studio = session_->services.studio;
    studio.restart_preview = [this](AppSession& session) -> std::expected<void, std::string> {
      EXPECT_EQ(&session, session_);
      ++seen_.restarts;
      seen_.restarted_while_recording.push_back(session.recording.busy());
      if (on_restart_) on_restart_(session);
      if (restart_error_) return std::unexpected(*restart_error_);
      return {};
    };
    studio.retarget_live_display = [this](AppSession&, std::uint32_t display) {
      seen_.retargets.push_back(display);
      return false;
    };
    studio.close_live_bubble = [this](AppSession&) { seen_.overlay_closes.push_back(0); };

    session::CaptureServices& capture = session_->services.capture;
    capture.close_camera_overlay = [this](AppSession&, std::uint64_t length_ms) {
      seen_.overlay_closes.push_back(length_ms);
    };
    capture.arm_camera_overlay =
        [this](AppSession&, kestro::protocol::RecordRequest&, bool on, const fs::path& root,
               std::optional<double>) -> std::expected<std::optional<std::string>, std::string> {
      EXPECT_EQ(root, home());
      seen_.overlay_arms.push_back(on);
      if (arm_error_) return std::unexpected(*arm_error_);
      return std::optional<std::string>{};
    };
  }

  // ---- calls against the test's session ----
  Pending invoke_async(const std::string& name, const std::string& args = "") {
    return recording_testing::invoke_async(*session_, name, args);
  }
  Answer call(const std::string& name, const std::string& args = "") {
    return recording_testing::call(*session_, name, args);
  }

  // The program's own live bubble in place of the stand-ins: arming opens it, closing writes its segments.
  void use_real_live_bubble() {
    const session::CaptureServices real = session::default_capture_services();
    session_->services.capture.arm_camera_overlay = real.arm_camera_overlay;
    session_->services.capture.close_camera_overlay = real.close_camera_overlay;
  }

  // ---- state ----
  session::SessionState state() { return *session_->state.lock_ignoring_poison(); }
  template <class F>
  void change_state(F&& change) {
    change(*session_->state.lock_ignoring_poison());
  }
  void set_recording(bool on) {
    session_->recording.live_take.lock_ignoring_poison()->step(on ? app::SlotStep::Start : app::SlotStep::Stop);
  }
  // The studio is busy with a quick take (its slot is not idle).
  bool recording() { return session_->recording.busy(); }
  // The quick take's slot as the commands left it.
  app::SlotPhase slot_phase() { return session_->recording.live_take.lock_ignoring_poison()->phase(); }
  std::uint64_t slot_generation() { return session_->recording.live_take.lock_ignoring_poison()->generation(); }
  // A live stream runs (its slot holds a stop token) or none does (the slot idle).
  void set_streaming(bool on) {
    testing::hold_in_slot(*session_->streaming.live_stream.lock_ignoring_poison(),
                          on ? session::StreamStop(kestro::sys::CancelToken()) : session::StreamStop{});
  }
  template <class T>
  static void poison(kestro::sys::Guarded<T>& field) {
    try {
      auto locked = field.lock_ignoring_poison();
      throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(field.is_poisoned());
  }

  // ---- files ----
  fs::path home() const { return home_->path(); }
  fs::path library() const { return library_->path(); }
  fs::path picture_file() const { return library() / "studio-live.json"; }
  std::optional<session::StudioPicture> picture() const { return session::load_studio_picture(library()); }
  kestro::project::Catalog catalog() const {
    auto loaded = kestro::project::load_catalog(library());
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? *loaded : kestro::project::Catalog{};
  }
  void write_catalog(const std::string& text) { write_text(library() / "studio-catalog.json", text); }

  std::optional<kestro::sys::TempDir> home_;
  std::optional<kestro::sys::TempDir> library_;
  kestro::sys::ScopedEnv env_;
  std::shared_ptr<AppSession> owned_session_;
  AppSession* session_ = nullptr;

  Seen seen_;
  std::function<void(AppSession&)> on_restart_;
  std::optional<std::string> restart_error_;
  std::optional<std::string> arm_error_;
};

}  // namespace kestrova::recording::recording_testing
