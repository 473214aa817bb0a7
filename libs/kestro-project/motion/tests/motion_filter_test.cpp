// The motion screen filter and the combined picture and export filters: the texts, then the real ffmpeg.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "motion_ffmpeg.hpp"

namespace {

using namespace kestro::project;

ClickEvent marker(std::string id, std::uint64_t time_ms, std::int32_t x, std::int32_t y,
                  std::optional<ZoomEdit> zoom = std::nullopt) {
  ClickEvent e;
  e.id = std::move(id);
  e.time_ms = time_ms;
  e.x = x;
  e.y = y;
  e.kind = "single";
  e.zoom = std::move(zoom);
  return e;
}

// A catalog instance of the preset at a marker.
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

MotionSpec with(std::vector<MotionInstance> instances) {
  MotionSpec spec = empty_spec();
  spec.instances = std::move(instances);
  return spec;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MotionScreen, WithoutPansOrOverlaysItIsTheZoomFilter) {
  const std::vector<ClickEvent> events{marker("click-1", 5000, 640, 360, ZoomEdit{1.0f, 800, "ease-in-out"})};
  const MotionSpec spec =
      with({placed("speed-ramp", "click-1", 5000), placed("transition", "click-1", 5000)});
  EXPECT_EQ(motion_screen_filter(1920, 1080, events, spec, 30, 4000, 9000).value(),
            "zoompan=z='1/(max(0.05,1-0.5*(1*(pow(max(0,1-abs(time-1)/0.4),2)*(3-2*(max(0,1-abs(time-1)/"
            "0.4)))))))':x='min(max((640)-iw/zoom/2,0),iw-iw/zoom)':y='min(max((360)-ih/zoom/2,0),ih-ih/"
            "zoom)':d=1:s=1920x1080:fps=30");
  EXPECT_EQ(motion_screen_filter(1920, 1080, events, spec, 29.97, 4000, 9000),
            zoom_filter(1920, 1080, events, 4000, 29.97, 9000));

  // A disabled pan, or one that ends before the range, is no pan.
  MotionInstance off = placed("pan", "click-1", 5000);
  off.params.enabled = false;
  const MotionSpec absent = with({off, placed("pan", "click-1", 3000)});
  EXPECT_EQ(motion_screen_filter(1920, 1080, events, absent, 30, 4000, 9000),
            zoom_filter(1920, 1080, events, 4000, 30, 9000));

  EXPECT_FALSE(motion_screen_filter(1920, 1080, {}, spec, 30, 4000, 9000).has_value());
  EXPECT_FALSE(motion_screen_filter(1920, 1080, events, spec, 30, 6000, 9000).has_value());
  const MotionSpec full = with({placed("pan", "click-1", 5000), placed("lower-third", "click-1", 5000)});
  for (const auto& [w, h] : {std::pair{1u, 1080u}, std::pair{1920u, 1u}}) {
    EXPECT_FALSE(motion_screen_filter(w, h, events, full, 30, 4000, 9000).has_value());
    EXPECT_FALSE(motion_picture_filter(w, h, events, full, 30, 4000, 9000).has_value());
  }
}

TEST(MotionScreen, PanSharesOneZoompanWithTheClickZooms) {
  const std::string base = "max(0,1-max(0,(1)-time)/0.6-max(0,time-((1)+0))/0.6)";
  const std::string e = "((" + base + ")*(" + base + ")*(3-2*(" + base + ")))";
  const std::string ax = "(0)+(0.08)*(" + e + ")";
  const std::string ay = "(0)+(0)*(" + e + ")";
  const std::string f = "max(0.05,1-0.5*(0))";
  const std::string s = "min(0.95,max(abs(" + ax + "),abs(" + ay + ")))";
  const std::string bx = "min(max((iw/2)-iw*(" + f + ")/2,0),iw-iw*(" + f + "))";
  const std::string by = "min(max((ih/2)-ih*(" + f + ")/2,0),ih-ih*(" + f + "))";
  const std::string expected = "zoompan=z='(1/(" + f + "))*(1/max(0.05,1-(" + s + ")))':x='min(max((" + bx +
                               ")+iw*(" + f + ")/2+(" + ax + ")*iw-iw/zoom/2,0),iw-iw/zoom)':y='min(max((" +
                               by + ")+ih*(" + f + ")/2+(" + ay +
                               ")*ih-ih/zoom/2,0),ih-ih/zoom)':d=1:s=1920x1080:fps=30";
  const MotionSpec spec = with({placed("pan", "click-1", 5000)});
  EXPECT_EQ(motion_screen_filter(1920, 1080, {}, spec, 30, 4000, 9000).value(), expected);
  EXPECT_EQ(motion_screen_filter(1920, 1080, {}, spec, -1, 4000, 9000).value(), expected);

  // Zoomed markers of the range fold into the same zoompan: the amounts, their maximum and centre picks.
  const std::vector<ClickEvent> events{marker("a", 4500, 100, 200, ZoomEdit{0.5f, 800, "linear"}),
                                       marker("b", 5500, 300, 400, ZoomEdit{1.0f, 800, "ease-in"}),
                                       marker("c", 20000, 500, 600, ZoomEdit{1.0f, 800, "ease-in"})};
  const std::vector<std::string> amounts{amount_expr(events[0], 4000), amount_expr(events[1], 4000)};
  const std::string folded = motion_screen_filter(1920, 1080, events, spec, 30, 4000, 9000).value();
  EXPECT_NE(folded.find("max(0.05,1-0.5*(" + nested(amounts) + "))"), std::string::npos);
  EXPECT_NE(folded.find("min(max((" + pick_center(amounts, {"100", "300"}) + ")-iw*("), std::string::npos);
  EXPECT_NE(folded.find("min(max((" + pick_center(amounts, {"200", "400"}) + ")-ih*("), std::string::npos);
  EXPECT_EQ(folded.find("500"), std::string::npos);
  EXPECT_EQ(count(folded, "zoompan="), 1u);
}

// A run's test as an overlay's still writes it, for pixels of a crop whose corner is (left, top): at the
// pixel itself, or (for the blends before the last one) at the pixel moved off the frame's last column and
// row.
std::string run_in_crop(const std::string& rect, const std::string& x, const std::string& y) {
  std::string text = rect;
  text.replace(text.find("X,"), 1, x);
  text.replace(text.find("Y,"), 1, y);
  return text;
}

// Every run of the list appears in the text, tested in the crop of a frame of the given size.
bool has_all(const std::string& text, const std::vector<std::string>& rects, int left, int top,
             int width = 1920, int height = 1080) {
  const std::string x = "X+" + std::to_string(left);
  const std::string y = "Y+" + std::to_string(top);
  const std::string cx = "min(" + x + "," + std::to_string(width - 2) + ")";
  const std::string cy = "min(" + y + "," + std::to_string(height - 2) + ")";
  for (const auto& r : rects) {
    if (text.find(run_in_crop(r, x, y)) == std::string::npos &&
        text.find(run_in_crop(r, cx, cy)) == std::string::npos) {
      return false;
    }
  }
  return true;
}

TEST(MotionScreen, LowerThirdIsOnePassOverItsBox) {
  const std::string e = "(1-pow(1-(max(0,1-max(0,(1)-T)/0.3-max(0,T-((1)+2))/0.3)),2))";
  const std::string part =
      motion_screen_filter(1920, 1080, {}, with({placed("lower-third", "click-1", 5000)}), 30, 4000, 9000)
          .value();
  // The picture is turned to planar RGB once; the edge copy runs in every frame, the pass only while the
  // envelope is above 0 (0.7 to 3.3 s of the range, widened by 5 ms).
  EXPECT_TRUE(
      part.starts_with("format=rgb24,format=gbrp,fillborders=right=1:bottom=1:mode=smear,split[mo0f][mo0c];"))
      << part;
  EXPECT_EQ(count(part, "format=rgb24"), 1u);
  EXPECT_EQ(count(part, "fillborders"), 1u);
  EXPECT_EQ(count(part, "geq=r="), 1u);
  EXPECT_EQ(count(part, ":enable='between(t,0.695,3.305)'"), 2u);
  // The pass covers the box (rows 864 to 1079, the whole width) and no more, and is laid back over the
  // frame only inside the span; the overlay does not hold on to the box's last frame, so the frame is
  // written in place rather than copied.
  EXPECT_NE(part.find("color=c=black:s=1920x216:r=1:d=1,format=gray,geq=lum='"), std::string::npos);
  EXPECT_NE(part.find("[mo0c]crop=1920:216:0:864,format=gbrap[mo0k];[mo0k][mo0m]alphamerge"),
            std::string::npos);
  EXPECT_TRUE(part.ends_with(
      "[mo0f][mo0d]overlay=x=0:y=864:format=gbrp:repeatlast=0:enable='between(t,0.695,3.305)'"))
      << part;
  // Box at 0.72 of the envelope, black; text at its full strength, white.
  EXPECT_NE(part.find("st(1," + e +
                      ")+st(4,1-(0.72*(ld(1))))+st(5,0*(0.72*(ld(1))))+st(6,1-(ld(1)))+st(7,255*(ld(1)))"),
            std::string::npos)
      << part;
  // The box and the first two run groups fall on the last row as on the row above it; the last group (runs 96
  // to 105) as on the pixel itself.
  EXPECT_NE(part.find("between(min(X+0,1918),0,1919)*between(min(Y+864,1078),864,1079)"), std::string::npos);
  const auto rects = text_rects("Lower third", 16, 864, 216, 1920);
  ASSERT_EQ(rects.size(), 106u);
  EXPECT_NE(part.find(run_in_crop(rects.front(), "min(X+0,1918)", "min(Y+864,1078)")), std::string::npos);
  EXPECT_NE(part.find(run_in_crop(rects[95], "min(X+0,1918)", "min(Y+864,1078)")), std::string::npos);
  for (std::size_t k = 96; k < rects.size(); ++k) {
    EXPECT_NE(part.find(run_in_crop(rects[k], "X+0", "Y+864")), std::string::npos) << rects[k];
  }
}

TEST(MotionScreen, BoxOverlaysAreAnchoredAndKeptInsideTheFrame) {
  const std::vector<ClickEvent> events{marker("corner", 0, 1800, 1050), marker("left", 0, -5, 40),
                                       marker("short", 0, 1699, 1007)};
  struct Case {
    std::uint32_t width, height;
    const char* marker;
    const char* crop;
  };
  // A box that ends on the next-to-last column or row takes the last one into its pass: the copy of the
  // edges carries a blended pixel there.
  const std::vector<Case> cases{
      {1920, 1080, "corner", "crop=220:72:1700:1008,"}, {1920, 1080, "left", "crop=220:72:0:40,"},
      {1920, 1080, "nobody", "crop=220:72:960:540,"},   {1920, 1080, "short", "crop=221:73:1699:1007,"},
      {200, 50, "corner", "crop=200:50:0:0,"},
  };
  for (const auto& c : cases) {
    const std::string part =
        motion_screen_filter(c.width, c.height, events, with({placed("callout", c.marker, 100)}), 30, 0, 9000)
            .value();
    EXPECT_NE(part.find(c.crop), std::string::npos) << c.marker << "\n" << part;
  }

  // The callout's text is black on its white box, starting 8 pixels in.
  const std::string callout =
      motion_screen_filter(1920, 1080, events, with({placed("callout", "corner", 100)}), 30, 0, 9000).value();
  EXPECT_TRUE(has_all(callout, text_rects("Callout", 1708, 1008, 72, 1920), 1700, 1008));
  EXPECT_NE(callout.find("+st(4,1-(0.88*(ld(1))))+st(5,255*(0.88*(ld(1))))+st(6,1-(ld(1)))+st(7,0*(ld(1)))"),
            std::string::npos)
      << callout;
}

TEST(MotionScreen, HeadlineShowsItsTextInCapitals) {
  MotionInstance named = placed("headline", "m", 1000);
  named.params.text = "Q3 results";
  MotionInstance unnamed = placed("headline", "m", 1000);
  unnamed.params.text = "";
  const std::string with_text = motion_screen_filter(1920, 1080, {}, with({named}), 30, 0, 9000).value();
  const std::string without = motion_screen_filter(1920, 1080, {}, with({unnamed}), 30, 0, 9000).value();
  // Box: top 108, height 154.
  EXPECT_NE(with_text.find("crop=1920:154:0:108,"), std::string::npos);
  const auto q3 = text_rects("Q3 RESULTS", 16, 108, 154, 1920);
  EXPECT_TRUE(has_all(with_text, q3, 0, 108));
  EXPECT_EQ(text_rects("Q3 results", 16, 108, 154, 1920), q3);
  EXPECT_TRUE(has_all(without, text_rects("Headline", 16, 108, 154, 1920), 0, 108));
  EXPECT_FALSE(has_all(without, q3, 0, 108));
}

TEST(MotionScreen, OverlaysFollowTheZoomPartInInstanceOrder) {
  const std::vector<ClickEvent> events{marker("m", 5000, 600, 300, ZoomEdit{1.0f, 800, "linear"})};
  MotionInstance bubble = placed("bubble-move", "m", 5000);
  const MotionSpec spec = with({placed("callout", "m", 5000), bubble, placed("headline", "m", 99000)});
  const std::string text = motion_screen_filter(1920, 1080, events, spec, 30, 4000, 9000).value();
  const std::string zoom = zoom_filter(1920, 1080, events, 4000, 30, 9000).value();
  ASSERT_TRUE(text.starts_with(zoom + ",format=rgb24,format=gbrp,")) << text;
  EXPECT_EQ(count(text, "format=rgb24"), 1u);
  // The callout's pass is laid back, then the disc's part starts from the frame it gave.
  const auto disc = text.find(
      ":enable='between(t,0.745,2.455)',fillborders=right=1:bottom=1:mode=smear,split[mo1f][mo1c];");
  ASSERT_NE(disc, std::string::npos) << text;
  EXPECT_LT(text.find("0.88*(ld(1))"), disc);
  // The disc's square follows the disc: its corner a pixel above and left of the disc's, inside the frame.
  const std::string et = envelope_expr("t", "ease-in-out", 1, 0.45, 0);
  const std::string corner_x = "clip(floor(24+(600-24)*(" + et + "))-1,0,1854)";
  const std::string corner_y = "clip(floor(24+(300-24)*(" + et + "))-1,0,1014)";
  EXPECT_NE(text.find("[mo1c]crop=w=66:h=66:x='" + corner_x + "':y='" + corner_y + "',format=gbrap,geq="),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("[mo1f][mo1d]overlay=x='" + corner_x + "':y='" + corner_y +
                             "':format=gbrp:repeatlast=0:enable='between(t,0.545,1.455)'"))
      << text;
  EXPECT_EQ(text.find("crop=1920:"), std::string::npos);  // the headline is outside the range
}

TEST(MotionScreen, PictureAndExportFiltersJoinTheirParts) {
  const std::vector<ClickEvent> events{marker("m", 5000, 600, 300, ZoomEdit{1.0f, 800, "linear"})};
  const MotionSpec dips = with({placed("transition", "m", 5000), placed("transition", "m", 7000)});
  const std::string zoom = zoom_filter(1920, 1080, events, 4000, 30, 9000).value();
  const std::string dip = motion_dip_filter(dips, 4000, 9000).value();
  EXPECT_EQ(motion_picture_filter(1920, 1080, events, dips, 30, 4000, 9000).value(), zoom + "," + dip);
  EXPECT_EQ(motion_picture_filter(1920, 1080, {}, dips, 30, 4000, 9000).value(), dip);
  EXPECT_FALSE(motion_picture_filter(1920, 1080, {}, empty_spec(), 30, 4000, 9000).has_value());
  EXPECT_FALSE(motion_export_filter(1920, 1080, {}, empty_spec(), 30, 4000, 9000).has_value());

  MotionSpec ramped = dips;
  ramped.instances.push_back(placed("speed-ramp", "m", 6000));
  const std::string time_map = motion_speed_filter(ramped, 4000, 9000).value();
  EXPECT_EQ(motion_export_filter(1920, 1080, events, ramped, 30, 4000, 9000).value(),
            zoom + "," + dip + "," + time_map);
  const MotionSpec only_ramp = with({placed("speed-ramp", "m", 6000)});
  EXPECT_EQ(motion_export_filter(1920, 1080, {}, only_ramp, 30, 4000, 9000).value(), time_map);
  EXPECT_EQ(motion_export_filter(1, 1, events, ramped, 30, 4000, 9000).value(), time_map);
}

// Each effect's export filter runs on the real ffmpeg, over about a second at 10 frames a second around the
// effect's top (time 0 of the filter is the range start). One test per effect, since a geq pass over a
// frame is slow.
struct EffectCase {
  const char* name;
  MotionSpec spec;
};

class MotionEffectFfmpeg : public ::testing::TestWithParam<EffectCase> {};

TEST_P(MotionEffectFfmpeg, ExportFilterRuns) {
  const std::vector<ClickEvent> events{marker("m", 1500, 320, 180, ZoomEdit{1.0f, 800, "ease-in-out"}),
                                       marker("early", 200, 100, 100, ZoomEdit{0.7f, 2000, "linear"})};
  const auto filter = motion_export_filter(640, 360, events, GetParam().spec, 10, 1000, 2000);
  ASSERT_TRUE(filter.has_value());
  motion_ffmpeg::Scratch dir;
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=10:d=1"};
  for (auto& a : motion_ffmpeg::video_filter(*filter + ",format=yuv420p", dir.path))
    args.push_back(std::move(a));
  for (const char* a : {"-f", "null", "-"}) args.emplace_back(a);
  motion_ffmpeg::run_ok(args);
}

MotionInstance headline_with(std::string text) {
  MotionInstance named = placed("headline", "m", 1500);
  named.params.text = std::move(text);
  return named;
}

INSTANTIATE_TEST_SUITE_P(
    Motion, MotionEffectFfmpeg,
    ::testing::Values(EffectCase{"ZoomsOneBeforeTheRange", empty_spec()},
                      EffectCase{"Pan", with({placed("pan", "m", 1500)})},
                      EffectCase{"LowerThird", with({placed("lower-third", "m", 1500)})},
                      EffectCase{"Callout", with({placed("callout", "m", 1500)})},
                      EffectCase{"Headline", with({headline_with("Q3 results, 2026!")})},
                      EffectCase{"BubbleMove", with({placed("bubble-move", "m", 1500)})},
                      EffectCase{"RampAndBothDips",
                                 with({placed("speed-ramp", "m", 1500), placed("transition", "m", 1100),
                                       placed("transition", "m", 1900)})}),
    [](const ::testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

// At the lower third's full strength a grey box pixel is darkened to 35 and a text pixel is white.
TEST(MotionScreenFfmpeg, LowerThirdDarkensTheBoxAndWritesWhiteText) {
  // The range starts 100 ms after the lower third's centre, inside its hold: the first frame is at full
  // strength.
  const MotionSpec spec = with({placed("lower-third", "m", 500)});
  const std::string filter = motion_screen_filter(640, 360, {}, spec, 10, 600, 2000).value();
  // 640 by 360: the box is rows 288 to 359, the text's scale 8 from row 296; the "L" fills columns 16 to 23.
  ASSERT_EQ(text_rects("Lower third", 16, 288, 72, 640).front(), "between(X,16,23)*between(Y,296,303)");
  const auto frame = motion_ffmpeg::frame_at("color=c=gray:s=640x360:r=10:d=0.1", filter, 0.0);
  EXPECT_EQ(frame.at(5, 350), (std::array<int, 3>{35, 35, 35}));
  EXPECT_EQ(frame.at(18, 298), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(frame.at(5, 200), (std::array<int, 3>{128, 128, 128}));
}

// The overlays in the plain form: every pass a blend over the whole of every frame. The builder writes
// cheaper passes that must give the same pixels.
//
// One blend gives the pixels of blend_geq's pass at a fraction of its cost: each channel works the weight out
// once (blend_geq writes it twice) and reads the mask only where the strength is not 0, where the weight is 0
// and the blend keeps the pixel as it is.
std::string plain_blend(const std::string& mask, std::uint32_t colour, const std::string& strength) {
  const std::string weight = "st(0,if(st(1," + strength + "),ld(1)*(" + mask + "),0))";
  const auto channel = [&](char c, std::uint32_t value) {
    return fmt::format("{0}='{1};{0}(X,Y)*(1-ld(0))+{2}*ld(0)'", c, weight, value);
  };
  return "geq=" + channel('r', colour & 0xFF) + ":" + channel('g', (colour >> 8) & 0xFF) + ":" +
         channel('b', (colour >> 16) & 0xFF);
}

std::string plain_box(const std::string& box, std::uint32_t colour, const std::string& weight,
                      const std::string& e, const std::vector<std::string>& rects,
                      std::uint32_t text_colour) {
  std::string part = "format=rgb24," + plain_blend(box, colour, weight + "*(" + e + ")");
  for (std::size_t from = 0; from < rects.size(); from += 48) {
    const std::vector<std::string> group(
        rects.begin() + static_cast<std::ptrdiff_t>(from),
        rects.begin() + static_cast<std::ptrdiff_t>(std::min(rects.size(), from + 48)));
    part += "," +
            plain_blend(group.size() == 1 ? group[0] : "min(1," + balanced_sum(group) + ")", text_colour, e);
  }
  return part;
}

std::string plain_disc(int x, int y, const std::string& e) {
  const std::string sx = "24+(" + std::to_string(x) + "-24)*(" + e + ")";
  const std::string sy = "24+(" + std::to_string(y) + "-24)*(" + e + ")";
  return "format=rgb24," +
         plain_blend("lte(hypot(X-((" + sx + ")+31.5),Y-((" + sy + ")+31.5)),32)", 0, "0.72*(" + e + ")");
}

// Over three seconds of a moving test picture at 320 by 180 (5 frames a second), each effect starts,
// holds and ends inside the clip or at one of its ends: the builder's text and the plain form give the same
// frames, before, inside and after the effect's span. The plain passes also copy the next-to-last row and
// column over the last ones, which the skipped passes must keep doing. The test picture comes in yuv420p,
// as a take's does, so the conversion to RGB before the passes is compared too.
struct PlainCase {
  const char* name;
  std::vector<MotionInstance> instances;
  std::string plain;
  int width = 320;
  int height = 180;
  // The export's filter, the speed ramps' retiming after the picture's, rather than the picture's alone.
  bool exported = false;
};

std::string envelope_of(const MotionInstance& i) {
  return envelope_expr("T", i.params.easing, static_cast<double>(i.at_ms) / 1000.0,
                       std::max(static_cast<double>(i.params.duration_ms) / 2000.0, 0.001),
                       static_cast<double>(i.params.hold_ms) / 1000.0);
}

std::vector<PlainCase> plain_cases() {
  MotionInstance third = placed("lower-third", "none", 1500);
  third.params.easing = "linear";
  third.params.hold_ms = 900;
  MotionInstance headline = placed("headline", "none", 2600);
  headline.params.text = "Q3 results, 2026!";
  MotionInstance disc = placed("bubble-move", "disc", 1200);
  disc.params.easing = "ease-in";
  const MotionInstance callout = placed("callout", "corner", 300);
  const MotionInstance dip = placed("transition", "none", 100);
  // The Part's geometry at 320 by 180: a lower third is rows 144 to 179, a headline rows 18 to 42, a callout
  // 220 by 72 kept inside the frame at (100, 108); the disc's marker is at (250, 120).
  const auto plain_headline = [](const MotionInstance& i) {
    return plain_box("between(X,0,319)*between(Y,18,42)", 0, "0.72", envelope_of(i),
                     text_rects(i.params.text, 16, 18, 25, 320), 16777215);
  };
  const auto plain_lower_third = [](const MotionInstance& i) {
    return plain_box("between(X,0,319)*between(Y,144,179)", 0, "0.72", envelope_of(i),
                     text_rects("Lower third", 16, 144, 36, 320), 16777215);
  };
  const std::string plain_third = plain_lower_third(third);
  const std::string plain_head = plain_headline(headline);
  const std::string plain_call = plain_box("between(X,100,319)*between(Y,108,179)", 16777215, "0.88",
                                           envelope_of(callout), text_rects("Callout", 108, 108, 72, 320), 0);
  const std::string plain_disc_ = plain_disc(250, 120, envelope_of(disc));
  const std::string e = envelope_of(dip);
  const std::string plain_dip =
      "format=rgb24,geq=r='r(X,Y)*(1-(" + e + "))':g='g(X,Y)*(1-(" + e + "))':b='b(X,Y)*(1-(" + e + "))'";
  // At the edges: a disc that runs over the last column and row; a callout box that ends on the
  // next-to-last ones (the copy of the edges carries its pixels into the last ones); a headline in a frame
  // too short for its text, whose two run groups cross the last rows and reach past them.
  const MotionInstance edge_disc = placed("bubble-move", "edge", 1500);
  const MotionInstance short_callout = placed("callout", "short", 1500);
  const MotionInstance low = placed("headline", "none", 1400);
  const std::string plain_edge_disc = plain_disc(300, 150, envelope_of(edge_disc));
  const std::string plain_short =
      plain_box("between(X,99,318)*between(Y,107,178)", 16777215, "0.88", envelope_of(short_callout),
                text_rects("Callout", 107, 107, 72, 319), 0);
  const std::string plain_low = plain_box("between(X,0,119)*between(Y,1,8)", 0, "0.72", envelope_of(low),
                                          text_rects("Headline", 16, 1, 8, 120), 16777215);
  // Spans that overlap in time over one place: the third's box, the callout's and the disc's path cross.
  const MotionInstance late_callout = placed("callout", "corner", 1500);
  const std::string plain_late_call =
      plain_box("between(X,100,319)*between(Y,108,179)", 16777215, "0.88", envelope_of(late_callout),
                text_rects("Callout", 108, 108, 72, 320), 0);
  // Spans that touch: the headline's ends at 2 s where the lower third's starts, which ends at 2.6 s where
  // the disc's starts; the disc's runs on past the end of the clip.
  MotionInstance first = placed("headline", "none", 600);
  MotionInstance second = placed("lower-third", "none", 2300);
  second.params.hold_ms = 0;
  const MotionInstance third_after = placed("bubble-move", "disc", 3050);
  const std::string plain_first = plain_headline(first);
  const std::string plain_second = plain_lower_third(second);
  // A span that starts before the clip and one that ends after it.
  const MotionInstance opening = placed("headline", "none", 0);
  const MotionInstance closing = placed("lower-third", "none", 3000);
  const std::string plain_opening = plain_headline(opening);
  const std::string plain_closing = plain_lower_third(closing);
  // Overlays, then a dip at 2 s (a fade out and in of 0.12 s each) and a speed ramp over the middle.
  const MotionInstance late_dip = placed("transition", "none", 2000);
  const std::string plain_late_dip =
      "fade=t=out:st=1.88:d=0.12:enable='between(t,1.88,2)',fade=t=in:st=2:d=0.12:enable='between(t,2,2.12)'";
  return {
      {"LowerThird", {third}, plain_third},
      {"OverlappingSpansOverOnePlace",
       {third, late_callout, disc},
       plain_third + "," + plain_late_call + "," + plain_disc_},
      {"SpansThatTouch",
       {first, second, third_after},
       plain_first + "," + plain_second + "," + plain_disc(250, 120, envelope_of(third_after))},
      {"SpansOverBothEndsOfTheClip", {opening, closing}, plain_opening + "," + plain_closing},
      {"OverlaysThenADipAndASpeedRamp",
       {third, disc, late_dip, placed("speed-ramp", "none", 1500)},
       plain_third + "," + plain_disc_ + "," + plain_late_dip,
       320,
       180,
       true},
      {"HeadlineOfTwoTextPasses", {headline}, plain_head},
      {"CalloutAtTheStart", {callout}, plain_call},
      {"Disc", {disc}, plain_disc_},
      {"OverlaysThenADipAtTheStart", {callout, disc, dip}, plain_call + "," + plain_disc_ + "," + plain_dip},
      {"DiscOverTheLastColumnAndRow", {edge_disc}, plain_edge_disc},
      {"CalloutEndingNextToTheEdges", {short_callout}, plain_short},
      {"HeadlineTooShortForItsText", {low}, plain_low, 120, 10},
  };
}

void PrintTo(const PlainCase& c, std::ostream* os) {
  *os << c.name;
}

class MotionPlainFfmpeg : public ::testing::TestWithParam<PlainCase> {};

TEST_P(MotionPlainFfmpeg, DrawsThePixelsOfThePlainBlends) {
  ASSERT_GT(text_rects("Q3 results, 2026!", 16, 18, 25, 320).size(), 48u);
  const PlainCase& c = GetParam();
  const std::vector<ClickEvent> events{marker("corner", 0, 300, 170), marker("disc", 0, 250, 120),
                                       marker("edge", 0, 300, 150), marker("short", 0, 99, 107)};
  const std::string source = fmt::format("testsrc2=s={}x{}:r=5:d=3", c.width, c.height);
  const MotionSpec spec = with(c.instances);
  const std::string built = (c.exported ? motion_export_filter(c.width, c.height, events, spec, 5, 0, 3000)
                                        : motion_picture_filter(c.width, c.height, events, spec, 5, 0, 3000))
                                .value();
  const std::string retimed = c.exported ? "," + motion_speed_filter(spec, 0, 3000).value() : "";
  const std::string plain = motion_ffmpeg::framemd5(source, c.plain + retimed, "");
  // the effect draws something
  EXPECT_NE(plain, motion_ffmpeg::framemd5(source, "format=rgb24" + retimed, ""));
  // The frames as the filters leave them: the same pixels in the same pixel format, which the export then
  // converts for its encoder.
  EXPECT_EQ(motion_ffmpeg::framemd5(source, built, ""), plain) << built;
}

// The overlays' parts join other chains in a labelled graph, as the export with sound and the camera mix
// place them.
TEST(MotionScreenFfmpeg, OverlaysRunInsideALabelledGraph) {
  const std::vector<ClickEvent> events{marker("corner", 0, 300, 170), marker("disc", 0, 250, 120)};
  const std::string built =
      motion_picture_filter(320, 180, events,
                            with({placed("callout", "corner", 1000), placed("bubble-move", "disc", 1200),
                                  placed("transition", "none", 2000)}),
                            5, 0, 3000)
          .value();
  const std::string source = "testsrc2=s=320x180:r=5:d=3";
  const auto out = motion_ffmpeg::run_ok({"-f", "lavfi", "-i", source, "-filter_complex",
                                          "[0:v]" + built + "[vout];[vout]format=rgb24[v]", "-map", "[v]",
                                          "-f", "framemd5", "-"});
  EXPECT_EQ(out.out, motion_ffmpeg::framemd5(source, built));
}

INSTANTIATE_TEST_SUITE_P(Motion, MotionPlainFfmpeg, ::testing::ValuesIn(plain_cases()),
                         [](const ::testing::TestParamInfo<PlainCase>& info) {
                           return std::string(info.param.name);
                         });

// Texts beyond what one argument can hold go through a filter script, as the export passes them.
TEST(MotionScreenFfmpeg, LongFilterTextRunsFromAScript) {
  std::vector<ClickEvent> events;
  for (int k = 0; k < 40; ++k) {
    events.push_back(
        marker("c" + std::to_string(k), 900 + 20 * k, 16 * k, 9 * k, ZoomEdit{1.0f, 800, "ease-in-out"}));
  }
  const std::string filter = motion_export_filter(640, 360, events, empty_spec(), 10, 1000, 2000).value();
  ASSERT_GT(filter.size(), 128u * 1024);
  motion_ffmpeg::Scratch dir;
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=10:d=1"};
  for (auto& a : motion_ffmpeg::video_filter(filter, dir.path)) args.push_back(std::move(a));
  for (const char* a : {"-f", "null", "-"}) args.emplace_back(a);
  motion_ffmpeg::run_ok(args);
}

}  // namespace
