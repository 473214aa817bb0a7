// Start-up's file steps and the session they build, the shared helpers, the two window commands and the
// stopping of live work on the way out, against a private home root.

#include "root/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "app/storage.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "session/live_take.hpp"

namespace kestrova::root {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first, so writes into a settings folder that does not exist yet succeed.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// nullopt for a file that cannot be opened, kept apart from an empty file. Binary mode keeps bytes
// exact for comparison.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only layout and fps vary. camera_overlay is always true and camera_index is absent, which the
// camera test relies on.
std::string picture_json(std::string_view layout, unsigned fps) {
  return std::string(R"({"scene":"camera","layout":")") + std::string(layout) +
         R"(","microphone":false,"system_audio":true,"show_cursor":true,"hide_self":false,)"
         R"("camera_overlay":true,"codec":"h264","output_long_edge":1280,"fps":)" +
         std::to_string(fps) + R"(,"high_quality":false})";
}

// KESTROVA_HOME points at a private folder for the test.
class StartupTest : public ::testing::Test {
 protected:
  // Every fixture test points KESTROVA_HOME at its own temporary folder before prepare_session
  // reads it.
  void SetUp() override { env_.set("KESTROVA_HOME", home().string()); }
  const fs::path& home() const { return dir_.path(); }
  fs::path settings() const { return home() / ".kestrova"; }

  // `.value()` throws when the folder cannot be made, so the test fails at construction.
  kestro::sys::TempDir dir_ = kestro::sys::TempDir::create({}, "kestrova-startup-").value();
  kestro::sys::ScopedEnv env_;
};

TEST(HomeDir, FollowsKestrovaHomeThenHomeThenWorkingFolder) {
  struct Case {
    std::optional<std::string> kestrova_home;
    std::optional<std::string> home;
    std::string expected;
  };
  // Order of precedence: KESTROVA_HOME even when empty, then HOME, then ".". An empty
  // KESTROVA_HOME gives the empty path, not HOME.
  const Case cases[] = {
      {"/srv/k", "/home/u", "/srv/k"},
      {"", "/home/u", ""},  // set but empty: the empty path, so files land below the working folder
      {std::nullopt, "/home/u", "/home/u"},
      {std::nullopt, std::nullopt, "."},
  };
  for (const Case& c : cases) {
    kestro::sys::ScopedEnv env;
    // The conditional is used only for its effect: set the variable or remove it.
    c.kestrova_home ? env.set("KESTROVA_HOME", *c.kestrova_home) : env.unset("KESTROVA_HOME");
    c.home ? env.set("HOME", *c.home) : env.unset("HOME");
    EXPECT_EQ(kestro::sys::settings_home(), fs::path(c.expected));
  }
}

TEST(Nonempty, TrimsUnicodeWhiteSpaceAndDropsBlanks) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // Blanks of any Unicode white space, including no-break and ideographic spaces, become nullopt.
  // Other text is trimmed at both ends and keeps its inner spaces.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\u00a0\u3000", std::nullopt},
      {"  a b  ", "a b"},
      {"\u2003x\u00a0", "x"},
      {"x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::nonempty(c.in), c.out);
}

TEST_F(StartupTest, FreshHomeGetsTheDefaultFolderAndState) {
  // A home with no files: the window record is written with rendered false, and the settings
  // folder is made and becomes the library. State and seen layout stay at their defaults.
  auto session = prepare_session();
  EXPECT_EQ(read_text(settings() / "app-window.json"), R"({"reason":"","rendered":false})");
  EXPECT_TRUE(fs::is_directory(settings()));
  EXPECT_EQ(session::library_of(*session), settings());
  EXPECT_EQ(**session->state.lock(), session::SessionState{});
  EXPECT_EQ(**session->preview.layout_seen.lock(), std::nullopt);
}

TEST_F(StartupTest, SavedPictureIsAdoptedAndItsLayoutMarksTheRevisionSeen) {
  struct Case {
    std::string layout;
    std::optional<std::uint64_t> seen;
  };
  // A named layout marks revision 7 seen. A blank or empty layout leaves nothing seen.
  const Case cases[] = {{"side_by_side", 7}, {"   ", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    // The settings are rewritten every pass with layout_revision 7, so each case starts from the
    // same saved settings.
    write_text(settings() / "settings.json",
               R"({"folder":")" + settings().string() + R"(","layout_revision":7,"camera_index":2})");
    write_text(settings() / "studio-live.json", picture_json(c.layout, 50));
    auto session = prepare_session();
    const session::SessionState state = **session->state.lock();
    EXPECT_EQ(state.scene.text, "camera");
    // The picture stores fps 50, yet the state reads 60.
    EXPECT_EQ(state.fps, 60u);
    EXPECT_EQ(state.output_long_edge, 1280u);
    // An empty layout reads as "pip", but "   " is kept as given.
    EXPECT_EQ(state.layout.text, c.layout.empty() ? "pip" : c.layout);
    EXPECT_EQ(**session->preview.layout_seen.lock(), c.seen);
  }
}

TEST_F(StartupTest, RememberedCameraComesFromSettingsAndThePictureWins) {
  write_text(settings() / "settings.json",
             R"({"folder":")" + settings().string() + R"(","camera_overlay":false,"camera_index":3})");
  // Each prepare_session builds a new session from the files. Settings alone give camera 3 with
  // the overlay off.
  EXPECT_EQ((*prepare_session()->state.lock())->camera_index, 3u);
  EXPECT_FALSE((*prepare_session()->state.lock())->camera_overlay);

  // Once a picture exists, its overlay true and missing camera replace both settings values.
  write_text(settings() / "studio-live.json", picture_json("pip", 30));  // camera_overlay true, no camera
  const session::SessionState state = **prepare_session()->state.lock();
  EXPECT_TRUE(state.camera_overlay);
  EXPECT_EQ(state.camera_index, std::nullopt);
}

TEST_F(StartupTest, AFolderOfTheUsersChoiceIsNeitherCreatedNorChecked) {
  const fs::path chosen = home() / "elsewhere" / "takes";
  write_text(settings() / "settings.json", R"({"folder":")" + chosen.string() + R"("})");
  auto session = prepare_session();
  // The chosen folder is used as the library but is not created.
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(session::library_of(*session), chosen);
  EXPECT_EQ(app::library_root(), chosen);
}

TEST_F(StartupTest, StartUpGoesOnWhenNothingCanBeWritten) {
  // ".kestrova" is a file: neither the window record nor the default folder can be made.
  write_text(settings(), "in the way");
  // ".kestrova" is a file here: start-up must still return a session.
  auto session = prepare_session();
  // The blocking file is left untouched.
  EXPECT_EQ(read_text(settings()), "in the way");
  // The library is still the settings path, even though it is a file.
  EXPECT_EQ(session::library_of(*session), settings());
}

TEST_F(StartupTest, WindowCommandsUseTheSettingsFolder) {
  ASSERT_TRUE(app_window_rendered(true, "").has_value());
  EXPECT_EQ(read_text(settings() / "app-window.json"), R"({"reason":"","rendered":true})");
  // Only the first line of the error text is stored: "Cannot read properties\n  at main.js:4"
  // becomes "Cannot read properties".
  ASSERT_TRUE(app_window_rendered(true, "Cannot read properties\n  at main.js:4").has_value());
  EXPECT_EQ(read_text(settings() / "app-window.json"),
            R"({"reason":"Cannot read properties","rendered":true})");

  EXPECT_EQ(ui_build_error(), std::nullopt);
  // A blank file name makes the whole build-error record read as none.
  write_text(settings() / "ui-build-error.json", R"({"file":"  ","line":3,"message":"boom"})");
  EXPECT_EQ(ui_build_error(), std::nullopt);
  write_text(settings() / "ui-build-error.json", R"({"file":"src/app.js","line":3,"message":"boom"})");
  EXPECT_EQ(ui_build_error(), (app::UiBuildError{"src/app.js", 3, "boom"}));

  fs::remove_all(settings());
  // With the settings path a file, storing the window status fails, and the error carries a fixed
  // prefix.
  write_text(settings(), "in the way");
  auto failed = app_window_rendered(false, "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("could not store the window status: ")) << failed.error();
}

TEST(StopLiveWork, StopsTheStreamAndTheTakeAndJoinsItsWorker) {
  session::AppSession session(session::SessionState{}, "/srv/takes", std::nullopt);
  const kestro::sys::CancelToken stream;
  {
    auto slot = session.streaming.live_stream.lock();
    // Start hands out a generation. Started with that generation moves the stream token into the
    // slot.
    const auto start = (**slot).step(app::SlotStep::Start);
    ASSERT_EQ((**slot).step(app::SlotStep::Started, start.generation, stream).answer, app::SlotAnswer::Moved);
  }

  auto take = std::make_unique<session::LiveTake>();
  std::atomic<bool> capture_ended{false};
  // The worker blocks on the stop token for up to 60 seconds, so it returns early only when
  // stopped.
  auto run =
      session::TakeRun::start([&capture_ended](const kestro::sys::CancelToken& stop,
                                               const kestro::sys::ReadySignal&) -> session::TakeOutcome {
        // Stands for a capture that records until it is told to stop.
        stop.wait_for(std::chrono::seconds(60));
        capture_ended = true;
        // The outcome only needs to end the run; the test checks capture_ended.
        return std::unexpected(std::string("stopped"));
      });
  ASSERT_TRUE(run.has_value());
  take->run.emplace(std::move(*run));
  {
    auto slot = session.recording.live_take.lock();
    const auto start = (**slot).step(app::SlotStep::Start);
    ASSERT_EQ((**slot).step(app::SlotStep::Started, start.generation, std::move(take)).answer,
              app::SlotAnswer::Moved);
  }

  stop_live_work(session);
  EXPECT_TRUE(stream.cancelled());
  // stop_live_work returning before the worker ends would leave this false.
  EXPECT_TRUE(capture_ended.load());  // the worker was joined before stop_live_work returned
  // Both slots are back to idle and empty, and the preview and iso slots hold nothing live.
  EXPECT_EQ((**session.recording.live_take.lock()).payload(), nullptr);
  EXPECT_EQ((**session.recording.live_take.lock()).phase(), app::SlotPhase::Idle);
  EXPECT_EQ(**session.preview.live.lock(), nullptr);
  EXPECT_EQ((**session.iso.slot.lock()).phase(), app::SlotPhase::Idle);

  stop_live_work(session);  // nothing left to stop: a second call is harmless
}

}  // namespace
}  // namespace kestrova::root
