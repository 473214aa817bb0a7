#pragma once
// The set-up of the recording command tests: the one registered session, reset for every test to a private
// home (KESTROVA_HOME) and a private library folder; calls through the dispatcher; and stand-ins for the
// neighbours of other areas that record what they are given (the preview restart, the camera bubble's
// retarget, arming and closing). The catalog, the settings files and the nickname books are the real ones, on
// disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

#include "app/session.hpp"
#include "app/storage.hpp"
#include "ipc/command.hpp"
#include "ipc/dispatcher.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/json/json.hpp"
#include "kestro/json/writer.hpp"
#include "kestro/project/catalog_store.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "recording/capture_services.hpp"
#include "session_support.hpp"
#include "studio/studio_services.hpp"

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
    std::unique_ptr<LiveTake> take;
    {
      session_->recording.live_take.clear_poison();
      take = session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Stop).payload;
    }
    take.reset();
    std::shared_ptr<kestro::capture::LivePreview> preview;
    {
      session_->preview.live.clear_poison();
      preview = std::move(*session_->preview.live.lock_ignoring_poison());
    }
    preview.reset();
  }

  // The restart stand-in counts; a test may give it work of its own (a real preview) through `on_restart_`.
  void install_stand_ins() {
    studio::StudioServices& studio = session_->services.studio;
    studio.restart_preview = [this](AppSession& session) -> std::expected<void, std::string> {
      EXPECT_EQ(&session, session_);
      ++seen_.restarts;
      seen_.restarted_while_recording.push_back(session.state.lock_ignoring_poison()->recording);
      if (on_restart_) on_restart_(session);
      if (restart_error_) return std::unexpected(*restart_error_);
      return {};
    };
    studio.retarget_live_display = [this](std::uint32_t display) {
      seen_.retargets.push_back(display);
      return false;
    };

    CaptureServices& capture = session_->services.capture;
    capture.close_camera_overlay = [this](std::uint64_t length_ms) {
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

  // ---- state ----
  studio::SessionState state() { return *session_->state.lock_ignoring_poison(); }
  template <class F>
  void change_state(F&& change) {
    change(*session_->state.lock_ignoring_poison());
  }
  void set_recording(bool on) {
    change_state([&](studio::SessionState& s) { s.recording = on; });
  }
  // The quick take's slot as the commands left it.
  app::SlotPhase slot_phase() { return session_->recording.live_take.lock_ignoring_poison()->phase(); }
  std::uint64_t slot_generation() { return session_->recording.live_take.lock_ignoring_poison()->generation(); }
  void set_streaming(bool on) {
    *session_->streaming.stream_stop.lock_ignoring_poison() = on ? std::make_shared<std::atomic<bool>>(false) : nullptr;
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
  std::optional<studio::StudioPicture> picture() const { return studio::load_studio_picture(library()); }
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
