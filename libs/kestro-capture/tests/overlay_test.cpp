/*
 * Tests the live camera bubble: a LiveBubble opens a Drive from a CameraOverlayRequest, takes
 * patches that save to JSON settings files under a temporary home, reloads rows written by other
 * processes, and on close returns timed segments and writes them beside the take. Each fixture
 * test gets its own temporary directory, so the settings folder, the live file and the take folder
 * start absent and their existence shows what a step wrote. Open must come first: apply, toggle
 * and retarget do nothing with nothing live. Free tests cover placement helpers and the
 * bubble_chrome row reader and upsert.
 */
#include "kestro/capture/overlay.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::capture::overlay {
namespace {

namespace fs = std::filesystem;
namespace json = kestro::json;
using bubble_chrome::BubbleFileRow;
using kestro::protocol::NormRect;

// Fed in as x, y or size to show that a non-number falls back to the default placement rather than
// being stored.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Reads the whole file byte for byte, so tests can compare exact JSON text, including a missing
// final newline.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a test can seed the settings folder before any open;
// truncation lets shorter text fully replace longer.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets a file's modification time to `seconds` past the epoch, so tests order writes without sleeping.
void set_mtime(const fs::path& path, long seconds) {
  // Access and modification times are both set to the same whole second; the outside-writer test
  // relies on these times to decide which write is newer.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Paths are all derived from the fixture's temporary directory, so no test sees another's
// settings, live file or take.
class LiveBubble : public ::testing::Test {
 protected:
  fs::path settings() const { return dir_.path() / ".kestrova"; }
  fs::path bubbles() const { return settings() / "camera-bubbles.json"; }
  fs::path book() const { return settings() / "camera-shape-settings.json"; }
  fs::path live_file() const { return settings() / "camera-bubble-live.json"; }
  // The take's folder is never created by the fixture; only a close that writes segments makes it,
  // which the tests use as proof that nothing was written.
  fs::path take() const { return dir_.path() / "takes" / "take-1700000000000.mp4"; }

  // Places the bubble at the centre with size 0.3 and points bubbles_path at the temporary
  // settings, so patches save there.
  CameraOverlayRequest request(std::string shape = "circle") const {
    CameraOverlayRequest r;
    r.shape = std::move(shape);
    r.take_path = take();
    r.cutout_quality = "balanced";
    r.bubbles_path = bubbles();
    r.x = 0.5;
    r.y = 0.5;
    r.size = 0.3;
    return r;
  }

  kestro::sys::TempDir dir_ = kestro::sys::TempDir::create({}, "kestro-overlay-").value();
  // Starts with nothing live; each test opens it through request() or its own request.
  overlay::LiveBubble live_;
};

// Each case opens over the one before, so every case also checks that a fresh open replaces the
// old Drive's placement and quality.
TEST_F(LiveBubble, OpeningSettlesPlacementAndQuality) {
  struct Case {
    const char* name;
    CameraOverlayRequest change;
    Travel want;
    std::string quality;
  };
  CameraOverlayRequest base;
  base.shape = "circle";
  base.cutout_quality = "balanced";
  auto with = [&](auto edit) {
    CameraOverlayRequest r = base;
    edit(r);
    return r;
  };
  // Travel reads {x, y, size}. Size 0.9 comes back as 0.6, so size is capped there; with slots
  // 2200 by 3911 the asked size 0.5 is ignored and 0.22 used, unless the shape is cutout. Quality
  // is matched after trimming and lowercasing, so " Accurate" gives "accurate" and an unknown word
  // falls back to "balanced".
  const Case cases[] = {
      {"x not a number, y 1.7", with([](auto& r) { r.x = NaN; r.y = 1.7; }), {1.0, 1.0, 0.22}, "balanced"},
      {"size 0.9", with([](auto& r) { r.x = 0.2; r.y = 0.3; r.size = 0.9; }), {0.2, 0.3, 0.6}, "balanced"},
      {"size not a number", with([](auto& r) { r.size = NaN; }), {1.0, 1.0, 0.22}, "balanced"},
      {"slots give the size", with([](auto& r) { r.size = 0.5; r.slot_width = 2200; r.slot_height = 3911; }),
       {1.0, 1.0, 0.22}, "balanced"},
      {"cutout keeps its size",
       with([](auto& r) { r.shape = "Cutout"; r.size = 0.9; r.slot_width = 2200; r.slot_height = 3911; }),
       {1.0, 1.0, 0.6}, "balanced"},
      {"unknown quality", with([](auto& r) { r.cutout_quality = "best"; }), {1.0, 1.0, 0.22}, "balanced"},
      {"quality word", with([](auto& r) { r.cutout_quality = " Accurate"; }), {1.0, 1.0, 0.22}, "accurate"},
  };
  for (const Case& c : cases) {
    // A successful open yields a note string, empty when the bubble is not on screen.
    ASSERT_EQ(live_.open(c.change), std::string()) << c.name;
    const auto drive = live_.current();
    ASSERT_TRUE(drive) << c.name;
    EXPECT_EQ(drive->position(), c.want) << c.name;
    EXPECT_EQ(drive->quality_name(), c.quality) << c.name;
    EXPECT_EQ(drive->display(), std::nullopt) << c.name;
  }
  // On screen with display 0 returns the fixed 179-character note, and display 0 leaves the
  // display unset.
  base.on_screen = true;
  base.display_id = 0;
  const auto note = live_.open(base);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->size(), 179u);
  EXPECT_EQ(*note, ON_SCREEN_NOTE);
  EXPECT_EQ(live_.display(), std::nullopt);
}

TEST_F(LiveBubble, ARefusedShapeLeavesTheLiveBubbleAndWritesNothing) {
  // A refused open must not disturb this one: the same Drive pointer stays live and its shape
  // stays "square".
  ASSERT_TRUE(live_.open(request("square")));
  const auto before = live_.current();
  EXPECT_EQ(live_.open(request("oval")).error(), "unknown camera shape oval");
  EXPECT_EQ(live_.current(), before);
  // No segments were written, since the take's folder was never created.
  EXPECT_FALSE(fs::exists(take().parent_path()));
  EXPECT_EQ(live_.live_shape(), "square");
}

TEST_F(LiveBubble, ClosingWritesTheTimedSegmentsBesideTheTake) {
  EXPECT_TRUE(live_.close(0).empty());  // nothing live: nothing written
  EXPECT_FALSE(fs::exists(take().parent_path()));

  // Stamping the start two seconds back makes the next move land at about 2000 ms of take time
  // without sleeping.
  ASSERT_TRUE(live_.open(request("circle")));
  const auto drive = live_.current();
  drive->stamp_started(Drive::Clock::now() - std::chrono::seconds(2));
  LiveBubblePatch move;
  move.x = 0.0;
  move.y = 1.0;
  move.mirror = true;
  // Apply saves at once, so the live file exists before the close, and the close removes it.
  ASSERT_TRUE(live_.apply(move));
  ASSERT_TRUE(fs::exists(live_file()));

  // The move splits the take into two segments: the first runs from 0 with the opening x 0.5 and
  // no mirror, the second ends at the 5000 passed to close with x 0.0 and mirror on.
  const auto segments = live_.close(5000);
  EXPECT_EQ(live_.current(), nullptr);
  EXPECT_FALSE(fs::exists(live_file()));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].start_ms, 0u);
  EXPECT_GE(segments[0].end_ms, 2000u);
  EXPECT_LT(segments[0].end_ms, 2500u);  // the move's take time, from the stamped start
  EXPECT_EQ(segments[1].end_ms, 5000u);
  EXPECT_EQ(segments[0].x, 0.5);
  EXPECT_EQ(segments[1].x, 0.0);
  EXPECT_FALSE(segments[0].mirror);
  EXPECT_TRUE(segments[1].mirror);

  // The segment file name is the take's own file name with ".bubbles.json" appended.
  const fs::path side = take().parent_path() / "take-1700000000000.mp4.bubbles.json";
  const std::string text = read(side);
  EXPECT_EQ(text, json::to_file_text(segments).value());
  // The file text is pretty-printed with two-space indents and has no trailing newline.
  EXPECT_EQ(text.substr(0, 6), "[\n  {\n");
  EXPECT_NE(text.back(), '\n');
}

TEST_F(LiveBubble, OpeningOverALiveBubbleClosesItFirst) {
  ASSERT_TRUE(live_.open(request("circle")));
  LiveBubblePatch hide;
  hide.hidden = true;
  ASSERT_TRUE(live_.apply(hide));
  ASSERT_TRUE(fs::exists(live_file()));
  CameraOverlayRequest next = request("square");
  next.take_path = dir_.path() / "second.mp4";
  // Opening with a new take closes the live one: the first take's segment file appears and the
  // live file is gone before the new bubble writes anything.
  ASSERT_TRUE(live_.open(next));
  EXPECT_FALSE(fs::exists(live_file()));
  EXPECT_TRUE(fs::exists(take().parent_path() / "take-1700000000000.mp4.bubbles.json"));
  EXPECT_EQ(live_.live_shape(), "square");
}

// Two studios in one process each have their own live bubble: one's opening, changes and closing leave the
// other's alone.
TEST_F(LiveBubble, AnotherStudiosLiveBubbleIsItsOwn) {
  ASSERT_TRUE(live_.open(request("circle")));
  // A second LiveBubble shares no state with the fixture's one, so with nothing live its apply
  // fails and its toggle returns nothing.
  overlay::LiveBubble other;
  EXPECT_EQ(other.current(), nullptr);
  LiveBubblePatch hide;
  hide.hidden = true;
  EXPECT_FALSE(other.apply(hide));
  EXPECT_EQ(other.toggle_hidden(), std::nullopt);
  EXPECT_FALSE(live_.camera_hidden());

  CameraOverlayRequest second = request("square");
  second.take_path = dir_.path() / "second.mp4";
  // Without bubbles_path the other bubble saves no settings, so its close cannot touch this one's
  // rows.
  second.bubbles_path.reset();
  ASSERT_TRUE(other.open(second));
  EXPECT_EQ(live_.live_shape(), "circle") << "the other's opening closed this one";
  // Even a close at 0 ms returns segments once something was live.
  EXPECT_FALSE(other.close(0).empty());
  EXPECT_EQ(live_.live_shape(), "circle");
  EXPECT_EQ(other.current(), nullptr);
}

TEST_F(LiveBubble, SamplesAndMarksSkipWhatDidNotChange) {
  // A Drive built straight from a take and no display, to check sampling without a LiveBubble.
  Drive drive(take(), std::nullopt);
  drive.sample_move(0);
  // set_travel reports whether the position moved; a change of 0.00005 is kept but counts as no
  // move.
  ASSERT_FALSE(drive.set_travel(1.00005, 1.0));  // stored, but no move
  drive.set_travel(0.995, 1.0);
  drive.sample_move(100);  // within 0.01 of the last sample
  EXPECT_EQ(drive.moves().size(), 1u);
  drive.set_travel(0.5, 1.0);
  drive.sample_move(200);
  drive.set_travel(0.3, 1.0);
  // With both samples at 200 ms, the later one overwrites the earlier, leaving {200, 0.3, 1.0,
  // 0.22}.
  drive.sample_move(200);  // not after the last sample: replaces it
  ASSERT_EQ(drive.moves().size(), 2u);
  EXPECT_EQ(drive.moves()[1], (kestro::project::MoveSample{200, 0.3, 1.0, 0.22}));

}

TEST_F(LiveBubble, LookNumbersAloneMakeNoMark) {
  // Opening makes the first mark; a radius change alone adds none, while a mirror change adds a
  // second mark carrying mirror on.
  ASSERT_TRUE(live_.open(request("circle")));
  LiveBubblePatch radius;
  radius.radius = 0.1;
  ASSERT_TRUE(live_.apply(radius));
  EXPECT_EQ(live_.current()->marks().size(), 1u);
  LiveBubblePatch mirror;
  mirror.mirror = true;
  ASSERT_TRUE(live_.apply(mirror));
  ASSERT_EQ(live_.current()->marks().size(), 2u);
  EXPECT_TRUE(live_.current()->marks()[1].mirror);
}

TEST_F(LiveBubble, LookBoxesAndReadOuts) {
  CameraOverlayRequest r = request("circle");
  r.x = 0.25;
  r.y = 1.0;
  r.slot_width = 5000;
  r.slot_height = 2000;
  ASSERT_TRUE(live_.open(r));
  // The box is in ten-thousandths: left is x times (10000 − 5000) = 1250 and top is y times (10000
  // − 2000) = 8000, taken from the slot; the circle's width is then cut to 2000 × 1080 / 1920 =
  // 1125 so it stays round in pixels.
  EXPECT_EQ(live_.current()->look(1920, 1080).box, (NormRect{1250, 8000, 1125, 2000}));
  // The saved paint follows the shape; cutout gives a different paint from circle even with mirror
  // and border asked.
  EXPECT_EQ(live_.saved_paint(), (BubblePaint{true, false, false, false}));
  live_.current()->clear_slots();
  const auto free_box = live_.current()->look(1920, 1080).box;  // square on the screen
  // With the slots cleared the box is sized freely, and its width and height in pixels agree
  // within one pixel.
  EXPECT_NEAR(free_box.width * 1920.0 / 10000, free_box.height * 1080.0 / 10000, 1.0);

  CameraOverlayRequest cut = request("cutout");
  cut.mirror = true;
  cut.border = true;
  cut.display_id = 1;
  ASSERT_TRUE(live_.open(cut));
  EXPECT_EQ(live_.saved_paint(), (BubblePaint{false, false, false, true}));
  // note_unset_display only fills in a display when none is set: display 1 stays despite 2, and
  // display 0 leaves it unset.
  live_.note_unset_display(2);
  EXPECT_EQ(live_.display(), 1u);

  ASSERT_TRUE(live_.open(request("square")));
  live_.note_unset_display(0);
  EXPECT_EQ(live_.display(), std::nullopt);
  live_.note_unset_display(2);
  EXPECT_EQ(live_.display(), 2u);

  (void)live_.close(0);
  // After close every read-out returns to its empty value.
  EXPECT_EQ(live_.saved_paint(), std::nullopt);
  EXPECT_FALSE(live_.camera_hidden());
  EXPECT_EQ(live_.view(), std::nullopt);
}

TEST(OverlayPlacement, TravelDisplayAndRegions) {
  // travel_from_norm inverts a box: x = 7800 / (10000 − 2200) = 1.0, y = 6089 / (10000 − 3911) =
  // 1.0, size 0.22 from width 2200. A full-width box gives x 0 and size 0.6; a 100-unit box at the
  // edge gives x and y clamped to 1.0 and size raised to 0.12.
  EXPECT_EQ(travel_from_norm({7800, 6089, 2200, 3911}), (Travel{1.0, 1.0, 0.22}));
  EXPECT_EQ(travel_from_norm({3900, 0, 2200, 3911}), (Travel{0.5, 0.0, 0.22}));
  EXPECT_EQ(travel_from_norm({0, 0, 10000, 500}), (Travel{0.0, 0.0, 0.6}));
  EXPECT_EQ(travel_from_norm({9950, 9900, 100, 100}), (Travel{1.0, 1.0, 0.12}));

  // A display 0 defers to the second argument, a non-zero display is kept, and an unset one with
  // fallback 0 stays unset.
  EXPECT_EQ(overlay_display_id(0, 3), 3u);
  EXPECT_EQ(overlay_display_id(2, 3), 2u);
  EXPECT_EQ(overlay_display_id(std::nullopt, 0), std::nullopt);

  kestro::protocol::RecordRequest request;
  request.scene = kestro::protocol::CaptureScene::ScreenAndCamera;
  // An unknown shape still places a region, the widescreen box, and leaves round_camera off;
  // regions are the full screen followed by the camera box.
  place_overlay_region(request, "oval", 1920, 1080, 1, 1, 0.22, 1);  // refused: widescreen
  ASSERT_EQ(request.regions.size(), 2u);
  EXPECT_EQ(request.layout, kestro::protocol::LayoutMode::Custom);
  EXPECT_EQ(request.regions[0], (NormRect{0, 0, 10000, 10000}));
  EXPECT_EQ(request.regions[1], kestro::project::bubble_box("widescreen", 1920, 1080, 1, 1, 0.22));
  EXPECT_FALSE(request.round_camera);
  place_overlay_region(request, "circle", 1920, 1080, 1, 1, 0.22, 1);
  EXPECT_EQ(request.regions[1], (NormRect{7800, 6089, 2200, 3911}));
  EXPECT_TRUE(request.round_camera);

  kestro::protocol::RecordRequest camera_only;
  camera_only.scene = kestro::protocol::CaptureScene::Camera;
  // A camera-only scene gets no regions.
  place_overlay_region(camera_only, "circle", 1920, 1080, 1, 1, 0.22, 1);
  EXPECT_TRUE(camera_only.regions.empty());
}

TEST_F(LiveBubble, FlushWritesOnlyWhenDirty) {
  // Seeds rows for two displays, one with a key the code does not know, to show that saving
  // touches only display 1's row and keeps its extra keys.
  write(bubbles(), R"([{"display_id":2,"shape":"square"},{"display_id":1,"x":0.1,"y":0.1,"note":"kept"}])");
  ASSERT_TRUE(live_.open(request("circle")));
  const auto drive = live_.current();
  // Nothing changed since open, so flush writes neither the row nor the live file.
  drive->flush();
  EXPECT_FALSE(fs::exists(live_file()));

  ASSERT_TRUE(drive->set_travel(0.25, 0.75));
  drive->flush();
  EXPECT_FALSE(drive->dirty());
  EXPECT_EQ(read(bubbles()),
            R"([{"display_id":2,"shape":"square"},{"border":false,"cutout_quality":"balanced","display_id":1,)"
            R"("hidden":false,"mirror":false,"note":"kept","shape":"circle","size":0.3,"x":0.25,"y":0.75}])");
  const auto live = json::parse(read(live_file())).value();
  EXPECT_EQ(live["toolbar"], json::Value(false));
  EXPECT_EQ(live["display_id"], json::Value(1));
  EXPECT_EQ(live["pid"], json::Value(static_cast<std::uint64_t>(::getpid())));
  EXPECT_EQ(live["x"], json::Value(0.25));
  EXPECT_TRUE(live["seen_ms"].is_u64());
  std::string keys;
  for (const auto& [key, value] : *live.if_object()) keys += key + ",";
  // Besides the row's keys, the live file carries pid, seen_ms and toolbar.
  EXPECT_EQ(keys, "border,cutout_quality,display_id,hidden,mirror,pid,seen_ms,shape,size,toolbar,x,y,");

  // The Drive's own write is not taken for an outside change: a second reload reads nothing new.
  drive->reload_external();
  // The reload after the Drive's own write keeps the position and leaves the Drive clean.
  EXPECT_EQ(drive->position(), (Travel{0.25, 0.75, 0.3}));
  EXPECT_FALSE(drive->dirty());
}

TEST(BubbleChrome, UpsertRows) {
  BubbleFileRow row;
  row.display_id = 3;
  row.x = 0.5;
  row.size = NaN;
  // A NaN size is written as null, and unset fields take their defaults: shape widescreen and y
  // 1.0.
  const std::string one =
      R"([{"border":false,"cutout_quality":"balanced","display_id":3,"hidden":false,"mirror":false,)"
      R"("shape":"widescreen","size":null,"x":0.5,"y":1.0}])";
  EXPECT_EQ(bubble_chrome::upsert_camera_bubble_json("", row), one);
  // Text that is not an array is replaced by a one-row array.
  EXPECT_EQ(bubble_chrome::upsert_camera_bubble_json(R"({"display_id":3})", row), one);
  // A display_id written as 3.0 is not taken as display 3, and the non-object entry 1 is kept, so
  // the row is appended at the end.
  const std::string appended = bubble_chrome::upsert_camera_bubble_json(R"([{"display_id":3.0},1])", row);
  EXPECT_EQ(appended, R"([{"display_id":3.0},1,)" + one.substr(1));
}

TEST(BubbleChrome, SavedRowOfADisplay) {
  auto dir = kestro::sys::TempDir::create({}, "kestro-row-").value();
  const fs::path file = dir.path() / ".kestrova" / "camera-bubbles.json";
  write(file, R"([{"display_id":2,"x":0.5},{"display_id":1,"size":0.3,"x":"0.2","hidden":true}])");
  // Asking for display 0 returns the row of display 1; a mistyped x such as the string "0.2" falls
  // back to its default.
  const auto one = bubble_chrome::bubble_row_in(file, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->shape, "widescreen");
  EXPECT_EQ(one->x, 1.0);  // another type: the default
  EXPECT_EQ(one->size, 0.3);
  EXPECT_TRUE(one->hidden);
  EXPECT_EQ(one->display_id, 1u);
  EXPECT_EQ(bubble_chrome::bubble_row_in(file, 2)->x, 0.5);
  EXPECT_EQ(bubble_chrome::bubble_row_in(file, 4), std::nullopt);
  // A file that is not an array yields no row for any display.
  write(file, "{}");
  EXPECT_EQ(bubble_chrome::bubble_row_in(file, 1), std::nullopt);

  // The capture side's reader looks under the home root.
  const auto old = kestro::sys::env_var("KESTROVA_HOME");
  ::setenv("KESTROVA_HOME", dir.path().c_str(), 1);
  write(file, R"([{"display_id":1,"shape":"square"}])");
  // KESTROVA_HOME is restored before any assertion, so a failure cannot leave this test's home set
  // for the rest of the run.
  const auto saved = bubble_chrome::saved_bubble_row(0);
  if (old) {
    ::setenv("KESTROVA_HOME", old->c_str(), 1);
  } else {
    ::unsetenv("KESTROVA_HOME");
  }
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->shape, "square");
}

TEST_F(LiveBubble, OutsideWriterChangesOnlyWhatItChanged) {
  write(bubbles(), R"([{"display_id":1,"shape":"circle","x":0.5,"y":0.5,"size":0.3,"mirror":false}])");
  // Backdates the seeded file to 1000 s, so the outside write at 2000 s counts as newer.
  set_mtime(bubbles(), 1000);
  ASSERT_TRUE(live_.open(request("circle")));
  const auto drive = live_.current();
  ASSERT_TRUE(drive->set_travel(0.1, 0.2));  // our move, not saved yet

  // Another process rewrites the row with only "mirror" changed; its position is older than our move.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string text = R"([{"display_id":1,"shape":"circle","x":0.5,"y":0.5,"size":0.3,"mirror":true}])";
    std::ofstream(bubbles(), std::ios::binary | std::ios::trunc) << text;
    const timespec times[2] = {{2000, 0}, {2000, 0}};
    ::_exit(::utimensat(AT_FDCWD, bubbles().c_str(), times, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  drive->reload_external();
  // Only mirror differed from what was last read, so only it is taken; the unsaved move stays and
  // the Drive stays dirty.
  EXPECT_TRUE(live_view_of(*drive).mirror);
  EXPECT_EQ(drive->position(), (Travel{0.1, 0.2, 0.3}));
  EXPECT_TRUE(drive->dirty());

  // Size 0.05 becomes 0.12 and clears the slots; "x" without "y" does not move the bubble.
  write(bubbles(), R"([{"display_id":1,"shape":"circle","x":0.9,"size":0.05,"mirror":true}])");
  set_mtime(bubbles(), 3000);
  drive->reload_external();
  // Size 0.05 is raised to the 0.12 floor, while x without y leaves the position alone.
  EXPECT_EQ(drive->position(), (Travel{0.1, 0.2, 0.12}));
  // With both keys, a change of "x" alone moves it, and the file holds it already.
  write(bubbles(), R"([{"display_id":1,"shape":"circle","x":0.7,"y":0.5,"size":0.05,"mirror":true}])");
  set_mtime(bubbles(), 4000);
  drive->reload_external();
  EXPECT_EQ(drive->position(), (Travel{0.7, 0.5, 0.12}));
  // The file already holds 0.7 and 0.5, so the Drive has nothing left to save.
  EXPECT_FALSE(drive->dirty());
  // An older time is not read again.
  write(bubbles(), R"([{"display_id":1,"shape":"square","x":0.0,"y":0.0,"size":0.5}])");
  // A time of 3500 s is older than the 4000 s last read, so this write is ignored and the shape
  // stays circle.
  set_mtime(bubbles(), 3500);
  drive->reload_external();
  EXPECT_EQ(drive->shape_name(), "circle");
}

TEST_F(LiveBubble, PatchesSaveWhatTheyChange) {
  ASSERT_TRUE(live_.open(request("circle")));
  const auto drive = live_.current();
  drive->stamp_started(Drive::Clock::now() - std::chrono::seconds(1));
  LiveBubblePatch hide;
  hide.hidden = true;
  // A hide patch saves at once: the row and the live file are written, the shape book is not, and
  // the hide adds a second mark.
  ASSERT_TRUE(live_.apply(hide));
  EXPECT_TRUE(live_.camera_hidden());
  EXPECT_FALSE(drive->dirty());  // saved
  EXPECT_TRUE(fs::exists(bubbles()));
  EXPECT_TRUE(fs::exists(live_file()));
  EXPECT_FALSE(fs::exists(book()));
  EXPECT_EQ(drive->marks().size(), 2u);

  // A look number alone goes to the shape book, clamped, and leaves the row alone.
  const std::string row_before = read(bubbles());
  LiveBubblePatch pan;
  pan.pan_x = 5;
  // pan_x 5 is clamped to 1.0 and stored only in the shape book under display 1 and circle.
  ASSERT_TRUE(live_.apply(pan));
  EXPECT_EQ(drive->look(16, 9).look.pan_x, 1.0);
  EXPECT_EQ(read(bubbles()), row_before);
  EXPECT_EQ(kestro::project::look_from_book(read(book()), 1, "circle", 0.3, false).pan_x, 1.0);

  // circle to square with a book: the circle look is stored, the square look's size taken.
  kestro::project::ShapeLook wide = kestro::project::default_shape_look("square", 0.45, true);
  // Seeds the book with a square look of size 0.45 with border on, so the shape change below can
  // pick both up.
  write(book(), kestro::project::write_shape_look(read(book()), 1, "square", 0.45, wide, true));
  LiveBubblePatch square;
  square.shape = "Square";
  ASSERT_TRUE(live_.apply(square));
  EXPECT_EQ(drive->shape_name(), "square");
  EXPECT_EQ(drive->position().size, 0.45);
  EXPECT_TRUE(live_view_of(*drive).border);
  // The circle's look was written back on the switch, keeping its size 0.3 and its pan.
  const auto circle = kestro::project::look_from_book(read(book()), 1, "circle", 0.22, false);
  EXPECT_EQ(circle.size, 0.3);
  EXPECT_EQ(circle.pan_x, 1.0);

  // toggle_hidden returns the new hidden state, which flips the true set above to false.
  EXPECT_EQ(live_.toggle_hidden(), false);
}

TEST_F(LiveBubble, WithoutSettingsTheNewShapeTakesItsDefaultLook) {
  CameraOverlayRequest r = request("circle");
  r.bubbles_path.reset();
  // With no settings path, a shape change uses the new shape's default look, and nothing is
  // written to disk.
  ASSERT_TRUE(live_.open(r));
  LiveBubblePatch square;
  square.shape = "square";
  ASSERT_TRUE(live_.apply(square));
  const auto look = live_.current()->look(16, 9).look;
  EXPECT_EQ(look.radius, 0.0);
  EXPECT_EQ(live_.current()->position().size, 0.3);  // the look's own size is 0.25; the bubble keeps its size
  EXPECT_FALSE(fs::exists(settings()));
}

TEST_F(LiveBubble, RetargetAndToggleWithNothingLive) {
  EXPECT_EQ(live_.toggle_hidden(), std::nullopt);
  // With nothing live, retarget refuses and creates no settings folder.
  EXPECT_FALSE(live_.retarget_display(2));
  EXPECT_FALSE(fs::exists(settings()));

  CameraOverlayRequest r = request("cutout");
  r.display_id = 1;
  r.slot_width = 2500;
  r.slot_height = 2500;
  ASSERT_TRUE(live_.open(r));
  // Retargeting to the current display, or to display 0, is refused.
  EXPECT_FALSE(live_.retarget_display(1));
  EXPECT_FALSE(live_.retarget_display(0));
  ASSERT_TRUE(live_.current()->set_travel(0.2, 0.2));
  // Retargeting first saves the pending move under the old display 1, then switches to 2 and drops
  // the slots, so the box is no longer 2500 wide.
  EXPECT_TRUE(live_.retarget_display(2));
  EXPECT_EQ(live_.display(), 2u);
  // The pending move was saved under display 1; the slots no longer fix the box.
  EXPECT_EQ(bubble_chrome::bubble_row_in(bubbles(), 1)->x, 0.2);
  EXPECT_NE(live_.current()->look(1920, 1080).box.width, 2500u);
}

// The capture thread's read-outs against the command thread's patches.
TEST_F(LiveBubble, ReadOutsRaceWithPatches) {
  ASSERT_TRUE(live_.open(request("circle")));
  std::atomic<bool> stop{false};
  // Runs every read-out in a loop on a second thread while this thread applies patches that change
  // shape, hiding and position.
  std::thread reader([&] {
    while (!stop.load()) {
      (void)live_.camera_hidden();
      (void)live_.saved_paint();
      if (const auto drive = live_.current()) (void)drive->look(1920, 1080);
      (void)live_.view();
    }
  });
  for (int i = 0; i < 30; ++i) {
    LiveBubblePatch patch;
    patch.x = (i % 10) / 10.0;
    patch.hidden = i % 2 == 0;
    patch.shape = i % 3 == 0 ? "square" : "circle";
    (void)live_.apply(patch);
    // sync runs after each patch so saves take place while the reader is still running.
    live_.sync();
  }
  stop.store(true);
  reader.join();
  // The bubble must still close with segments after the mixed reads and writes.
  EXPECT_FALSE(live_.close(0).empty());
}

}  // namespace
}  // namespace kestro::capture::overlay
