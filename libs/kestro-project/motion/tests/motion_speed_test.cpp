// Speed ramps, dips and the audio graph: the texts, then what the real ffmpeg makes of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/project/motion/motion.hpp"
#include "motion_ffmpeg.hpp"

namespace {

using namespace kestro::project;

MotionInstance ramp(std::uint64_t at_ms, float rate = 0.5f, std::uint64_t duration_ms = 1000,
                    std::uint64_t hold_ms = 0, std::string easing = "ease-in-out") {
  MotionInstance i;
  i.id = "speed-ramp-" + std::to_string(at_ms);
  i.preset = "speed-ramp";
  i.klass = "camera";
  i.at_ms = at_ms;
  i.marker_id = "m";
  i.params = find_preset("speed-ramp")->params;
  i.params.rate = rate;
  i.params.duration_ms = duration_ms;
  i.params.hold_ms = hold_ms;
  i.params.easing = std::move(easing);
  return i;
}

MotionInstance transition(std::uint64_t at_ms) {
  MotionInstance i;
  i.id = "transition-" + std::to_string(at_ms);
  i.preset = "transition";
  i.klass = "panel";
  i.at_ms = at_ms;
  i.marker_id = "m";
  i.params = find_preset("transition")->params;
  return i;
}

MotionSpec with(std::vector<MotionInstance> instances) {
  MotionSpec spec = empty_spec();
  spec.instances = std::move(instances);
  return spec;
}

std::vector<double> rates_of(const std::vector<SpeedPiece>& pieces) {
  std::vector<double> rates;
  for (const auto& p : pieces) rates.push_back(p.rate);
  return rates;
}

constexpr std::string_view CATALOG_RAMP_AUDIO =
    "[0:a]asplit=10[s0][s1][s2][s3][s4][s5][s6][s7][s8][s9];"
    "[s0]atrim=start=0:end=0.5,asetpts=PTS-STARTPTS[o0];"
    "[s1]atrim=start=0.5:end=0.625,asetpts=PTS-STARTPTS,atempo=0.978[o1];"
    "[s2]atrim=start=0.625:end=0.75,asetpts=PTS-STARTPTS,atempo=0.841[o2];"
    "[s3]atrim=start=0.75:end=0.875,asetpts=PTS-STARTPTS,atempo=0.658[o3];"
    "[s4]atrim=start=0.875:end=1,asetpts=PTS-STARTPTS,atempo=0.521[o4];"
    "[s5]atrim=start=1:end=1.125,asetpts=PTS-STARTPTS,atempo=0.522[o5];"
    "[s6]atrim=start=1.125:end=1.25,asetpts=PTS-STARTPTS,atempo=0.659[o6];"
    "[s7]atrim=start=1.25:end=1.375,asetpts=PTS-STARTPTS,atempo=0.842[o7];"
    "[s8]atrim=start=1.375:end=1.5,asetpts=PTS-STARTPTS,atempo=0.979[o8];"
    "[s9]atrim=start=1.5,asetpts=PTS-STARTPTS[o9];"
    "[o0][o1][o2][o3][o4][o5][o6][o7][o8][o9]concat=n=10:v=0:a=1[aout]";

TEST(MotionSpeed, CatalogRampCutsEightPiecesWithTheirRates) {
  const MotionSpec spec = with({ramp(5000)});
  const auto pieces = speed_pieces(spec.instances, 4000, 9000);
  ASSERT_EQ(pieces.size(), 8u);
  EXPECT_EQ(pieces.front(), (SpeedPiece{0.5, 0.625, 0.978}));
  EXPECT_EQ(pieces.back(), (SpeedPiece{1.375, 1.5, 0.979}));
  EXPECT_EQ(rates_of(pieces), (std::vector<double>{0.978, 0.841, 0.658, 0.521, 0.522, 0.659, 0.842, 0.979}));

  const std::string map = motion_speed_filter(spec, 4000, 9000).value();
  EXPECT_TRUE(map.starts_with("setpts='(if(lt(T,0.5),(0+(T-0)/1),if(lt(T,0.625),(0.5+(T-0.5)/0.978),"))
      << map;
  EXPECT_TRUE(map.ends_with(",(1.912+(T-1.5))))))))))))/TB'")) << map;
  EXPECT_EQ(motion_audio_filter(spec, 4000, 9000).value(), CATALOG_RAMP_AUDIO);
  EXPECT_EQ(motion_audio_from(spec, 4000, 9000, "[mic]").value(),
            "[mic]" + std::string(CATALOG_RAMP_AUDIO.substr(5)));

  // A rate missing from the file reads as 0 and plays at 0.5 at the ramp's top, like the catalog's value.
  EXPECT_EQ(speed_pieces(with({ramp(5000, 0.0f)}).instances, 4000, 9000), pieces);
}

TEST(MotionSpeed, NothingToRetimeGivesNoFilter) {
  MotionInstance off = ramp(5000);
  off.params.enabled = false;
  MotionInstance pan = ramp(5000);
  pan.preset = "pan";
  for (const MotionSpec& spec : {empty_spec(), with({off, pan}), with({ramp(20000)})}) {
    EXPECT_TRUE(speed_pieces(spec.instances, 4000, 9000).empty());
    EXPECT_FALSE(motion_speed_filter(spec, 4000, 9000).has_value());
    EXPECT_FALSE(motion_audio_filter(spec, 4000, 9000).has_value());
    EXPECT_FALSE(motion_audio_from(spec, 4000, 9000, "[1:a]").has_value());
  }
  // Spans shorter than 20 ms are dropped.
  EXPECT_TRUE(speed_pieces({ramp(2000, 0.5f, 15)}, 0, 9000).empty());
  EXPECT_FALSE(speed_pieces({ramp(2000, 0.5f, 30)}, 0, 9000).empty());
}

TEST(MotionSpeed, TempoChainsKeepEachFactorBetweenHalfAndTwo) {
  // 3x over a held top: the middle pieces run at 3.
  const MotionSpec fast = with({ramp(2000, 3.0f, 1000, 500, "linear")});
  const auto pieces = speed_pieces(fast.instances, 0, 9000);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().start, 1.5);
  EXPECT_EQ(pieces.back().end, 3.0);
  const auto fast_rates = rates_of(pieces);
  EXPECT_EQ(*std::max_element(fast_rates.begin(), fast_rates.end()), 3.0);
  EXPECT_NE(motion_audio_filter(fast, 0, 9000)->find(",asetpts=PTS-STARTPTS,atempo=2,atempo=1.5[o"),
            std::string::npos);

  // A quarter speed, linear: the slowest pieces at 0.344.
  const MotionSpec slow = with({ramp(2000, 0.25f, 400, 0, "linear")});
  const auto slow_rates = rates_of(speed_pieces(slow.instances, 0, 9000));
  EXPECT_EQ(*std::min_element(slow_rates.begin(), slow_rates.end()), 0.344);
  EXPECT_NE(motion_audio_filter(slow, 0, 9000)->find(",asetpts=PTS-STARTPTS,atempo=0.5,atempo=0.688[o"),
            std::string::npos);
  // Rates beyond 4 are held at 4.
  const auto limited = rates_of(speed_pieces({ramp(2000, 9.0f, 1000, 500)}, 0, 9000));
  EXPECT_EQ(*std::max_element(limited.begin(), limited.end()), 4.0);
}

TEST(MotionSpeed, RampsAtTheRangeEdges) {
  // Centred at the range start: no leading normal-speed stretch.
  const MotionSpec at_start = with({ramp(4000)});
  const auto first = speed_pieces(at_start.instances, 4000, 9000);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().start, 0.0);
  EXPECT_TRUE(motion_audio_filter(at_start, 4000, 9000)->starts_with("[0:a]asplit=9[s0]"));
  EXPECT_TRUE(motion_speed_filter(at_start, 4000, 9000)->starts_with("setpts='(if(lt(T,0.062),(0+(T-0)/"));

  // Ending after the range: cut at the range's length.
  const auto cut = speed_pieces({ramp(5000)}, 4000, 5200);
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.back().end, 1.2);

  // Two overlapping ramps share one set of cut points, the stronger one deciding each piece.
  const auto both = speed_pieces({ramp(5000), ramp(5200, 2.0f)}, 4000, 9000);
  for (std::size_t k = 1; k < both.size(); ++k) EXPECT_GE(both[k].start, both[k - 1].end);
}

TEST(MotionDip, FadesOrDarkensByWhereTheDipStarts) {
  EXPECT_EQ(dip_filter(transition(5000), 4000),
            "fade=t=out:st=0.88:d=0.12:enable='between(t,0.88,1)',fade=t=in:st=1:d=0.12:enable='between(t,1,"
            "1.12)'");
  // The envelope is worked out once a frame and read back at every other pixel.
  const std::string e = "if(ld(2)*eq(ld(0),T),ld(1),st(1," + envelope_expr("T", "ease-out", 0.1, 0.12, 0) +
                        ")+0*st(0,T)+0*st(2,1))";
  // The darkening pass runs until the dip is over (0.22 s, widened by 5 ms); after it only the copy of the
  // edges that a pass of weight 0 makes remains.
  EXPECT_EQ(
      dip_filter(transition(5000), 4900),
      "format=rgb24,geq=r='r(X,Y)*(1-(" + e + "))':g='g(X,Y)*(1-(" + e + "))':b='b(X,Y)*(1-(" + e +
          "))':enable='between(t,-0.025,0.225)',fillborders=right=1:bottom=1:mode=smear:enable='not(between("
          "t,-0.025,0.225))'");

  MotionInstance off = transition(6000);
  off.params.enabled = false;
  const MotionSpec spec = with({transition(5000), off, ramp(5000), transition(7000)});
  EXPECT_EQ(motion_dip_filter(spec, 4000, 9000).value(),
            dip_filter(transition(5000), 4000) + "," + dip_filter(transition(7000), 4000));
  EXPECT_EQ(motion_dip_filter(spec, 4000, 6000).value(), dip_filter(transition(5000), 4000));
  EXPECT_FALSE(motion_dip_filter(spec, 8000, 9000).has_value());
}

// The catalog ramp over 5 s of picture and sound: the picture lasts what the time map says, to a frame, and
// the re-timed sound comes close to it.
TEST(MotionSpeedFfmpeg, RampedPictureAndSoundLastWhatTheTimeMapSays) {
  motion_ffmpeg::Scratch dir;
  const MotionSpec spec = with({ramp(1000)});
  const std::string video = (dir.path / "ramp.nut").string();
  // Millisecond time bases, so that the frames keep the times the map gives them.
  motion_ffmpeg::run_ok({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=5", "-vf",
                         "settb=1/1000," + *motion_speed_filter(spec, 0, 5000), "-fps_mode", "passthrough",
                         "-enc_time_base", "1:1000", "-c:v", "mpeg4", "-q:v", "31", video});
  EXPECT_NEAR(motion_ffmpeg::video_end_of(video), 5.412, 1.0 / 30);

  const std::string audio = (dir.path / "ramp.wav").string();
  motion_ffmpeg::run_ok({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-filter_complex",
                         *motion_audio_filter(spec, 0, 5000), "-map", "[aout]", audio});
  EXPECT_NEAR(motion_ffmpeg::duration_of(audio), 5.412, 0.1);
}

// A frame inside a transition's hold is black, in both forms of the dip.
TEST(MotionSpeedFfmpeg, FrameInsideTheDipIsBlack) {
  MotionInstance held = transition(1000);
  held.params.hold_ms = 400;
  struct Case {
    std::uint64_t start_ms;
    const char* form;
  };
  for (const Case c : {Case{0, "fade"}, Case{950, "format=rgb24,geq"}}) {
    const std::string dip = dip_filter(held, c.start_ms);
    ASSERT_TRUE(dip.starts_with(c.form)) << dip;
    // The hold runs from 1.0 s to 1.4 s of the take: 1.2 s is inside it.
    const double at = 1.2 - static_cast<double>(c.start_ms) / 1000.0;
    const auto pixel = motion_ffmpeg::pixel_at("color=c=gray:s=640x360:r=10:d=2", dip, at, 320, 180);
    EXPECT_EQ(pixel, (std::array<int, 3>{0, 0, 0})) << dip;
    // After the dip the picture is back: 1.7 s of the take.
    const double after = 1.7 - static_cast<double>(c.start_ms) / 1000.0;
    const auto back = motion_ffmpeg::pixel_at("color=c=gray:s=640x360:r=10:d=2", dip, after, 320, 180);
    EXPECT_EQ(back, (std::array<int, 3>{128, 128, 128})) << dip;
  }
}

}  // namespace
