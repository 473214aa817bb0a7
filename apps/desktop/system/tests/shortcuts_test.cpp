// Global shortcuts on a real X server (a private Xvfb), pressed with xdotool.

#include "system/shortcuts.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "desktop_support.hpp"
#include "ipc/command.hpp"
#include "kestro/capture/iso.hpp"
#include "kestro/sys/process.hpp"
#include "test_servers.hpp"

namespace kestrova::system {
namespace {

using namespace std::chrono_literals;
using testing::CaughtEvent;
using testing::EventCatcher;
using testing::TempHome;

// Parses the chord and records a non-fatal failure with the parser's message if it is refused,
// then returns a default HotKey so the calling check still runs and fails instead of reading an
// empty expected.
HotKey key_of(std::string_view chord) {
  auto key = parse_hotkey(chord);
  EXPECT_TRUE(key) << key.error();
  return key.value_or(HotKey{});
}

// Each accepted chord must give the X modifier mask and keysym in the table:
// "CommandOrControl+Shift+R" gives Control|Shift with XK_r, and "shift+cmdorctrl+r" gives the
// same, so the order and case of names do not matter.
TEST(ParseHotkey, ReadsAcceleratorChords) {
  struct Case {
    const char* chord;
    std::uint16_t modifiers;
    std::uint32_t keysym;
  };
  // Alt maps to Mod1 and Super to Mod4; a capital letter key comes back as its lowercase keysym (Z
  // gives XK_z), and the KeyQ and Digit0 forms give the plain q and 0 keysyms.
  const Case cases[] = {
      {"CommandOrControl+Shift+R", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, XK_r},
      {"shift+cmdorctrl+r", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, XK_r},
      {"Ctrl+Alt+9", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, XK_9},
      {"Super+F12", XCB_MOD_MASK_4, XK_F12},
      {"Z", 0, XK_z},
      {"[", 0, XK_bracketleft},
      {"ArrowLeft", 0, XK_Left},
      {"Space", 0, XK_space},
      {"Control+KeyQ", XCB_MOD_MASK_CONTROL, XK_q},
      {"Alt+Digit0", XCB_MOD_MASK_1, XK_0},
      {"Ctrl+Plus", XCB_MOD_MASK_CONTROL, XK_plus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chord);
    auto key = parse_hotkey(c.chord);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->modifiers, c.modifiers);
    EXPECT_EQ(key->keysym, c.keysym);
  }

  // The error texts quote the chord as given, with no trimming: "Ctrl++" splits into an empty
  // part, and the trailing space in "Ctrl+Shift+R " makes "R " an unknown key.
  const std::pair<const char*, const char*> refused[] = {
      {"CommandOrControl+Shift", "the shortcut CommandOrControl+Shift has no key"},
      {"", "the shortcut  has an empty part"},
      {"Ctrl++", "the shortcut Ctrl++ has an empty part"},
      {"Ctrl+A+B", "the shortcut Ctrl+A+B has more than one key"},
      {"Ctrl+Hyper+R", "the shortcut Ctrl+Hyper+R has an unknown key: Hyper"},
      {"F25", "the shortcut F25 has an unknown key: F25"},
      {"Ctrl+Shift+R ", "the shortcut Ctrl+Shift+R  has an unknown key: R "},
  };
  for (const auto& [chord, error] : refused) {
    auto key = parse_hotkey(chord);
    ASSERT_FALSE(key) << chord;
    EXPECT_EQ(key.error(), error);
  }
}

// Here no ShortcutsOnX fixture starts an X server or a facility, so the apply_shortcuts row,
// called through the command table with empty arguments, answers this error.
TEST(ApplyShortcutsCommand, FailsWithoutAnXDisplay) {
  const ipc::Command& ROW = *ipc::find_command("apply_shortcuts");
  EXPECT_EQ(testing::call_row(ROW, ""),
            ipc::answer_error("global shortcuts are not available: there is no X display"));
}

// A private X server, the facility on it, a private home (an empty catalog), a session object, events caught,
// and quick-recording services that only count.
class ShortcutsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = kestro::testing::XvfbServer::start();
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
    auto facility = GlobalShortcuts::connect(x_->display());
    ASSERT_TRUE(facility) << facility.error();
    facility_ = std::move(*facility);
    owned_session_ = testing::fresh_session();
    session_ = owned_session_.get();

    session::ShortcutServices& services = session_->services.shortcuts;
    // Runs the live-take slot through Start and then Started, passing the generation that Start
    // gave back. The returned "recording" is the text the record test expects as its first
    // recording-state event.
    services.start_quick_recording = [this](AppSession& s) -> std::expected<std::string, std::string> {
      ++starts_;
      auto slot = s.recording.live_take.lock().value();
      const auto start = slot->step(app::SlotStep::Start);
      slot->step(app::SlotStep::Started, start.generation, std::make_unique<session::LiveTake>());
      return "recording";
    };
    // The mirror of the start handler: Stop, then Stopped. Its "stopped" is the second
    // recording-state event in the record test.
    services.stop_quick_recording = [this](AppSession& s) -> std::expected<std::string, std::string> {
      ++stops_;
      auto slot = s.recording.live_take.lock().value();
      slot->step(app::SlotStep::Stop);
      slot->step(app::SlotStep::Stopped);
      return "stopped";
    };
    // Logs each call as "folder action payload" and answers the queued pause answers in order.
    // Once the queue is empty it answers an error, which the pause test uses for its fifth press.
    services.studio_dispatch =
        [this](const std::filesystem::path& folder, std::string_view action,
               const kestro::json::Value& payload) -> std::expected<kestro::json::Value, std::string> {
      std::lock_guard lock(mutex_);
      dispatched_.push_back(
          fmt::format("{} {} {}", folder.string(), action, kestro::json::to_string(payload)));
      if (pause_answers_.empty()) return std::unexpected(std::string("that project is not in the list"));
      auto next = std::move(pause_answers_.front());
      pause_answers_.erase(pause_answers_.begin());
      return next;
    };
    // Records the home it was given, so the pause test can tell when the bubble press has run and
    // which home it carried.
    services.toggle_camera_bubble_hidden =
        [this](const std::filesystem::path& home) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      bubble_homes_.push_back(home);
      return {};
    };
  }

  // Members are destroyed in reverse order of declaration, which would put the facility after the
  // mutex, the vectors and the event catcher that its handlers use. Resetting it here drops it
  // while those still exist.
  void TearDown() override { facility_.reset(); }

  // xdotool sends each key's press and its release to the private display. --clearmodifiers keeps
  // any modifiers already held out of the chord. The test fails if xdotool cannot start within 10
  // seconds or exits with an error.
  void press(const std::string& keys) {
    kestro::sys::ProcessSpec spec;
    spec.program = "xdotool";
    spec.args = {"key", "--clearmodifiers", keys};
    spec.env_set = {{"DISPLAY", x_->display()}};
    auto out = kestro::sys::run(spec, 10s);
    ASSERT_TRUE(out) << "xdotool could not start: " << out.error().message();
    ASSERT_TRUE(out->status.success()) << out->err;
  }

  // Optional because the server comes out of an expected and is emplaced only after start
  // succeeds.
  std::optional<kestro::testing::XvfbServer> x_;
  std::unique_ptr<GlobalShortcuts> facility_;
  std::shared_ptr<AppSession> owned_session_;
  // A plain view of owned_session_ for the tests. The gone-session test nulls it before it drops
  // the owner.
  AppSession* session_ = nullptr;
  TempHome home_;
  EventCatcher events_;
  // Atomic because the handlers increment these on the facility's thread while the test thread
  // reads them.
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
  std::mutex mutex_;  // the three below are written by handlers on the facility's thread
  std::vector<std::string> dispatched_;
  std::vector<kestro::json::Value> pause_answers_;
  std::vector<std::filesystem::path> bubble_homes_;
};

// Two presses give "recording" and then "stopped". The 300 ms wait then shows that the two
// releases produced neither a third event nor a second start or stop.
TEST_F(ShortcutsOnX, RecordPressesStartThenStopAndReleasesDoNothing) {
  ASSERT_TRUE(register_record_shortcut(*session_, *facility_));
  press("ctrl+shift+r");
  auto caught = events_.wait_for(1);
  press("ctrl+shift+r");
  caught = events_.wait_for(2);
  EXPECT_EQ(caught, (std::vector<CaughtEvent>{{"recording-state", R"("recording")"},
                                              {"recording-state", R"("stopped")"}}));
  // Each press came with its release: two starts or stops in all, no more.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.events().size(), 2u);
  EXPECT_EQ(starts_.load(), 1);
  EXPECT_EQ(stops_.load(), 1);
  // Another chord is not the record shortcut.
  press("ctrl+r");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.events().size(), 2u);
}

// The handlers keep only a weak reference to their session: once it is gone a press starts nothing.
TEST_F(ShortcutsOnX, APressAfterItsSessionIsGoneDoesNothing) {
  ASSERT_TRUE(register_record_shortcut(*session_, *facility_));
  // Nulled first so nothing in the fixture points at the session once its owner is reset.
  session_ = nullptr;
  owned_session_.reset();
  press("ctrl+shift+r");
  std::this_thread::sleep_for(300ms);
  // With the session gone, no event is emitted and no start is counted.
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(starts_.load(), 0);
}

// Num Lock and Caps Lock add their lock bits to the key state a press carries. Each toggle changes
// that state before the next chord, so the chord must fire under each state to reach three events.
TEST_F(ShortcutsOnX, TheChordWorksWhateverNumLockAndCapsLockShow) {
  ASSERT_TRUE(register_record_shortcut(*session_, *facility_));
  press("Num_Lock");
  press("ctrl+shift+r");
  ASSERT_EQ(events_.wait_for(1).size(), 1u);
  press("Caps_Lock");
  press("ctrl+shift+r");
  ASSERT_EQ(events_.wait_for(2).size(), 2u);
  press("Num_Lock");
  press("ctrl+shift+r");
  EXPECT_EQ(events_.wait_for(3).size(), 3u);
}

// A project session held in the iso slot makes the record chord report the message below as the
// recording state, and the quick-recording start is never called.
TEST_F(ShortcutsOnX, RecordWhileAProjectRecordingRunsOnlyReportsIt) {
  ASSERT_TRUE(register_record_shortcut(*session_, *facility_));
  auto dir = kestro::sys::TempDir::create();
  ASSERT_TRUE(dir);
  auto iso = kestro::capture::IsoSession::plan_in(dir->path() / "session", {}, false, {}, 1920);
  ASSERT_TRUE(iso);
  testing::hold_in_slot(*session_->iso.slot.lock().value(),
                        std::make_shared<kestro::capture::IsoSession>(std::move(*iso)));
  press("ctrl+shift+r");
  EXPECT_EQ(events_.wait_for(1),
            (std::vector<CaughtEvent>{
                {"recording-state",
                 "\"A project recording is running. Stop it in Project before using Quick capture.\""}}));
  EXPECT_EQ(starts_.load(), 0);
  // Empties the slot so the IsoSession planned in dir is let go before dir goes out of scope.
  testing::hold_in_slot(*session_->iso.slot.lock().value(), {});
}

// The start service is replaced before registration. Its error text becomes the recording-state
// event, in place of "recording".
TEST_F(ShortcutsOnX, AFailedStartIsReportedAsTheRecordingState) {
  session_->services.shortcuts.start_quick_recording =
      [](AppSession&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("ffmpeg was not found"));
  };
  ASSERT_TRUE(register_record_shortcut(*session_, *facility_));
  press("ctrl+shift+r");
  EXPECT_EQ(events_.wait_for(1),
            (std::vector<CaughtEvent>{{"recording-state", R"("ffmpeg was not found")"}}));
}

// The answers are queued under the mutex because the dispatch handler reads them on the facility's
// thread. true and false each give a prompter-paused event; "yes", the empty object and the error
// after the queue runs out give none.
TEST_F(ShortcutsOnX, PauseSendsThePrompterStateAndBubbleHideSendsNothing) {
  std::unique_lock answers(mutex_);
  pause_answers_ = {kestro::json::Value::object({{"paused", true}, {"script", "x"}}),
                    kestro::json::Value::object({{"paused", false}}),
                    kestro::json::Value::object({{"paused", "yes"}}), kestro::json::Value::object({})};
  answers.unlock();
  ASSERT_TRUE(register_pause_shortcut(*session_, *facility_));
  ASSERT_TRUE(register_bubble_hide_shortcut(*session_, *facility_));
  for (int i = 0; i < 5; ++i) press("ctrl+shift+p");  // true, false, a non-boolean, no member, an error
  press("ctrl+shift+h");
  // The bubble press comes after the five pauses on the same thread: once it has run, all have.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Reads the count under the lock, because the bubble handler writes bubble_homes_ on the
  // facility's thread.
  const auto bubble_presses = [&] {
    std::lock_guard lock(mutex_);
    return bubble_homes_.size();
  };
  while (bubble_presses() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(bubble_homes_.size(), 1u);
  EXPECT_EQ(bubble_homes_[0], home_.path());
  EXPECT_EQ(events_.events(),
            (std::vector<CaughtEvent>{{"prompter-paused", "true"}, {"prompter-paused", "false"}}));
  ASSERT_EQ(dispatched_.size(), 5u);
  // The first dispatch goes to the settings folder with toggle_prompter and an empty payload. All
  // five presses were dispatched, including the three that emitted nothing.
  EXPECT_EQ(dispatched_[0], (home_.settings()).string() + " toggle_prompter {}");
}

// The catalog gives record a chord of its own and repeats it for stop. pause has no key and
// bubble_hide is blank. saved_shortcut answers the stored chord, or the default when a binding is
// blank or missing.
TEST_F(ShortcutsOnX, ChordsComeFromTheCatalogWithDefaultsForMissingBlankAndBadBindings) {
  ASSERT_TRUE(kestro::sys::create_dirs(home_.settings()));
  ASSERT_TRUE(kestro::sys::write_file_atomic(
      home_.settings() / "studio-catalog.json",
      R"({"shortcuts": {"bindings": {"record": "CommandOrControl+Alt+9", "stop": "CommandOrControl+Alt+9",
                                     "pause": "CommandOrControl+Shift", "bubble_hide": "   "}}})"));
  EXPECT_EQ(saved_shortcut("record", RECORD_DEFAULT_CHORD), "CommandOrControl+Alt+9");
  EXPECT_EQ(saved_shortcut("bubble_hide", BUBBLE_HIDE_DEFAULT_CHORD), BUBBLE_HIDE_DEFAULT_CHORD);
  EXPECT_EQ(saved_shortcut("library", "X"), "X");  // no binding at all
  // The apply succeeds even though stop repeats the record chord. Record takes Ctrl+Alt+9 in place
  // of its default Ctrl+Shift+R, while pause and bubble_hide fall back to Ctrl+Shift+P and
  // Ctrl+Shift+H.
  ASSERT_TRUE(apply_shortcuts(*session_, *facility_));
  EXPECT_TRUE(facility_->is_registered(key_of("Ctrl+Alt+9")));
  EXPECT_FALSE(facility_->is_registered(key_of("Ctrl+Shift+R")));
  EXPECT_TRUE(facility_->is_registered(key_of("Ctrl+Shift+P")));  // the stored one has no key
  EXPECT_TRUE(facility_->is_registered(key_of("Ctrl+Shift+H")));
  press("ctrl+alt+9");
  EXPECT_EQ(events_.wait_for(1), (std::vector<CaughtEvent>{{"recording-state", R"("recording")"}}));

  // A changed binding counts from the next apply, which drops the old chord.
  ASSERT_TRUE(kestro::sys::write_file_atomic(home_.settings() / "studio-catalog.json",
                                             R"({"shortcuts": {"bindings": {}}})"));
  // With the bindings emptied, the apply releases Ctrl+Alt+9 and grabs the record default again.
  ASSERT_TRUE(apply_shortcuts(*session_, *facility_));
  EXPECT_FALSE(facility_->is_registered(key_of("Ctrl+Alt+9")));
  EXPECT_TRUE(facility_->is_registered(key_of("Ctrl+Shift+R")));
}

// A second facility on the same display grabs Ctrl+Shift+R first. The apply then fails with the
// stored chord's own spelling, and none of the three chords stays registered on ours.
TEST_F(ShortcutsOnX, AChordHeldByAnotherClientFailsTheApplyAndLeavesTheLaterOnesUnregistered) {
  auto other = GlobalShortcuts::connect(x_->display());
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(
      (*other)->register_hotkey("Ctrl+Shift+R", key_of("Ctrl+Shift+R"), [](const HotKey&, KeyState) {}));

  auto applied = apply_shortcuts(*session_, *facility_);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "the shortcut CommandOrControl+Shift+R is held by another program");
  for (const char* chord : {"Ctrl+Shift+R", "Ctrl+Shift+H", "Ctrl+Shift+P"}) {
    EXPECT_FALSE(facility_->is_registered(key_of(chord))) << chord;
  }
  // The other client keeps its grab and gets the press.
  press("ctrl+shift+r");
  // The other client's grab takes the press, so our facility emits nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events_.events().empty());

  // Once it lets go, the apply succeeds.
  (*other)->unregister_all();
  ASSERT_TRUE(apply_shortcuts(*session_, *facility_));
  for (const char* chord : {"Ctrl+Shift+R", "Ctrl+Shift+H", "Ctrl+Shift+P"}) {
    EXPECT_TRUE(facility_->is_registered(key_of(chord))) << chord;
  }
}

// A raw XCB client grabs the r key with only the Control|Shift|Lock state, which is one of the
// lock variants the facility needs for Ctrl+Shift+R.
TEST_F(ShortcutsOnX, ARefusedChordKeepsNoneOfItsVariants) {
  // Another client holds only the CapsLock variant of Ctrl+Shift+R.
  xcb_connection_t* conn = xcb_connect(x_->display().c_str(), nullptr);
  // A connection error means no display to grab on, so the test stops here.
  ASSERT_EQ(xcb_connection_has_error(conn), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn);
  // The lookup returns an allocated array of keycodes for XK_r. Only the first is used, and the
  // array is freed with free.
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_r);
  ASSERT_NE(codes, nullptr);
  const xcb_keycode_t code = codes[0];
  free(codes);
  xcb_key_symbols_free(syms);
  const auto grab = [&](std::uint16_t mods) {
    // The checked grab makes xcb_request_check return an error when the key and modifier state are
    // already grabbed. The grab succeeds only when that error is null.
    xcb_generic_error_t* error = xcb_request_check(
        conn, xcb_grab_key_checked(conn, 1, root, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool ok = error == nullptr;
    free(error);
    return ok;
  };
  ASSERT_TRUE(grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK));

  auto refused =
      facility_->register_hotkey("Ctrl+Shift+R", key_of("Ctrl+Shift+R"), [](const HotKey&, KeyState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the shortcut Ctrl+Shift+R is held by another program");
  // Refused with the chord as passed to register_hotkey, and not left registered.
  EXPECT_FALSE(facility_->is_registered(key_of("Ctrl+Shift+R")));
  // The variants that had been granted were given back: the plain one is free for anyone.
  EXPECT_TRUE(grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  xcb_disconnect(conn);
}

}  // namespace
}  // namespace kestrova::system
