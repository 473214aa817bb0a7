// The motion preset catalog, placing presets at markers, and the output formats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/project/motion/motion.hpp"

namespace {

using namespace kestro::project;

// Builds a marker with only the fields the tests read; kind defaults to "single" and zoom to none,
// so a zoom edit exists only where a test passes one.
ClickEvent marker(std::string id, std::uint64_t time_ms, std::string kind = "single",
                  std::optional<ZoomEdit> zoom = std::nullopt) {
  ClickEvent e;
  e.id = std::move(id);
  e.time_ms = time_ms;
  e.kind = std::move(kind);
  e.zoom = std::move(zoom);
  return e;
}

// The comparison runs index by index, so the test checks the catalog's order as well as its
// contents.
TEST(MotionPresets, CatalogHoldsTheEightPresetsInOrder) {
  // One row per preset, holding the parameters that differ between them; dy stays 0 and enabled
  // stays true for all eight.
  struct Row {
    const char *id, *klass, *label;
    float magnitude;
    std::uint64_t duration, hold;
    const char* easing;
    float dx, rate;
    const char *shape, *text;
  };
  const std::vector<Row> rows{
      {"click-zoom", "camera", "Click zoom", 1.0f, 800, 0, "ease-in-out", 0.0f, 1.0f, "", ""},
      {"pan", "camera", "Pan", 0.0f, 1200, 0, "ease-in-out", 0.08f, 1.0f, "", ""},
      {"bubble-move", "camera", "Bubble move", 0.0f, 900, 0, "ease-in-out", 0.0f, 1.0f, "round", ""},
      {"lower-third", "panel", "Lower third", 1.0f, 600, 2000, "ease-out", 0.0f, 1.0f, "", ""},
      {"callout", "panel", "Callout", 1.0f, 500, 1200, "ease-out", 0.0f, 1.0f, "", ""},
      {"headline", "headline", "Headline", 1.0f, 400, 1200, "ease-out", 0.0f, 1.0f, "", "Headline"},
      {"speed-ramp", "camera", "Speed ramp", 0.0f, 1000, 0, "ease-in-out", 0.0f, 0.5f, "", ""},
      {"transition", "panel", "Transition", 1.0f, 240, 0, "ease-out", 0.0f, 1.0f, "", ""},
  };
  const auto catalog = preset_catalog();
  // The size is checked first so that the indexed loop below cannot read past the end of the
  // catalog.
  ASSERT_EQ(catalog.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const MotionParams params{.magnitude = r.magnitude,
                              .duration_ms = r.duration,
                              .hold_ms = r.hold,
                              .easing = r.easing,
                              .enabled = true,
                              .dx = r.dx,
                              .dy = 0.0f,
                              .shape = r.shape,
                              .text = r.text,
                              .rate = r.rate};
    // The id is streamed into the failure message, so a mismatch names the preset that differs.
    EXPECT_EQ(catalog[i], preset(r.id, r.klass, r.label, params)) << r.id;
  }
}

TEST(MotionPresets, FindPresetReadsLooseNamesAndAliases) {
  // Lookup ignores case, trims surrounding whitespace including a non-breaking space, and treats
  // hyphen, underscore and no separator alike; "bubble" and "zoom" are accepted as short names.
  const std::vector<std::pair<std::string, std::string>> accepted{
      {"Zoom", "click-zoom"},         {"  click_zoom \t", "click-zoom"}, {"SPEED", "speed-ramp"},
      {"Speed_Ramp", "speed-ramp"},   {"bubble", "bubble-move"},         {"Camera_Bubble", "bubble-move"},
      {"LowerThird", "lower-third"},  {"lower_third", "lower-third"},    {"clickzoom", "click-zoom"},
      {"\u00a0headline", "headline"}, {"TRANSITION", "transition"},
  };
  for (const auto& [name, id] : accepted) {
    const auto found = find_preset(name);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(found->id, id) << name;
  }
  // An inner space, an unknown name, an empty name, a trailing separator and "zoom-in" are all
  // refused with the same message.
  for (const std::string name : {"lower third", "fade", "", "camera_bubble_", "zoom-in"}) {
    EXPECT_EQ(find_preset(name).error(), PRESET_REFUSAL) << name;
  }
}

// Five markers at 1, 2, 5, 6 and 7 s; only click-4 has a zoom edit, so the derived spec starts
// with that zoom as its one instance.
class ApplyPreset : public ::testing::Test {
 protected:
  std::vector<ClickEvent> events{marker("click-1", 1000), marker("click-2", 2000, "double"),
                                 marker("click-3", 5000), marker("key-1", 6000, "key"),
                                 marker("click-4", 7000, "single", ZoomEdit{0.4f, 1200, "linear"})};
  // Members initialise in declaration order, so events already exist when the spec is derived from
  // them.
  MotionSpec spec = derive_motion(events);
};

TEST_F(ApplyPreset, PlacesAnInstanceOnceAndReEnablesIt) {
  ASSERT_TRUE(apply_motion_preset(events, spec, "lower-third", "click-3").has_value());
  ASSERT_EQ(spec.instances.size(), 2u);  // the lower third, then click-4's zoom
  const MotionInstance& lt = spec.instances[0];
  // The instance id joins the preset id and the marker id.
  EXPECT_EQ(lt.id, "lower-third-click-3");
  EXPECT_EQ(lt.klass, "panel");
  EXPECT_EQ(lt.at_ms, 5000u);
  EXPECT_EQ(lt.params, find_preset("lower-third")->params);
  // Beat 2 is click-3, the third marker in time order.
  EXPECT_EQ(spec.beats[2].preset, "lower-third");
  EXPECT_EQ(spec.beats[2].enter, "lower-third");

  // Edits the placed instance so the reapply below can show which fields are reset and which
  // survive.
  spec.instances[0].params.enabled = false;
  spec.instances[0].params.hold_ms = 500;
  spec.instances[0].klass = "edited";
  spec.instances[0].at_ms = 1;
  // Preset and marker names are trimmed before lookup, so this finds the same instance and updates
  // it rather than adding a second one.
  ASSERT_TRUE(apply_motion_preset(events, spec, " Lower_Third ", " click-3 ").has_value());
  ASSERT_EQ(spec.instances.size(), 2u);
  // Reapplying turns the instance back on and resets its class and time from the preset and
  // marker, but keeps the edited hold of 500 ms.
  EXPECT_TRUE(spec.instances[0].params.enabled);
  EXPECT_EQ(spec.instances[0].params.hold_ms, 500u);
  EXPECT_EQ(spec.instances[0].klass, "panel");
  EXPECT_EQ(spec.instances[0].at_ms, 5000u);

  // A key marker takes any preset but a zoom.
  ASSERT_TRUE(apply_motion_preset(events, spec, "headline", "key-1").has_value());
  EXPECT_EQ(spec.instances[1].id, "headline-key-1");
  EXPECT_EQ(spec.instances[1].klass, "headline");
}

TEST_F(ApplyPreset, ZoomBelongsToTheMarker) {
  ASSERT_TRUE(apply_motion_preset(events, spec, "zoom", "click-1").has_value());
  // A marker with no zoom gets the catalog zoom of magnitude 1, 800 ms and ease-in-out written
  // onto the marker itself.
  EXPECT_EQ(events[0].zoom, (ZoomEdit{1.0f, 800, "ease-in-out"}));
  ASSERT_TRUE(apply_motion_preset(events, spec, "click-zoom", "click-4").has_value());
  // click-4's existing zoom of 0.4, 1200 ms and linear is kept as it was.
  EXPECT_EQ(events[4].zoom, (ZoomEdit{0.4f, 1200, "linear"}));
  ASSERT_EQ(spec.instances.size(), 2u);
  EXPECT_EQ(spec.instances[0].id, "click-zoom-click-1");
  EXPECT_EQ(spec.instances[1].id, "click-zoom-click-4");
  EXPECT_EQ(spec.beats[0].preset, "click-zoom");
}

// Each case fails at a different check, and the order of checks is preset name, then blank marker
// id, then marker lookup, then the key-marker zoom rule.
TEST_F(ApplyPreset, RefusalsComeInOrderAndChangeNothing) {
  const auto events_before = events;
  const auto spec_before = spec;
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"fade", " ", std::string(PRESET_REFUSAL)},    {"pan", " \t", "name one marker"},
      {"pan", " click-9 ", "no marker click-9"},     {"pan", "CLICK-1", "no marker CLICK-1"},
      {"zoom", "key-1", "a key marker cannot zoom"},
  };
  for (const auto& [preset_name, id, error] : cases) {
    EXPECT_EQ(apply_motion_preset(events, spec, preset_name, id).error(), error) << preset_name << " " << id;
    // Comparing against the copies after every case shows that a refusal leaves both events and
    // spec untouched.
    EXPECT_EQ(events, events_before);
    EXPECT_EQ(spec, spec_before);
  }
}

TEST(MotionFormats, NormalizeFormat) {
  // An empty or blank format falls back to 16:9; names, an x or X separator, and the colon form
  // all normalise to the colon form.
  const std::vector<std::pair<std::string, std::string>> accepted{
      {"", "16:9"},           {"  ", "16:9"}, {"Landscape", "16:9"}, {"16x9", "16:9"}, {"9X16", "9:16"},
      {" portrait ", "9:16"}, {"1x1", "1:1"}, {"Square", "1:1"},     {"1:1", "1:1"},
  };
  for (const auto& [in, out] : accepted) EXPECT_EQ(normalize_format(in).value(), out) << in;
  // "1 : 1" is refused, so spaces around the colon are not trimmed.
  for (const std::string in : {"4:3", "16:10", "xx", "1 : 1"})
    EXPECT_EQ(normalize_format(in).error(), FORMAT_REFUSAL);
}

TEST(MotionFormats, FormatWindowIsEvenAndCentredInsideTheFrame) {
  struct Case {
    const char* format;
    std::uint32_t width, height;
    std::int32_t cx, cy;
    FormatWindow window;
  };
  // Width and height are kept even and the window is clamped inside the frame: 9:16 at 1080 high
  // is 607.5 wide, rounded to 606, and centring on x 960 gives 960 − 303 = 657, rounded to 656. At
  // x −50 the window clamps to 0, and at x 1919 it clamps to 1920 − 606 = 1314.
  const std::vector<Case> cases{
      {"16:9", 1920, 1080, 0, 0, {0, 0, 1920, 1080}},
      {"16:9", 1921, 1081, 5, 5, {0, 0, 1920, 1080}},
      {"16:9", 1, 2, 0, 0, {0, 0, 2, 2}},
      {"9:16", 1920, 1080, 960, 540, {656, 0, 606, 1080}},
      {"9:16", 1920, 1080, -50, 540, {0, 0, 606, 1080}},
      {"9:16", 1920, 1080, 1919, 540, {1314, 0, 606, 1080}},
      {"9:16", 1080, 2400, 540, 1200, {0, 240, 1080, 1920}},
      {"1:1", 1920, 1080, 100, 100, {0, 0, 1080, 1080}},
      {"1:1", 1920, 1080, 1900, 100, {840, 0, 1080, 1080}},
      {"1:1", 1920, 1080, 961, 540, {420, 0, 1080, 1080}},
      {"portrait", 640, 360, 321, 0, {220, 0, 202, 360}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_window(c.format, c.width, c.height, c.cx, c.cy).value(), c.window)
        << c.format << " " << c.width << "x" << c.height << " @" << c.cx << "," << c.cy;
  }
  // A ratio outside the three known formats is refused, just as normalize_format refuses it.
  EXPECT_EQ(format_window("4:3", 1920, 1080, 0, 0).error(), FORMAT_REFUSAL);
}

}  // namespace
