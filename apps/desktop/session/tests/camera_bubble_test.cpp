/*
 * Tests the camera bubble and camera shape files. They cover loading a display's bubble with
 * fallback to the default, saving one compact row per display while keeping the other readable
 * rows, and refusing non-finite numbers. They also cover the region and default anchor helpers, a
 * project's camera region replacing the placement, the shape book with its cutout scale, and reads
 * that run while another process rewrites the file. The CameraBubbleFiles fixture takes its root
 * from testing::RootFixture, whose settings folder holds camera-bubbles.json and
 * camera-shape-settings.json.
 */
#include "session/camera_bubble.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "studio_files.hpp"

namespace kestrova::session {
namespace {

namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::project::ShapeLook;
using kestro::protocol::NormRect;
using testing::read_text;
using testing::write_text;

// Used to check that saving refuses non-finite numbers and that the region helper still gives a
// region when size and x are not numbers.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The default bubble's x and y, as the exact double; it equals 7200.0 / 7800, the widescreen case
// in RegionsAndAnchors.
constexpr double ANCHOR = 0.9230769230769231;

class CameraBubbleFiles : public ::testing::Test {
 protected:
  const fs::path& root() const { return fixture_.root(); }
  fs::path bubbles() const { return fixture_.settings() / "camera-bubbles.json"; }
  fs::path book() const { return fixture_.settings() / "camera-shape-settings.json"; }

  // Fixed y 0.5 and size 0.22, every other field at its default, so two calls with the same
  // arguments compare equal.
  static CameraBubble bubble(std::uint32_t display, double x, std::string shape = "circle") {
    CameraBubble b;
    b.shape = std::move(shape);
    b.x = x;
    b.y = 0.5;
    b.size = 0.22;
    b.display_id = display;
    return b;
  }

  testing::RootFixture fixture_;
};

// With no bubble file, loading gives default_camera_bubble for the asked display, and the JSON
// text of x shows the double kept to its last digit.
TEST_F(CameraBubbleFiles, DefaultBubbleWhenNothingIsSaved) {
  const CameraBubble got = load_camera_bubble(root(), 2);
  EXPECT_EQ(got.shape, "widescreen");
  EXPECT_EQ(got.x, ANCHOR);
  EXPECT_EQ(got.y, ANCHOR);
  EXPECT_EQ(json::to_string(got.x), "0.9230769230769231");
  EXPECT_EQ(got.size, 0.22);
  EXPECT_EQ(got.display_id, 2u);
  EXPECT_FALSE(got.mirror || got.border || got.hidden);
  EXPECT_EQ(got.cutout_quality, "balanced");
  EXPECT_EQ(got, default_camera_bubble(2));
  EXPECT_FALSE(fs::exists(fixture_.settings()));  // reading creates nothing
}

// Each case rewrites the bubble file and loads display 2; a case whose x is none must give the
// default bubble, otherwise the row read must be display_two or the case's own row.
TEST_F(CameraBubbleFiles, LoadingSkipsRowsThatCannotBeUsed) {
  const std::string display_two = R"({"shape":"Wide","x":0.25,"y":0.75,"size":0.3,"display_id":2})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> x;  // none: the default bubble
    std::string quality = "balanced";
    std::string shape = "Wide";
  };
  // A display_id of 2.0 counts as no match, so that case falls back to the default. A row given as
  // an array is read by position. A lone object, cut-off JSON, a byte that is no UTF-8 and an
  // empty file each give the default.
  const Case cases[] = {
      {"a null position is passed over",
       R"([{"shape":"circle","x":null,"y":0.5,"size":0.3,"display_id":2},)" + display_two + "]", 0.25},
      {"other displays are passed over",
       R"([{"shape":"circle","x":0.1,"y":0.5,"size":0.3,"display_id":1},)" + display_two + "]", 0.25},
      {"a row without a required key does not read",
       R"([{"x":0.1,"y":0.5,"size":0.3,"display_id":2},)" + display_two + "]", 0.25},
      {"a display id of 2.0 is no display 2",
       R"([{"shape":"circle","x":0.1,"y":0.5,"size":0.3,"display_id":2.0}])", std::nullopt},
      {"the first usable row wins",
       "[" + display_two + R"(,{"shape":"circle","x":0.9,"y":0.5,"size":0.3,"display_id":2}])", 0.25},
      {"quality is trimmed and lowered",
       R"([{"shape":"Wide","x":0.4,"y":0.5,"size":0.3,"display_id":2,"cutout_quality":" FAST "}])", 0.4,
       "fast"},
      {"an unknown quality is balanced",
       R"([{"shape":"Wide","x":0.4,"y":0.5,"size":0.3,"display_id":2,"cutout_quality":"medium"}])", 0.4},
      {"unknown keys are ignored",
       R"([{"shape":"Wide","x":0.4,"y":0.5,"size":0.3,"display_id":2,"colour":"red"}])", 0.4},
      {"positional rows read", R"([["Wide",0.6,0.5,0.3,2,true]])", 0.6},
      {"an object is not a list", display_two, std::nullopt},
      {"not JSON", "[" + display_two, std::nullopt},
      {"not UTF-8", "[\xff]", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    write_text(bubbles(), c.text);
    const CameraBubble got = load_camera_bubble(root(), 2);
    if (!c.x) {
      EXPECT_EQ(got, default_camera_bubble(2)) << c.name;
      continue;
    }
    EXPECT_EQ(got.x, *c.x) << c.name;
    EXPECT_EQ(got.shape, c.shape) << c.name;  // returned as stored
    EXPECT_EQ(got.cutout_quality, c.quality) << c.name;
    EXPECT_EQ(got.display_id, 2u) << c.name;
  }
  // Checked after the loop on the plain row: a row without mirror, border or hidden reads each of
  // them as false.
  write_text(bubbles(), "[" + display_two + "]");
  const CameraBubble plain = load_camera_bubble(root(), 2);
  EXPECT_FALSE(plain.mirror || plain.border || plain.hidden);
}

// Rows are written compact with every key, in the order they were first saved; saving display 2
// again replaces its row where it stands.
TEST_F(CameraBubbleFiles, SavingKeepsOneCompactRowPerDisplay) {
  ASSERT_TRUE(save_camera_bubble(root(), bubble(1, 1.0)));
  ASSERT_TRUE(save_camera_bubble(root(), bubble(2, 0.0, "square")));
  CameraBubble third = bubble(3, 0.125, "cutout");
  third.mirror = third.hidden = true;
  third.cutout_quality = "accurate";
  ASSERT_TRUE(save_camera_bubble(root(), third));
  const std::string row1 =
      R"({"shape":"circle","x":1.0,"y":0.5,"size":0.22,"display_id":1,"mirror":false,"border":false,)"
      R"("hidden":false,"cutout_quality":"balanced"})";
  const std::string row3 =
      R"({"shape":"cutout","x":0.125,"y":0.5,"size":0.22,"display_id":3,"mirror":true,"border":false,)"
      R"("hidden":true,"cutout_quality":"accurate"})";
  // The file with display 2's row in its place between the other two.
  const auto rows_around = [&](const std::string& row2) {
    return "[" + row1 + "," + row2 + "," + row3 + "]";
  };
  EXPECT_EQ(read_text(bubbles()),
            rows_around(R"({"shape":"square","x":0.0,"y":0.5,"size":0.22,"display_id":2,"mirror":false,)"
                        R"("border":false,"hidden":false,"cutout_quality":"balanced"})"));

  CameraBubble again = bubble(2, 0.75, "portrait");
  again.border = true;
  ASSERT_TRUE(save_camera_bubble(root(), again));
  EXPECT_EQ(read_text(bubbles()),
            rows_around(R"({"shape":"portrait","x":0.75,"y":0.5,"size":0.22,"display_id":2,"mirror":false,)"
                        R"("border":true,"hidden":false,"cutout_quality":"balanced"})"));
  EXPECT_EQ(load_camera_bubble(root(), 2), again);
  // The settings folder made by the save has mode 0700.
  EXPECT_EQ(testing::mode_of(fixture_.settings()), 0700);
}

TEST_F(CameraBubbleFiles, SavingKeepsTheRowsThatReadAndReplacesWhatIsNoList) {
  // Rows 1 and 4 read; the junk row and display 2's row, whose mirror is a string, do not.
  write_text(bubbles(), R"([{"shape":"circle","x":0.5,"y":0.5,"size":0.3,"display_id":1},{"junk":true},)"
                        R"({"shape":"circle","x":0.5,"y":0.5,"size":0.3,"display_id":2,"mirror":"no"},)"
                        R"({"shape":"square","x":0.5,"y":0.5,"size":0.3,"display_id":4}])");
  ASSERT_TRUE(save_camera_bubble(root(), bubble(2, 0.25)));
  auto rows = json::from_str<std::vector<CameraBubble>>(*read_text(bubbles()));
  ASSERT_TRUE(rows.has_value());
  std::vector<std::uint32_t> displays;
  for (const auto& r : *rows) displays.push_back(r.display_id);
  // The save keeps only the rows that read, in their order, and appends display 2 at the end
  // because no readable row of display 2 was there.
  EXPECT_EQ(displays, (std::vector<std::uint32_t>{1, 4, 2}));

  // A file whose text is no list, or empty, is replaced by a list holding just the saved row.
  for (const char* not_a_list : {"{}", "nonsense", ""}) {
    write_text(bubbles(), not_a_list);
    ASSERT_TRUE(save_camera_bubble(root(), bubble(5, 0.25)));
    rows = json::from_str<std::vector<CameraBubble>>(*read_text(bubbles()));
    ASSERT_TRUE(rows.has_value()) << not_a_list;
    EXPECT_EQ(*rows, std::vector<CameraBubble>{bubble(5, 0.25)}) << not_a_list;
  }
}

// Each non-finite x, y or size is refused with the same sentence before any folder is made.
TEST_F(CameraBubbleFiles, SavingRefusesNonFiniteNumbersAndReportsFileErrors) {
  for (CameraBubble bad : {bubble(1, NaN), bubble(1, std::numeric_limits<double>::infinity())}) {
    EXPECT_EQ(save_camera_bubble(root(), bad).error(), "camera position must be a finite number");
  }
  CameraBubble bad_size = bubble(1, 0.5);
  bad_size.size = NaN;
  EXPECT_EQ(save_camera_bubble(root(), bad_size).error(), "camera position must be a finite number");
  CameraBubble bad_y = bubble(1, 0.5);
  bad_y.y = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(save_camera_bubble(root(), bad_y).error(), "camera position must be a finite number");
  EXPECT_FALSE(fs::exists(fixture_.settings()));  // nothing touched, not even the folder

  // A regular file used as the root makes creating its settings folder fail; both writers pass the
  // system's error text through unchanged.
  const fs::path file_root = root() / "a-file";
  write_text(file_root, "x");
  EXPECT_EQ(save_camera_bubble(file_root, bubble(1, 0.5)).error(), "File exists (os error 17)");
  EXPECT_EQ(write_stored_shape_look(file_root, 1, "circle", 0.3, ShapeLook{}, false).error(),
            "File exists (os error 17)");
}

TEST(CameraBubbleGeometry, RegionsAndAnchors) {
  CameraBubble wide;
  wide.shape = "widescreen";
  wide.x = wide.y = 1;
  wide.size = 0.22;
  // Widescreen at x = y = 1 with size 0.22 on 1920x1080 lands at 7800, 7800 with size 2200, in
  // ten-thousandths of the frame.
  EXPECT_EQ(bubble_camera_region(wide, 1920, 1080), (NormRect{7800, 7800, 2200, 2200}));
  wide.size = NaN;
  wide.x = NaN;
  wide.y = 0;
  // With a NaN size and x and a 0x0 frame, the region still comes out at size 2200 and x 7800, and
  // y 0 puts it at the top.
  EXPECT_EQ(bubble_camera_region(wide, 0, 0), (NormRect{7800, 0, 2200, 2200}));

  struct Case {
    std::string shape;
    std::uint32_t w, h;
    double size;
    double x, y;
  };
  // Each case gives a shape, a frame and a size, and the exact x and y that default_bubble_anchor
  // must return.
  const Case cases[] = {
      {"widescreen", 16, 9, 0.22, 7200.0 / 7800, 7200.0 / 7800},
      {"circle", 1920, 1080, 0.22, 7200.0 / 7800, 5489.0 / 6089},
      {"portrait", 1920, 1080, 0.6, 6236.0 / 6836, 1.0},  // as tall as the screen: no travel
      {"circle", 1000, 10000, 0.12, 8200.0 / 8800, 9280.0 / 9880},
      {"circle", 10000, 100, 0.6, 9300.0 / 9900, 1.0},  // shrunk to fit the height
  };
  for (const Case& c : cases) {
    const auto [x, y] = default_bubble_anchor(c.shape, c.w, c.h, c.size);
    EXPECT_EQ(x, c.x) << c.shape << " " << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.shape << " " << c.w << "x" << c.h;
  }
}

// A project's camera region replaces the saved bubble's position, size and shape, while mirror,
// border and cutout quality stay as saved.
TEST_F(CameraBubbleFiles, AProjectsCameraRegionReplacesThePlacement) {
  CameraBubble saved = bubble(1, 0.2, "square");
  saved.mirror = saved.border = true;
  saved.cutout_quality = "fast";
  ASSERT_TRUE(save_camera_bubble(root(), saved));
  const fs::path project = root() / "project";
  fs::create_directories(project);

  // No project, a project without a region file, and a hand-written region file that the project
  // code does not take each leave the saved bubble unchanged.
  EXPECT_EQ(camera_bubble_for_project(root(), std::nullopt, 0), saved);
  EXPECT_EQ(camera_bubble_for_project(root(), project, 1), saved);  // no region file
  write_text(project / "camera-region.json", R"({"x":0.5,"y":0.5,"size":0.3,"shape":"oval"})");
  EXPECT_EQ(camera_bubble_for_project(root(), project, 1), saved);

  // The shape stored as "Round" comes back as "rounded-square".
  ASSERT_TRUE(kestro::project::remember_project_camera_region(project, {0.9, 0.1, 0.4, "Round"}));
  CameraBubble want = saved;
  want.x = 0.9;
  want.y = 0.1;
  want.size = 0.4;
  want.shape = "rounded-square";
  // Display 0 gets the saved display 1 bubble with the region applied.
  EXPECT_EQ(camera_bubble_for_project(root(), project, 0), want);
  // Display 7 has no saved row: the region is applied to a bubble whose other fields are the
  // struct's defaults.
  EXPECT_EQ(camera_bubble_for_project(root(), project, 7),
            (CameraBubble{"rounded-square", 0.9, 0.1, 0.4, 7}));
}

TEST_F(CameraBubbleFiles, ShapeBookFileReadsAndMerges) {
  // No book: the default look for the caller's size and border.
  const ShapeLook fresh = stored_shape_look(root(), 1, "square", 0.3, true);
  EXPECT_EQ(fresh, kestro::project::default_shape_look("square", 0.3, true));
  EXPECT_FALSE(fs::exists(book()));

  ShapeLook look = fresh;
  look.crop = 2;
  look.pan_x = -5;  // stored clamped
  ASSERT_TRUE(write_stored_shape_look(root(), 1, "square", 0.3, look, true));
  const auto text = read_text(book());
  ASSERT_TRUE(text.has_value());
  // The book's text is exactly what write_shape_look makes from an empty list.
  EXPECT_EQ(*text, kestro::project::write_shape_look("[]", 1, "square", 0.3, look, true));
  // Once a look is stored, reading it with another size and border gives the stored look clamped;
  // the size and border only shape the default.
  EXPECT_EQ(stored_shape_look(root(), 1, "square", 0.5, false), kestro::project::clamp_shape_look(look));

  // Another display's row joins the book; the first one stays.
  ASSERT_TRUE(write_stored_shape_look(root(), 2, "cutout", 0.3, look, false));
  EXPECT_EQ(stored_shape_look(root(), 1, "square", 0.5, false).crop, 2);
  EXPECT_EQ(stored_shape_look(root(), 2, "cutout", 0.5, false).crop, 2);

  // A book that is no text is started afresh.
  write_text(book(), "[\xff]");
  // A book that is no UTF-8 reads as the default look, and writing again gives the same text as
  // the first write, so the bad book is dropped.
  EXPECT_EQ(stored_shape_look(root(), 1, "square", 0.3, true), fresh);
  ASSERT_TRUE(write_stored_shape_look(root(), 1, "square", 0.3, look, true));
  EXPECT_EQ(read_text(book()), *text);
}

TEST_F(CameraBubbleFiles, SavedCutoutScaleComesFromTheDisplaysCutoutLook) {
  // With no book, every display's cutout scale is 1.
  EXPECT_EQ(saved_cutout_scale(root(), 0), 1.0);
  ShapeLook look = kestro::project::default_shape_look("cutout", 0.3, false);
  look.scale = 2;
  ASSERT_TRUE(write_stored_shape_look(root(), 1, "cutout", 0.3, look, false));
  look.scale = 9;  // clamped to 3
  ASSERT_TRUE(write_stored_shape_look(root(), 4, "cutout", 0.3, look, false));
  // Display 0 reads 2, the scale stored for display 1; display 4 reads 3 from its clamped 9;
  // display 2, with no cutout look, reads 1.
  EXPECT_EQ(saved_cutout_scale(root(), 0), 2.0);
  EXPECT_EQ(saved_cutout_scale(root(), 1), 2.0);
  EXPECT_EQ(saved_cutout_scale(root(), 4), 3.0);
  EXPECT_EQ(saved_cutout_scale(root(), 2), 1.0);
}

// A writer in another process rewrites the bubble file as fast as it can while this one reads it: every read
// finds the rows of both displays, never half a file, and the writer never drops the other display's row.
TEST_F(CameraBubbleFiles, ReadersNeverSeeAHalfWrittenFile) {
  // Both rows are saved before the writer starts, so every read must find display 1 at 0.125 and
  // display 2 as a circle.
  ASSERT_TRUE(save_camera_bubble(root(), bubble(1, 0.125)));
  ASSERT_TRUE(save_camera_bubble(root(), bubble(2, 0.5)));

  // The child writes one byte once it runs, and the parent waits for it so that its reads overlap
  // the writes.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    int n = 0;
    (void)::write(ready[1], "x", 1);
    while (std::chrono::steady_clock::now() < until) {
      // n % 100 / 400 moves x between 0.25 and 0.4975 and keeps the shape circle; the changing
      // size makes successive rows differ in length, so a torn file would not read as the full
      // list.
      CameraBubble moved = bubble(2, 0.25 + (++n % 100) / 400.0);
      moved.size = 0.2 + (n % 50) / 1000.0;  // rows of different lengths
      // _exit ends the child without running its exit handlers; status 2 makes the parent's
      // exit-status check fail.
      if (!save_camera_bubble(root(), moved)) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  int reads = 0;
  int status = 0;
  // Polls until the writer has ended, loading both displays on each pass.
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    const CameraBubble one = load_camera_bubble(root(), 1);
    const CameraBubble two = load_camera_bubble(root(), 2);
    ++reads;
    // A default bubble for display 2, which is widescreen, or a changed display 1 would mean a
    // read saw half a file or a dropped row.
    if (one.x != 0.125 || two.shape != "circle") {
      ::kill(writer, SIGKILL);
      ::waitpid(writer, &status, 0);
      FAIL() << "read " << reads << " found display 1 at " << one.x << " and display 2 as " << two.shape;
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Makes sure that enough reads ran while the writer was still writing.
  EXPECT_GT(reads, 10);
  EXPECT_EQ(load_camera_bubble(root(), 1), bubble(1, 0.125));
  // Display 2 must end on one of the writer's rows, not the default bubble.
  EXPECT_NE(load_camera_bubble(root(), 2), default_camera_bubble(2));
}

}  // namespace
}  // namespace kestrova::session
