// The live preview commands without a display: the Wayland share rule, the "no preview" rules of the restart,
// the display the restart settles on, the frame reply of a preview that cannot run, and the presentation.

#include "preview/preview_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "preview_routes.hpp"
#include "preview_support.hpp"
#include "session/session_state.hpp"
#include "sources/names.hpp"

namespace kestrova::preview {
namespace {

using namespace preview_testing;
namespace json = kestro::json;

constexpr std::string_view NO_HOST_NOTE = "Linux live preview needs a Wayland session or an X11 DISPLAY.";

using PreviewCommandsTest = PreviewTest;

TEST_F(PreviewCommandsTest, WaylandWaitsForTheShare) {
  env_.set("WAYLAND_DISPLAY", "");  // present, even empty
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(running(), nullptr);
  const auto frame = preview_frame(*session_, 7);
  ASSERT_TRUE(frame);
  EXPECT_EQ(
      json::to_string(*frame),
      R"({"generation":0,"jpeg":"","unavailable":false,"note":"Share the screen to start the preview.",)"
      R"("waiting":false,"needsShare":true,"sharedSource":null,"cameraNote":null})");

  // The camera scene needs no share; without a preview there is nothing to say.
  change_state([](session::SessionState& s) { s.scene = kestro::protocol::scene_named("camera"); });
  EXPECT_EQ(preview_frame(*session_, 0), std::nullopt);
  change_state([](session::SessionState& s) { s.scene = kestro::protocol::scene_named("screen"); });

  // Asked for: a screen preview starts (here the portal is out of reach, so it ends with its note).
  ASSERT_TRUE(restart_preview_now(*session_));
  EXPECT_NE(running(), nullptr);
  ASSERT_TRUE(eventually([&] {
    auto f = preview_frame(*session_, 0);
    return f && f->unavailable;
  }));
  const auto ended = preview_frame(*session_, 0);
  EXPECT_FALSE(ended->needs_share);
  EXPECT_TRUE(ended->note && !ended->note->empty());
  EXPECT_EQ(ended->generation, 0u);
}

TEST_F(PreviewCommandsTest, XdgSessionTypeCountsAsWayland) {
  env_.set("XDG_SESSION_TYPE", "Wayland");
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(running(), nullptr);
  EXPECT_TRUE(preview_frame(*session_, 0)->needs_share);
  env_.set("XDG_SESSION_TYPE", "x11");
  EXPECT_EQ(preview_frame(*session_, 0), std::nullopt);
}

TEST_F(PreviewCommandsTest, NoPreviewWhileAQuickTakeRuns) {
  ASSERT_TRUE(restart_preview(*session_));
  ASSERT_NE(running(), nullptr);
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
  *session_->preview.pending_start_toast.lock_ignoring_poison() = true;
  *session_->preview.pending_named_preview.lock_ignoring_poison() =
      session::PreviewChoice{kestro::protocol::SourceKind::Display, 2};
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(running(), nullptr);
  // Every restart drops what an outside start was waiting for.
  EXPECT_FALSE(*session_->preview.pending_start_toast.lock_ignoring_poison());
  EXPECT_EQ(*session_->preview.pending_named_preview.lock_ignoring_poison(), std::nullopt);
}

TEST_F(PreviewCommandsTest, AnUnknownSceneKeepsTheRunningPreview) {
  ASSERT_TRUE(restart_preview(*session_));
  const auto before = running();
  ASSERT_NE(before, nullptr);
  change_state([](session::SessionState& s) { s.scene = kestro::protocol::scene_named("stage"); });
  EXPECT_EQ(restart_preview(*session_), std::unexpected(std::string("unknown scene: stage")));
  EXPECT_EQ(running(), before);
}

TEST_F(PreviewCommandsTest, ThePreviewThatCannotRunSaysWhy) {
  ASSERT_TRUE(restart_preview(*session_));
  ASSERT_TRUE(eventually([&] { return running()->reports_unavailable(); }));
  const auto frame = preview_frame(*session_, 3);
  ASSERT_TRUE(frame);
  EXPECT_EQ(json::to_string(*frame),
            std::string(R"({"generation":0,"jpeg":"","unavailable":true,"note":")") +
                std::string(NO_HOST_NOTE) +
                R"(","waiting":false,"needsShare":false,"sharedSource":null,"cameraNote":null})");
  // The display's nickname names the shared source (not for the camera scene or a chosen window).
  change_state([](session::SessionState& s) { s.display_id = 4; });
  ASSERT_TRUE(sources::set_display_name(home(), 4, "Desk"));
  EXPECT_EQ(preview_frame(*session_, 0)->shared_source, "Desk");
  change_state([](session::SessionState& s) { s.window_id = 9; });
  EXPECT_EQ(preview_frame(*session_, 0)->shared_source, std::nullopt);
  change_state([](session::SessionState& s) {
    s.window_id.reset();
    s.scene = kestro::protocol::scene_named("camera");
  });
  EXPECT_EQ(preview_frame(*session_, 0)->shared_source, std::nullopt);

  session_->preview.live.poison();
  EXPECT_EQ(preview_frame(*session_, 0), std::nullopt);
  EXPECT_EQ(set_preview_bubble(*session_, true), std::unexpected(std::string(kestro::sys::POISONED_LOCK)));
  EXPECT_TRUE(session_->preview.bubble.load());
}

TEST_F(PreviewCommandsTest, TheRestartSettlesTheDisplayOnAnAttachedScreen) {
  // Display 5 was chosen, but only 2 and 3 are attached now and 3 is the automatic one.
  list_instead(listing({display_source(2, "Left", 1920, 1080), display_source(3, "Right", 2560, 1440)}, 3,
                       "Auto \u00b7 Right"));
  change_state([](session::SessionState& s) { s.display_id = 5; });
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(state().display_id, 3u);
  auto picture = session::load_studio_picture(library());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->display_id, 3u);

  // With the bubble's display attached, that one wins.
  auto lock = kestro::project::lock_catalog(library());
  ASSERT_TRUE(lock);
  auto catalog = kestro::project::load_catalog(library());
  ASSERT_TRUE(catalog);
  catalog->settings.bubble_display = 2;
  ASSERT_TRUE(kestro::project::save_catalog(library(), *catalog));
  lock->release();
  change_state([](session::SessionState& s) { s.display_id = 5; });
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(state().display_id, 2u);
  EXPECT_EQ(session::load_studio_picture(library())->bubble_display, 2u);
}

// The picture goes out of sight and comes back through the page (its command) or the window, in turn and
// overlapping: a preview runs exactly while both show it, and each return starts a new one. The page's
// command answers whether a picture is on its way.
TEST_F(PreviewCommandsTest, APreviewRunsOnlyWhileItsPictureIsShown) {
  const auto page = [&](bool seen, const char* coming) {
    EXPECT_EQ(call_preview(*session_, "set_preview_seen", seen ? R"({"seen":true})" : R"({"seen":false})"),
              testing::ok_answer(coming));
    wait_for_preview_sight(*session_);
  };

  ASSERT_TRUE(restart_preview(*session_));
  auto before = running();
  ASSERT_NE(before, nullptr);
  page(true, "true");  // already shown: nothing changes
  EXPECT_EQ(running(), before);

  page(false, "false");
  EXPECT_EQ(running(), nullptr);
  page(true, "true");  // owed: on its way
  ASSERT_NE(running(), nullptr);
  EXPECT_NE(running(), before);

  before = running();
  window_shows(false);
  EXPECT_EQ(running(), nullptr);
  page(false, "false");  // another screen while minimised
  window_shows(true);
  EXPECT_EQ(running(), nullptr) << "the page still shows another screen";
  page(true, "true");
  EXPECT_NE(running(), nullptr);
  EXPECT_NE(running(), before);
}

// Sight changes answer at once, whatever the preview is doing: here its slot is held, as a stopping preview
// holds it while its ffmpeg ends. The stop or start follows off the command thread, a burst of changes costs
// at most one of each, and the preview ends as the last change asks: running when the Studio was shown last,
// stopped and owed otherwise.
TEST_F(PreviewCommandsTest, SightChangesDoNotWaitForThePreview) {
  struct Case {
    const char* what;
    int changes;  // alternating, from "another screen"
  };
  for (const Case c : {Case{"the Studio shown last", 50}, Case{"another screen last", 51}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(restart_preview(*session_));
    {
      auto held = session_->preview.live.lock_ignoring_poison();
      for (int i = 0; i < c.changes; ++i) {
        const bool seen = i % 2 == 1;
        const Answer answer =
            call_preview(*session_, "set_preview_seen", seen ? R"({"seen":true})" : R"({"seen":false})",
                         std::chrono::seconds(10));
        ASSERT_TRUE(answer.ok) << "change " << i << " waited for the preview";
        // In sight, a stop or start under way may still bring a picture.
        EXPECT_EQ(answer.body, seen ? "true" : "false");
      }
    }
    wait_for_preview_sight(*session_);
    const bool studio_last = c.changes % 2 == 0;
    EXPECT_EQ(running() != nullptr, studio_last);
    EXPECT_EQ(session_->preview.sight.lock_ignoring_poison()->owed, !studio_last);
    page_sees(true);
    EXPECT_NE(running(), nullptr);
  }
}

// Whether the page can expect a picture when it shows the Studio: not when no preview runs for a reason other
// than the picture's sight (a take, an outside stop, a share not asked for on Wayland), nor while the window
// is minimised.
TEST_F(PreviewCommandsTest, ThePageHearsWhetherAPictureIsOnItsWay) {
  const auto coming = [&] { return call_preview(*session_, "set_preview_seen", R"({"seen":true})"); };
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(coming(), testing::ok_answer("true"));
  stop_preview(*session_);
  EXPECT_EQ(coming(), testing::ok_answer("false"));

  window_shows(false);
  ASSERT_TRUE(restart_preview(*session_));  // owed
  EXPECT_EQ(coming(), testing::ok_answer("false"));
  window_shows(true);
  EXPECT_EQ(coming(), testing::ok_answer("true"));

  env_.set("WAYLAND_DISPLAY", "wayland-0");
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(coming(), testing::ok_answer("false"));
  env_.unset("WAYLAND_DISPLAY");

  ASSERT_TRUE(restart_preview(*session_));
  session_->preview.live.poison();
  EXPECT_EQ(coming(), testing::ok_answer("false"));
}

// Restarts while nothing shows the picture (a take's stop, a source change, the end of a stream) settle the
// set-up as always but start nothing; the picture's return starts the preview.
TEST_F(PreviewCommandsTest, ARestartOutOfSightWaitsForThePicture) {
  std::vector<std::uint64_t> overlay_closed;
  session_->services.capture.close_camera_overlay = [&](AppSession&, std::uint64_t length) {
    overlay_closed.push_back(length);
  };
  list_instead(listing({display_source(2, "Left", 1920, 1080), display_source(3, "Right", 2560, 1440)}, 3,
                       "Auto \u00b7 Right"));
  change_state([](session::SessionState& s) { s.display_id = 5; });

  // A take runs while the user goes to another screen, and stops there.
  ASSERT_TRUE(restart_preview(*session_));
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(running(), nullptr);
  page_sees(false);
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Stop);
  overlay_closed.clear();
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(running(), nullptr) << "a preview nobody sees";
  EXPECT_EQ(overlay_closed, std::vector<std::uint64_t>{0});
  EXPECT_EQ(state().display_id, 3u);
  ASSERT_TRUE(restart_preview(*session_));  // a second one owes the same preview
  EXPECT_EQ(running(), nullptr);

  page_sees(true);
  EXPECT_NE(running(), nullptr);
}

// A quick take that claims the studio while a restart (on another thread) is past its first look finds the
// preview stopped by its own start, or stops the one stored before its claim: the restart never stores a
// preview beside the claim. Here the claim comes as the restart ends the take's camera bubble.
TEST_F(PreviewCommandsTest, ARestartStoresNoPreviewBesideAClaimedTake) {
  session_->services.capture.close_camera_overlay = [](AppSession& session, std::uint64_t) {
    session.recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
  };
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_EQ(running(), nullptr);
  EXPECT_FALSE(session_->preview.sight.lock_ignoring_poison()->owed)
      << "the take's stop restarts the preview";
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Stop);
}

// Only a preview stopped because nothing showed it comes back: one stopped for a take, a live stream or an
// outside client stays stopped when the picture is shown again.
TEST_F(PreviewCommandsTest, AStoppedPreviewIsNotBroughtBack) {
  struct Case {
    const char* what;
    bool stop_before_leaving;
  };
  for (const Case c : {Case{"stopped, then left", true}, Case{"left, then stopped", false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(restart_preview(*session_));
    if (c.stop_before_leaving) stop_preview(*session_);
    page_sees(false);
    if (!c.stop_before_leaving) stop_preview(*session_);
    page_sees(true);
    EXPECT_EQ(running(), nullptr);
  }
  // The same for a stop that does not wait for the preview's end.
  ASSERT_TRUE(restart_preview(*session_));
  page_sees(false);
  stop_preview_soon(*session_);
  page_sees(true);
  EXPECT_EQ(running(), nullptr);
  // And for a stop that comes while the picture's going out of sight is still being followed.
  ASSERT_TRUE(restart_preview(*session_));
  set_preview_seen(*session_, false);
  stop_preview(*session_);
  page_sees(true);
  EXPECT_EQ(running(), nullptr);
}

// On Wayland a screen preview holds the stream the user granted: it keeps running out of sight (a new one would
// have the user pick the screen again); a camera preview needs no grant and ends.
TEST_F(PreviewCommandsTest, AWaylandScreenPreviewKeepsItsGrantOutOfSight) {
  env_.set("WAYLAND_DISPLAY", "wayland-0");
  ASSERT_TRUE(restart_preview_now(*session_));
  const auto screen = running();
  ASSERT_NE(screen, nullptr);
  page_sees(false);
  EXPECT_EQ(running(), screen);
  ASSERT_TRUE(restart_preview(*session_));
  EXPECT_NE(running(), nullptr);
  page_sees(true);

  change_state([](session::SessionState& s) { s.scene = kestro::protocol::scene_named("camera"); });
  ASSERT_TRUE(restart_preview(*session_));
  ASSERT_NE(running(), nullptr);
  window_shows(false);
  EXPECT_EQ(running(), nullptr);
  window_shows(true);
  EXPECT_NE(running(), nullptr);
}

TEST_F(PreviewCommandsTest, PresentationFlagsAndTheStatusFile) {
  set_preview_presentation(*session_, "fill", false, std::nullopt, std::nullopt);
  EXPECT_TRUE(session_->preview.presentation_now().fill);
  EXPECT_FALSE(session_->preview.presentation_now().stretch);
  EXPECT_FALSE(session_->preview.presentation_now().studio);
  EXPECT_TRUE(session_->preview.presentation_now().set);
  auto w = watch();
  // Outside the studio view the clients are told "fit".
  EXPECT_EQ(std::tie(w.fit, w.crop, w.aspect), std::tie("fit", "center", "16:9"));

  set_preview_presentation(*session_, "stretch", true, "left", "9:16");
  EXPECT_TRUE(session_->preview.presentation_now().stretch);
  EXPECT_EQ(session_->preview.presentation_now().crop, session::CROP_LEFT);
  EXPECT_TRUE(session_->preview.presentation_now().vertical);
  w = watch();
  EXPECT_EQ(std::tie(w.fit, w.crop, w.aspect), std::tie("stretch", "left", "9:16"));

  set_preview_presentation(*session_, "Fill", true, "top", "16:10");
  EXPECT_FALSE(session_->preview.presentation_now().fill);
  EXPECT_EQ(session_->preview.presentation_now().crop, session::CROP_TOP);
  w = watch();
  EXPECT_EQ(std::tie(w.fit, w.crop, w.aspect), std::tie("fit", "top", "16:9"));

  EXPECT_EQ(set_preview_long_edge(*session_, 300, 200, 2.0, 3840, 2160), 960u);
}

// The still is composed from every field of the presentation at once: a reader that comes in while the front
// end changes it finds the one before or the one after, never some fields of each.
TEST_F(PreviewCommandsTest, APresentationIsSeenWholeWhileItChanges) {
  const session::PreviewPresentation before = session_->preview.presentation_now();
  const session::PreviewPresentation framed{.studio = false,
                                            .fill = true,
                                            .stretch = false,
                                            .crop = session::CROP_CENTER,
                                            .vertical = false,
                                            .set = true};
  const session::PreviewPresentation stretched{.studio = true,
                                               .fill = false,
                                               .stretch = true,
                                               .crop = session::CROP_LEFT,
                                               .vertical = true,
                                               .set = true};
  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    while (!done.load()) {
      set_preview_presentation(*session_, "fill", false, "center", "16:9");
      set_preview_presentation(*session_, "stretch", true, "left", "9:16");
      writes.fetch_add(1);
    }
  });
  int reads = 0;
  int mixed = 0;
  while (writes.load() < 200 || reads < 20000) {
    const session::PreviewPresentation seen = session_->preview.presentation_now();
    if (seen != before && seen != framed && seen != stretched) ++mixed;
    ++reads;
  }
  done.store(true);
  writer.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  EXPECT_EQ(session_->preview.presentation_now(), stretched);
}

TEST_F(PreviewCommandsTest, HolderWritesOfTheStudio) {
  ASSERT_TRUE(take_over_preview());
  EXPECT_EQ(read_text(settings_file(PREVIEW_HOLDER_FILE)), "studio");
  ASSERT_TRUE(restart_preview(*session_));
  cancel_preview(*session_);
  EXPECT_EQ(running(), nullptr);

  // A settings "folder" that is a file: the take-over answers the system's text, the cancel answers nothing.
  fs::remove_all(home() / ".kestrova");
  write_text(home() / ".kestrova", "");
  auto refused = take_over_preview();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("os error"), std::string::npos) << refused.error();
  cancel_preview(*session_);
}

TEST(PreviewFactsTest, CameraSceneReportsTheCamera) {
  sources::ScreenFacts screen{"X11 :0", 1920, 1080, 0};
  EXPECT_EQ(preview_facts_for_scene(kestro::protocol::CaptureScene::Screen, screen, "/dev/video0"), screen);
  EXPECT_EQ(preview_facts_for_scene(kestro::protocol::CaptureScene::Camera, screen, " /dev/video2 "),
            (sources::ScreenFacts{"/dev/video2", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(preview_facts_for_scene(kestro::protocol::CaptureScene::Camera, screen, "  "),
            (sources::ScreenFacts{"Camera", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(preview_facts_for_scene(kestro::protocol::CaptureScene::Camera, screen, std::nullopt).label,
            "Camera");
}

TEST(Base64Test, StandardAlphabetPadded) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {"foobar", "Zm9vYmFy"},
                                                                  {"\xff\xfe\xfd", "//79"},
                                                                  {"\xfb\xef", "++8="}};
  for (const auto& [plain, coded] : cases) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(kestro::net::base64_encode(bytes), coded) << plain;
  }
}

}  // namespace
}  // namespace kestrova::preview
