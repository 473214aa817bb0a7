// Motion frames and the contact sheet folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/motion/motion.hpp"
#include "motion_ffmpeg.hpp"

namespace {

using namespace kestro::project;
namespace fs = std::filesystem;

// Builds a click marker with no zoom and kind "single" unless told otherwise; the preset test
// passes "key" to add a second marker at the same moment.
ClickEvent marker(std::string id, std::uint64_t time_ms, std::int32_t x, std::int32_t y,
                  std::optional<ZoomEdit> zoom = std::nullopt, std::string kind = "single") {
  ClickEvent e;
  e.id = std::move(id);
  e.time_ms = time_ms;
  e.x = x;
  e.y = y;
  e.kind = std::move(kind);
  e.zoom = std::move(zoom);
  return e;
}

// Copies a catalog preset's id, class and params into an instance anchored at a marker, with an id
// that joins the two, e.g. "pan-x"; value() throws when the name is not in the catalog, which
// fails the test.
MotionInstance placed(std::string_view preset_name, std::string marker_id, std::uint64_t at_ms) {
  const MotionPreset p = find_preset(preset_name).value();
  MotionInstance i;
  i.id = p.id + "-" + marker_id;
  i.preset = p.id;
  i.klass = p.klass;
  i.at_ms = at_ms;
  i.marker_id = std::move(marker_id);
  i.params = p.params;
  return i;
}

// Starts from empty_spec so every other field keeps its default and only the instance list differs
// between cases.
MotionSpec with(std::vector<MotionInstance> instances) {
  MotionSpec spec = empty_spec();
  spec.instances = std::move(instances);
  return spec;
}

// Defaulted equality lets EXPECT_EQ compare all four crop fields at once.
struct Crop {
  std::uint32_t x, y, w, h;
  bool operator==(const Crop&) const = default;
};
Crop crop_of(const MotionFrame& f) {
  return {f.crop_x, f.crop_y, f.crop_w, f.crop_h};
}

TEST(MotionFrameAt, CropFollowsTheFormatZoomAndPan) {
  const std::vector<ClickEvent> centre{marker("c", 2000, 960, 540, ZoomEdit{1.0f, 800, "ease-in-out"})};
  const std::vector<ClickEvent> plain{marker("p", 2000, 960, 540)};
  struct Case {
    const char* name;
    std::vector<ClickEvent> events;
    MotionSpec spec;
    std::uint64_t t;
    const char* format;
    Crop crop;
    float amount;
  };
  // At amount 1 the 16:9 crop is half the frame centred on the marker, 960×540 at (960 − 480, 540
  // − 270); the square window shrinks to 540×540 at x = 960 − 270, and the portrait case, with no
  // zoom, centres its 606-wide band near x 960.
  const std::vector<Case> cases{
      {"whole frame", {}, empty_spec(), 0, "16:9", {0, 0, 1920, 1080}, 0.0f},
      {"portrait around the nearest click", plain, empty_spec(), 9000, "9:16", {656, 0, 606, 1080}, 0.0f},
      {"full zoom on its marker", centre, empty_spec(), 2000, "16:9", {480, 270, 960, 540}, 1.0f},
      {"zoom inside a square window", centre, empty_spec(), 2000, "square", {690, 270, 540, 540}, 1.0f},
      {"catalog pan at its top",
       {},
       with({placed("pan", "x", 5000)}),
       5000,
       "16:9",
       {154, 44, 1766, 992},
       0.0f},
  };
  // Frames from frame_at carry an empty reason; only the contact sheet fills it in.
  for (const auto& c : cases) {
    const auto frame = frame_at(c.events, c.spec, c.t, c.format, 1920, 1080);
    ASSERT_TRUE(frame.has_value()) << c.name;
    EXPECT_EQ(crop_of(*frame), c.crop) << c.name;
    EXPECT_FLOAT_EQ(frame->amount, c.amount) << c.name;
    EXPECT_EQ(frame->reason, "") << c.name;
  }
  // An unsupported format is refused with FORMAT_REFUSAL, while a padded, capitalised alias is
  // trimmed and normalised to "9:16".
  EXPECT_EQ(frame_at({}, empty_spec(), 0, "4:3", 1920, 1080).error(), FORMAT_REFUSAL);
  EXPECT_EQ(frame_at({}, empty_spec(), 0, " Portrait ", 1920, 1080)->format, "9:16");
}

TEST(MotionFrameAt, OverlayRateFadeAndPreset) {
  MotionInstance weak = placed("callout", "a", 5000);  // linear: 0.4 at 4700
  weak.params.easing = "linear";
  weak.params.duration_ms = 1000;
  MotionInstance strong = placed("lower-third", "b", 4750);  // linear: 0.9 at 4700
  strong.params.easing = "linear";
  strong.params.duration_ms = 1000;
  // The rise starts half the duration before at_ms, so the first linear rise runs 4500–5000 and
  // gives 200/500 = 0.4 at 4700, the second runs 4250–4750 and gives 450/500 = 0.9; the higher
  // envelope picks the overlay.
  auto frame = frame_at({}, with({weak, strong}), 4700, "16:9", 1920, 1080).value();
  EXPECT_EQ(frame.overlay_kind, "lower-third");
  EXPECT_EQ(frame.overlay, "Lower third");

  // An empty shape falls back to "round" and an empty text to the preset's label; outside the
  // effect no overlay kind is set at all.
  MotionInstance bubble = placed("bubble-move", "a", 5000);
  bubble.params.shape = "";
  frame = frame_at({}, with({bubble}), 5000, "16:9", 1920, 1080).value();
  EXPECT_EQ(frame.overlay, "round");
  MotionInstance headline = placed("headline", "a", 5000);
  headline.params.text = "";
  EXPECT_EQ(frame_at({}, with({headline}), 5000, "16:9", 1920, 1080)->overlay, "Headline");
  EXPECT_EQ(frame_at({}, with({headline}), 9000, "16:9", 1920, 1080)->overlay_kind, "");

  struct Rate {
    float rate;
    std::uint64_t t;
    float expected;
  };
  // The rate moves from 1 toward the target by the envelope: 1 + (0.5 − 1) × 0.5 = 0.75 half way
  // up; outside the effect it is 1, and a target of 0 is expected to act as 0.5.
  for (const Rate r : {Rate{0.5f, 5000, 0.5f}, Rate{0.5f, 4750, 0.75f}, Rate{3.0f, 5000, 3.0f},
                       Rate{0.0f, 5000, 0.5f}, Rate{3.0f, 9000, 1.0f}}) {
    MotionInstance ramp = placed("speed-ramp", "a", 5000);
    ramp.params.rate = r.rate;
    EXPECT_FLOAT_EQ(frame_at({}, with({ramp}), r.t, "16:9", 1920, 1080)->rate, r.expected)
        << r.rate << " " << r.t;
  }

  // The fade is 1 at the marker; 0.75 at 4940, half way up the 120 ms rise of a 240 ms transition,
  // matches ease-out's 1 − (1 − 0.5)²; a disabled instance gives 0.
  MotionInstance dip = placed("transition", "a", 5000);
  EXPECT_FLOAT_EQ(frame_at({}, with({dip}), 5000, "16:9", 1920, 1080)->fade, 1.0f);
  EXPECT_FLOAT_EQ(frame_at({}, with({dip}), 4940, "16:9", 1920, 1080)->fade, 0.75f);
  dip.params.enabled = false;
  EXPECT_FLOAT_EQ(frame_at({}, with({dip}), 5000, "16:9", 1920, 1080)->fade, 0.0f);

  // The preset: the one anchored at the frame's marker, else the longest instance covering the moment.
  const std::vector<ClickEvent> events{marker("a", 5000, 10, 10),
                                       marker("k", 5000, 10, 10, std::nullopt, "key")};
  // Marker "z" matches no event, so the transition is never the anchored preset; once the lower
  // third is re-anchored it still wins on length, and its hold lasts past 7000 but ends before
  // 7301.
  MotionSpec spec = with({placed("lower-third", "a", 5000), placed("transition", "z", 5000)});
  EXPECT_EQ(frame_at(events, spec, 5000, "16:9", 1920, 1080)->preset, "lower-third");
  spec.instances[0].marker_id = "elsewhere";
  EXPECT_EQ(frame_at(events, spec, 5000, "16:9", 1920, 1080)->preset, "lower-third");  // 600 ms beats 240 ms
  EXPECT_EQ(frame_at(events, spec, 7000, "16:9", 1920, 1080)->preset, "lower-third");  // inside its hold
  EXPECT_EQ(frame_at(events, spec, 7301, "16:9", 1920, 1080)->preset, "none");
}

TEST(MotionContactSheet, BeatsThenFiveSamplesOfTheShortestEffect) {
  const std::vector<ClickEvent> events{marker("click-1", 1000, 960, 540), marker("click-2", 4000, 200, 200)};
  MotionSpec spec = derive_motion(events);
  // The transition's marker "click-9" matches no event, so the beats still come from the two
  // clicks alone.
  spec.instances = {placed("lower-third", "click-1", 1000), placed("transition", "click-9", 5000)};
  // A callout with no duration or hold is shorter than the transition, yet it is not the effect
  // the sheet samples.
  MotionInstance zero = placed("callout", "click-9", 3000);
  zero.params.duration_ms = 0;
  zero.params.hold_ms = 0;
  spec.instances.push_back(zero);

  const auto frames = contact_sheet(events, spec, "16:9", 1920, 1080).value();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0].reason, "beat");
  EXPECT_EQ(frames[0].preset, "lower-third");
  EXPECT_EQ(frames[1].reason, "beat");
  EXPECT_EQ(frames[1].preset, "none");  // the beat's own preset: nothing anchored, nothing covering
  // Five samples span the transition's 240 ms in steps of 60, from 5000 − 120 to 5000 + 120; the
  // middle one, frames[4], sits at full fade.
  const std::vector<std::uint64_t> times{4880, 4940, 5000, 5060, 5120};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(frames[2 + k].time_ms, times[k]);
    EXPECT_EQ(frames[2 + k].reason, "transition");
    EXPECT_EQ(frames[2 + k].preset, "transition");
  }
  EXPECT_EQ(frames[4].fade, 1.0f);

  // The shortest enabled effect is sampled whatever its preset; its preset names the samples.
  spec.instances = {placed("click-zoom", "click-1", 1000), placed("speed-ramp", "click-2", 3000)};
  // The speed ramp is now the shortest at 240 ms, so its samples start at 3000 − 120 = 2880.
  spec.instances[0].params.duration_ms = 800;
  spec.instances[1].params.duration_ms = 240;
  const auto sampled = contact_sheet(events, spec, "1:1", 1920, 1080).value();
  ASSERT_EQ(sampled.size(), 7u);
  EXPECT_EQ(sampled[2].time_ms, 2880u);
  EXPECT_EQ(sampled[6].preset, "speed-ramp");

  // With no events the missing beats are reported even though the format is bad; with events the
  // format is refused.
  EXPECT_EQ(contact_sheet({}, empty_spec(), "4:3", 1920, 1080).error(), NO_BEATS);
  EXPECT_EQ(contact_sheet(events, spec, "4:3", 1920, 1080).error(), FORMAT_REFUSAL);
}

class ContactFolder : public ::testing::Test {
 protected:
  // Each test gets a fresh directory from mkdtemp under the system temp path; TearDown removes it
  // with all contents and ignores errors.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestro-contact-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The white columns of one row of a sheet image.
  static std::vector<int> white_columns(const std::string& ppm, int row) {
    std::vector<int> columns;
    // Byte 14 is where pixels start after the header "P6\n160 90\n255\n"; each pixel is three
    // bytes and only its red byte is tested.
    for (int j = 0; j < 160; ++j) {
      if (ppm.at(14 + (row * 160 + j) * 3) == '\xFF') columns.push_back(j);
    }
    return columns;
  }
  fs::path root_;
};

TEST_F(ContactFolder, WritesTheFramesAndOneImageEach) {
  // Three frames: the whole picture, a portrait band, and a 2×1 sliver smaller than one sheet
  // pixel.
  MotionFrame whole;
  whole.time_ms = 1000;
  whole.reason = "beat";
  whole.format = "16:9";
  whole.preset = "none";
  whole.crop_w = 1920;
  whole.crop_h = 1080;
  whole.rate = 1.0f;
  MotionFrame portrait = whole;
  portrait.crop_x = 656;
  portrait.crop_w = 606;
  portrait.amount = 0.8f;
  MotionFrame sliver = whole;
  sliver.crop_x = 1000;
  sliver.crop_w = 2;
  sliver.crop_h = 1;
  const std::vector<MotionFrame> frames{whole, portrait, sliver};

  const fs::path folder = root_ / "project" / "contact-sheet";
  // The folder and its missing parent "project" are created by the write.
  ASSERT_TRUE(write_contact_sheet(folder, frames, 1920, 1080).has_value());
  const std::string json = slurp(folder / "contact.json");
  // The JSON round-trips to equal frames, keeps field order with two-space indentation, and prints
  // 0.8f as 0.8 rather than its float expansion.
  EXPECT_EQ(kestro::json::from_str<std::vector<MotionFrame>>(json).value(), frames);
  EXPECT_TRUE(json.starts_with(
      "[\n  {\n    \"time_ms\": 1000,\n    \"reason\": \"beat\",\n    \"format\": \"16:9\","))
      << json;
  EXPECT_NE(json.find("\"amount\": 0.8,"), std::string::npos);

  const std::string first = slurp(folder / "frame-001.ppm");
  // 43214 = 14 header bytes + 160 × 90 pixels × 3 bytes; every crop is drawn on a 160×90 image, so
  // each column covers 1920/160 = 12 source pixels.
  ASSERT_EQ(first.size(), 43214u);
  EXPECT_TRUE(first.starts_with("P6\n160 90\n255\n"));
  EXPECT_EQ(first.find_first_not_of('\xFF', 14), std::string::npos);  // all white

  const std::string second = slurp(folder / "frame-002.ppm");
  ASSERT_EQ(second.size(), 43214u);
  // The portrait crop 656..1262 maps to 656/12 ≈ 54.7 and 1262/12 ≈ 105.2, so columns 54 through
  // 105 are white on the top, middle and bottom rows.
  std::vector<int> band;
  for (int j = 54; j < 106; ++j) band.push_back(j);
  for (int row : {0, 45, 89}) EXPECT_EQ(white_columns(second, row), band) << row;

  const std::string third = slurp(folder / "frame-003.ppm");
  ASSERT_EQ(third.size(), 43214u);
  // The sliver at x 1000 lands in column 1000/12 ≈ 83 and, being one source row high, only in row
  // 0.
  EXPECT_EQ(white_columns(third, 0), std::vector<int>{83});  // narrower than a column: still one
  EXPECT_TRUE(white_columns(third, 1).empty());

  // A shorter sheet rewrites its own files and leaves the rest.
  ASSERT_TRUE(write_contact_sheet(folder, {portrait}, 1920, 1080).has_value());
  // frame-001 now holds the portrait image, while frame-003 from the longer sheet survives byte
  // for byte.
  EXPECT_EQ(slurp(folder / "frame-001.ppm"), second);
  EXPECT_EQ(slurp(folder / "frame-003.ppm"), third);

  // The image opens as a 160 by 90 picture.
  const auto probe = motion_ffmpeg::run("ffprobe", {"-v", "error", "-show_entries", "stream=width,height",
                                                    "-of", "csv=p=0", (folder / "frame-001.ppm").string()});
  EXPECT_EQ(probe.out, "160,90\n") << probe.err;
}

TEST_F(ContactFolder, RefusesNothingToWriteAndReportsTheFirstFailure) {
  // An empty frame list is refused before any directory is made.
  EXPECT_EQ(write_contact_sheet(root_ / "sheet", {}, 1920, 1080).error(), NO_BEATS);
  EXPECT_FALSE(fs::exists(root_ / "sheet"));
  std::ofstream(root_ / "file") << "x";
  MotionFrame f;
  // A regular file in the folder's place fails with the system error text for errno 17.
  EXPECT_EQ(write_contact_sheet(root_ / "file", {f}, 0, 0).error(), "File exists (os error 17)");
  fs::create_directories(root_ / "taken" / "frame-001.ppm");
  // A directory named like the first image makes that write fail, but contact.json is already
  // there: the JSON is written before the images and is not removed on failure.
  EXPECT_EQ(write_contact_sheet(root_ / "taken", {f}, 0, 0).error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(root_ / "taken" / "contact.json"));
}

}  // namespace
