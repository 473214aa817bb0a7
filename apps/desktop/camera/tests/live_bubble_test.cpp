/*
 * Tests the saved and live camera bubble. It covers clamping and refusing patches before they are
 * saved, carrying looks across a change of shape, and passing only saved changes to the open
 * overlay. It also covers reading the bubble from a live file written by another process, and
 * arming the overlay for a recording from the saved bubble. The overlay is process-wide, so each
 * test closes it before and after running. The arming tests first stamp a saved bubble into a
 * record request's camera box, then open the live bubble from that request.
 */
#include "camera/live_bubble.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "kestro/capture/overlay.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "studio_files.hpp"

namespace kestrova::camera {
namespace {

namespace fs = std::filesystem;
namespace overlay = kestro::capture::overlay;
using kestro::protocol::CaptureScene;
using kestro::protocol::EngineError;
using kestro::protocol::LayoutMode;
using kestro::protocol::NormRect;
using kestro::protocol::RecordRequest;
using kestro::protocol::SourceList;
using testing::read_text;
using testing::write_text;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Wall-clock milliseconds since the epoch, the clock the live file's `seen_ms` is compared
// against.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class LiveBubbleOps : public ::testing::Test {
 protected:
  void SetUp() override { (void)overlay::close_camera_overlay(0); }
  void TearDown() override { (void)overlay::close_camera_overlay(0); }
  const fs::path& root() const { return fixture_.root(); }
  fs::path bubbles() const { return fixture_.settings() / "camera-bubbles.json"; }
  fs::path live_file() const { return fixture_.settings() / "camera-bubble-live.json"; }

  // The written shape "oval" and x of 0.125 differ from any stored bubble, so a read can show
  // whether the live file was used.
  void write_live_file(std::uint64_t pid, std::uint64_t seen_ms, std::uint32_t display = 1) const {
    write_text(live_file(), kestro::json::to_string(kestro::json::Value::object(
                                {{"pid", pid}, {"seen_ms", seen_ms}, {"display_id", display}, {"shape", "oval"},
                                 {"x", 0.125}, {"toolbar", true}})));
  }

  testing::RootFixture fixture_;
};

TEST_F(LiveBubbleOps, UpdatesClampOrRefuseBeforeSaving) {
  struct Case {
    const char* name;
    CameraBubblePatch patch;
    std::optional<std::string> error;
    double x, size;
  };
  // Builds a patch with one field set by the given lambda.
  const auto patch = [](auto edit) {
    CameraBubblePatch p;
    edit(p);
    return p;
  };
  // The cases build on each other: x is clamped to 1.0, and size is clamped to the range 0.12 to
  // 0.6. Each refusal leaves the stored x at 1.0 and size at 0.6. Names are trimmed and lowercased
  // in the messages, as in " Oval" and "Best".
  const Case cases[] = {
      {"x 1.5", patch([](auto& p) { p.x = 1.5; }), std::nullopt, 1.0, 0.22},
      {"size 0.05", patch([](auto& p) { p.size = 0.05; }), std::nullopt, 1.0, 0.12},
      {"size 0.9", patch([](auto& p) { p.size = 0.9; }), std::nullopt, 1.0, 0.6},
      {"x NaN", patch([](auto& p) { p.x = NaN; }), "camera position must be a finite number", 1.0, 0.6},
      {"size inf", patch([](auto& p) { p.size = INFINITY; }), "camera size must be a finite number", 1.0, 0.6},
      {"shape oval", patch([](auto& p) { p.shape = " Oval"; }), "unknown camera shape oval", 1.0, 0.6},
      {"quality", patch([](auto& p) { p.cutout_quality = "Best"; }), "unknown cutout quality best", 1.0, 0.6},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> before = read_text(bubbles());
    const auto got = update_camera_bubble(root(), c.patch);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
      EXPECT_EQ(read_text(bubbles()), before) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    }
    // Every case, accepted or refused, is checked against display 1's stored bubble.
    const session::CameraBubble stored = session::load_camera_bubble(root(), 1);
    EXPECT_EQ(stored.x, c.x) << c.name;
    EXPECT_EQ(stored.size, c.size) << c.name;
  }
}

TEST_F(LiveBubbleOps, AChangeOfShapeKeepsBothLooksInStep) {
  CameraBubblePatch circle;
  circle.shape = "circle";
  circle.size = 0.3;
  circle.border = true;
  // Stores a circle with size 0.3 and a border, which the shape change below must keep in the
  // circle's look.
  ASSERT_TRUE(update_camera_bubble(root(), circle));

  kestro::project::ShapeLook rounded_look =
      session::stored_shape_look(root(), 1, "rounded-square", 0.3, true);
  rounded_look.size = 0.4;
  ASSERT_TRUE(session::write_stored_shape_look(root(), 1, "rounded-square", 0.4, rounded_look, false));
  CameraBubblePatch rounded;
  // A display of 0 stands for display 1.
  rounded.display_id = 0;  // display 1
  // Blanks and case are folded, and "rounded" becomes "rounded-square".
  rounded.shape = "  Rounded ";
  const auto got = update_camera_bubble(root(), rounded);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->shape, "rounded-square");
  const auto circle_look = session::stored_shape_look(root(), 1, "circle", 0.22, false);
  EXPECT_EQ(circle_look.size, 0.3);
  EXPECT_TRUE(circle_look.border);
  // The bubble took the stored rounded-square look's size and border.
  EXPECT_EQ(got->size, 0.4);
  EXPECT_FALSE(got->border);
  EXPECT_EQ(session::load_camera_bubble(root(), 1), *got);
}

// A live bubble is opened first, so the test can check that a refused patch leaves it untouched
// and an accepted patch reaches it.
TEST_F(LiveBubbleOps, TheLiveBubbleHearsOnlySavedChanges) {
  overlay::CameraOverlayRequest open;
  open.shape = "circle";
  open.take_path = root() / "take.mp4";
  open.cutout_quality = "balanced";
  open.bubbles_path = bubbles();
  ASSERT_TRUE(overlay::open_camera_overlay(open));

  CameraBubblePatch bad;
  bad.x = 0.1;
  bad.size = NaN;
  ASSERT_FALSE(update_camera_bubble(root(), bad));
  // The refused patch moved nothing: the live bubble keeps x at 1.0 and still has no display.
  EXPECT_EQ(overlay::current()->position().x, 1.0);
  EXPECT_EQ(overlay::live_overlay_display(), std::nullopt);

  CameraBubblePatch good;
  good.display_id = 2;
  good.x = 0.1;
  good.mirror = true;
  ASSERT_TRUE(update_camera_bubble(root(), good));
  EXPECT_EQ(overlay::live_overlay_display(), 2u);  // the live bubble had no display: it takes this one
  EXPECT_EQ(overlay::current()->position().x, 0.1);
  EXPECT_TRUE(overlay::read_live_bubble()->mirror);

  // What the UI shows comes from the live bubble for its display only.
  const auto [live, toolbar] = read_camera_bubble(root(), 2);
  EXPECT_EQ(live.x, 0.1);
  EXPECT_EQ(live.display_id, 2u);
  EXPECT_FALSE(toolbar);
  EXPECT_EQ(read_camera_bubble(root(), 1).first, session::load_camera_bubble(root(), 1));

  // The hide shortcut flips the live bubble and stores the same value for its display.
  ASSERT_TRUE(toggle_camera_bubble_hidden(root()));
  EXPECT_TRUE(overlay::camera_hidden());
  EXPECT_TRUE(session::load_camera_bubble(root(), 2).hidden);
}

TEST_F(LiveBubbleOps, HideShortcutWithNothingLiveFlipsDisplayOne) {
  // With no live bubble, toggling acts on display 1's stored bubble, flipping hidden on and then
  // off.
  const auto first = toggle_camera_bubble_hidden(root());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->hidden);
  EXPECT_EQ(first->display_id, 1u);
  EXPECT_FALSE(toggle_camera_bubble_hidden(root())->hidden);
}

TEST_F(LiveBubbleOps, ALiveFileCountsWhileItsWriterRunsAndItIsFresh) {
  // A child process that sleeps 30 seconds gives a running pid that is not this process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child replaces itself with sleep and exits at once if exec fails.
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Case {
    const char* name;
    std::uint64_t pid;
    std::uint64_t age_ms;
    std::uint32_t display;
    bool counts;
  };
  const std::uint64_t self = static_cast<std::uint64_t>(::getpid());
  // A live file counts only for its own display, while its pid runs, and while it is fresh: 2
  // seconds old counts and 6 seconds old does not. Pid 0 and a pid too large for the system never
  // count.
  const Case cases[] = {
      {"running writer, 2 s", static_cast<std::uint64_t>(child), 2000, 1, true},
      {"running writer, other display", static_cast<std::uint64_t>(child), 2000, 2, false},
      {"running writer, 6 s", static_cast<std::uint64_t>(child), 6000, 1, false},
      {"this process, 6 s", self, 6000, 1, false},
      {"this process, fresh", self, 0, 1, true},
      {"pid 0", 0, 0, 1, false},
      {"pid 4294967295", 4294967295ull, 0, 1, false},
  };
  for (const Case& c : cases) {
    write_live_file(c.pid, now_ms() - c.age_ms, c.display);
    const auto [bubble, toolbar] = read_camera_bubble(root(), 1);
    EXPECT_EQ(toolbar, c.counts) << c.name;
    // When the live file counts, its shape is returned as written, even though an update would
    // refuse "oval".
    EXPECT_EQ(bubble.shape, c.counts ? "oval" : "widescreen") << c.name;  // taken as written, unparsed
    EXPECT_EQ(bubble.x, c.counts ? 0.125 : session::load_camera_bubble(root(), 1).x) << c.name;
  }
  // A writer that ended no longer counts.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  write_live_file(static_cast<std::uint64_t>(child), now_ms());
  EXPECT_FALSE(read_camera_bubble(root(), 1).second);
  EXPECT_FALSE(process_runs(0));
  EXPECT_FALSE(process_runs(4294967295ull));
  EXPECT_TRUE(process_runs(self));
}

class Arming : public LiveBubbleOps {
 protected:
  // A screen-and-camera picture-in-picture request with the camera overlay on.
  static RecordRequest pip_request() {
    RecordRequest r;
    r.output = "/tmp/take-arming.mp4";
    r.scene = CaptureScene::ScreenAndCamera;
    r.camera_overlay = true;
    r.layout = LayoutMode::Pip;
    return r;
  }
  // Saves display 1's bubble with the given shape and placement over the default.
  void save(std::string shape, double x, double y, double size) const {
    session::CameraBubble b = session::default_camera_bubble(1);
    b.shape = std::move(shape);
    b.x = x;
    b.y = y;
    b.size = size;
    ASSERT_TRUE(session::save_camera_bubble(root(), b));
  }
  // A lister that finds no sources, so arming works only from the request and the saved bubble.
  static sources::SourceLister no_sources() {
    return [] { return std::expected<SourceList, EngineError>(SourceList{}); };
  }
};

TEST_F(Arming, ACircleIsStampedThenOpenedOnItsBox) {
  save("circle", 1, 1, 0.22);
  RecordRequest r = pip_request();
  const session::CameraBubble bubble = session::load_camera_bubble(root(), 1);
  // A circle stamps no cutout size. The layout becomes Custom, with the camera box as the second
  // region.
  EXPECT_EQ(stamp_saved_bubble(r, bubble, 1920, 1080, 1.0), std::nullopt);
  EXPECT_EQ(r.layout, LayoutMode::Custom);
  ASSERT_EQ(r.regions.size(), 2u);
  // Trace: width 2200 is 0.22 of 10000, and 7800 + 2200 = 10000 puts the box at the right edge.
  // The height 3911 is 2200 scaled by 1920/1080, so both sides are about 422 pixels, and 6089 +
  // 3911 = 10000.
  EXPECT_EQ(r.regions[1], (NormRect{7800, 6089, 2200, 3911}));
  EXPECT_TRUE(r.round_camera);

  // Arming answers the on-screen note and opens the live bubble at the saved placement, with the
  // stamped box's height.
  const auto note = arm_camera_overlay(r, true, std::nullopt, root(), no_sources());
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, overlay::ON_SCREEN_NOTE);
  const auto drive = overlay::current();
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->position(), (overlay::Travel{1.0, 1.0, 0.22}));
  EXPECT_EQ(drive->look(1920, 1080).box.height, 3911u);
  EXPECT_EQ(drive->take_path, fs::path("/tmp/take-arming.mp4"));
}

TEST_F(Arming, ACutoutKeepsItsSizeNotTheBoxWidth) {
  save("cutout", 1, 1, 0.5);
  kestro::project::ShapeLook look = session::stored_shape_look(root(), 1, "cutout", 0.5, false);
  look.scale = 2;
  ASSERT_TRUE(session::write_stored_shape_look(root(), 1, "cutout", 0.5, look, false));
  RecordRequest r = pip_request();
  // A cutout stamps its saved size of 0.5, and its box comes from the cutout box with the stored
  // look's scale of 2.
  EXPECT_EQ(stamp_saved_bubble(r, session::load_camera_bubble(root(), 1), 1920, 1080,
                               session::saved_cutout_scale(root(), 1)),
            0.5);
  EXPECT_EQ(r.regions[1], kestro::project::cutout_bubble_box(1920, 1080, 1, 1, 0.5, 2));
  // Passing that size to arming keeps the live bubble at 0.5 rather than taking the box width.
  ASSERT_TRUE(arm_camera_overlay(r, true, 0.5, root(), no_sources()));
  EXPECT_EQ(overlay::current()->position().size, 0.5);
}

TEST_F(Arming, RequestsWithoutABubbleOrWithTheSwitchOff) {
  save("square", 0.5, 0.5, 0.3);
  overlay::CameraOverlayRequest open;
  open.shape = "circle";
  open.take_path = root() / "earlier.mp4";
  // Reopens a bubble each time, so every check can show that arming closed it.
  const auto open_one = [&] { ASSERT_TRUE(overlay::open_camera_overlay(open)); };

  // Screen alone, and camera alone with the overlay flag set, both get no stamped box. Arming
  // answers an empty string and closes the open bubble.
  for (CaptureScene scene : {CaptureScene::Screen, CaptureScene::Camera}) {
    open_one();
    RecordRequest r = pip_request();
    r.scene = scene;
    r.camera_overlay = scene == CaptureScene::Camera;
    EXPECT_EQ(stamp_saved_bubble(r, session::load_camera_bubble(root(), 1), 1920, 1080, 1), std::nullopt);
    EXPECT_EQ(arm_camera_overlay(r, true, std::nullopt, root(), no_sources()), std::string());
    EXPECT_TRUE(r.regions.empty());
    EXPECT_EQ(overlay::current(), nullptr);
  }
  // The switch off: the stamp still places the box, arming only closes.
  open_one();
  RecordRequest off = pip_request();
  (void)stamp_saved_bubble(off, session::load_camera_bubble(root(), 1), 1920, 1080, 1);
  EXPECT_EQ(off.regions.size(), 2u);
  EXPECT_EQ(arm_camera_overlay(off, false, std::nullopt, root(), no_sources()), std::string());
  EXPECT_EQ(overlay::current(), nullptr);

  // A grid: nothing placed, the bubble opened on its own placement.
  RecordRequest grid = pip_request();
  grid.layout = LayoutMode::Grid;
  ASSERT_TRUE(arm_camera_overlay(grid, true, std::nullopt, root(), no_sources()));
  EXPECT_TRUE(grid.regions.empty());
  EXPECT_EQ(overlay::current()->position(), (overlay::Travel{0.5, 0.5, 0.3}));
  EXPECT_EQ(overlay::live_shape(), "square");

  // The circle flag wins over the saved shape.
  RecordRequest round = pip_request();
  round.layout = LayoutMode::Grid;
  round.round_camera = true;
  ASSERT_TRUE(arm_camera_overlay(round, true, std::nullopt, root(), no_sources()));
  EXPECT_EQ(overlay::live_shape(), "circle");
}

TEST_F(Arming, TheCaptureAreaGivesAnEvenScreen) {
  save("widescreen", 1, 1, 0.22);
  RecordRequest r = pip_request();
  // The capture area's odd size of 1279 by 721 must come out as the even 1278 by 720 given to the
  // expected box.
  r.region = NormRect{0, 0, 1279, 721};
  ASSERT_TRUE(arm_camera_overlay(r, true, std::nullopt, root(), no_sources()));
  ASSERT_EQ(r.regions.size(), 2u);
  EXPECT_EQ(r.regions[1], kestro::project::bubble_box("widescreen", 1278, 720, 1, 1, 0.22));
}

}  // namespace
}  // namespace kestrova::camera
