// The bubble mix graph: its text for the shapes, looks, spans and screen chains, the microphone mix and the
// output guard; then the graph run by the real ffmpeg on lavfi pictures, its pixels read back as YUV.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;

// Base segment for every case: a 0–5000 ms bubble at x and y 1.0 with size 0.22, and a neutral
// look of crop and scale 1 and no pan. Callers change only what their case needs.
BubbleSegment segment(std::string shape, std::uint64_t start_ms = 0, std::uint64_t end_ms = 5000) {
  BubbleSegment s;
  s.id = "bubble-1";
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.x = 1.0;
  s.y = 1.0;
  s.size = 0.22;
  s.shape = std::move(shape);
  s.look.crop = 1.0;
  s.look.scale = 1.0;
  s.look.pan_x = 0.0;
  s.look.pan_y = 0.0;
  return s;
}

// Squared distance of a pixel centre from the middle of the frame, in fractions of width and
// height. lte(…, 0.25) keeps the disc of radius one half, and the expected chains below are built
// from this same expression.
const std::string CIRCLE_D = "((X+0.5)/W-0.5)*((X+0.5)/W-0.5)+((Y+0.5)/H-0.5)*((Y+0.5)/H-0.5)";

TEST(BubbleMixGraph, OneCircleOnAWideScreenIsTheWholeGraphToTheByte) {
  // With no screen chain (nullopt) the overlay reads [0:v] directly, and a lone span's enable ends
  // inclusive at lte 5.000.
  auto graph = bubble_mix_graph({segment("circle")}, 1920, 1080, std::nullopt);
  ASSERT_TRUE(graph) << graph.error();
  // The mask is worked out once on one 422 × 422 frame; each camera frame's last column and row repeat the
  // ones before them, as the per-pixel pass reads them.
  EXPECT_EQ(*graph,
            "[1:v]format=yuva420p,scale=422:422:force_original_aspect_ratio=increase,crop=422:422:(in_w-422)/2*(1+0)"
            ":(in_h-422)/2*(1+0),split=2[e0a][e0b];[e0a]fillborders=right=1:bottom=1:mode=smear[e0c];"
            "[e0b]fillborders=right=2:bottom=2:mode=smear[e0d];[e0c][e0d]mergeplanes=0x00111203:yuva420p[e0g];"
            "color=c=black:s=422x422:r=1:d=1,format=gray,geq=lum='if(lte(((X+0.5)/W-0.5)*((X+0.5)/W-0.5)"
            "+((Y+0.5)/H-0.5)*((Y+0.5)/H-0.5)\\,0.25)\\,255\\,0)'[e0m];[e0g][e0m]alphamerge[s0];[0:v][s0]"
            "overlay=1497:657:enable='gte(t\\,0.000)*lte(t\\,5.000)'[vout]");
}

// One expectation for shape_chain: the exact chain when chain is non-empty, otherwise only the
// pieces in has. overlay_at, when set, is checked in the full filter.
struct ChainCase {
  const char* what;
  BubbleSegment segment;
  std::string chain;             // the whole chain, when given
  std::vector<std::string> has;  // or pieces it holds
  std::string overlay_at;        // "x:y"
};

// Applies change to a copy, so each case starts from a fresh base segment.
BubbleSegment with(BubbleSegment s, auto&& change) {
  change(s);
  return s;
}

TEST(BubbleMixGraph, ShapesLooksAndFlagsWriteTheirChains) {
  // The border band: squared distance above (0.5 − 4/min(W,H))² and within 0.25, a ring 4 pixels
  // wide just inside the circle's edge.
  const std::string ring =
      "gt(" + CIRCLE_D + "\\,(0.5-4/min(W\\,H))*(0.5-4/min(W\\,H)))*lte(" + CIRCLE_D + "\\,0.25)";
  // k is the corner radius in pixels of the shorter side. e is the distance of a pixel centre
  // beyond the inner rectangle inset by k, so e ≤ k is inside the rounded square.
  const std::string k = "0.2200*min(W\\,H)";
  const std::string e = "hypot(max(abs(X+0.5-W/2)-(W/2-" + k + ")\\,0)\\,max(abs(Y+0.5-H/2)-(H/2-" + k + ")\\,0))";
  const std::vector<ChainCase> cases = {
      {"widescreen", segment("widescreen"),
       "format=yuv420p,scale=422:236:force_original_aspect_ratio=increase,crop=422:236:(in_w-422)/2*(1+0):"
       "(in_h-236)/2*(1+0)",
       {}, "1497:842"},
      {"widescreen with the square border", with(segment("widescreen"), [](auto& s) { s.border = true; }),
       "format=yuv420p,scale=422:236:force_original_aspect_ratio=increase,crop=422:236:(in_w-422)/2*(1+0):"
       "(in_h-236)/2*(1+0),drawbox=x=0:y=0:w=iw:h=ih:t=4:color=0xF5C400",
       {}, "1497:842"},
      {"portrait", segment("portrait"), "", {"scale=422:750:", "crop=422:750:"}, "1497:329"},
      {"circle with border paints the ring", with(segment("circle"), [](auto& s) { s.border = true; }),
       "format=yuva420p,scale=422:422:force_original_aspect_ratio=increase,crop=422:422:(in_w-422)/2*(1+0):"
       "(in_h-422)/2*(1+0),geq=lum='if(" + ring + "\\,188\\,p(X,Y))':cb='if(" + ring + "\\,22\\,cb(X,Y))':cr='if(" +
           ring + "\\,168\\,cr(X,Y))':a='if(lte(" + CIRCLE_D + "\\,0.25)\\,255\\,0)'",
       {}, "1497:657"},
      {"rounded square", with(segment("rounded-square"), [](auto& s) { s.look.radius = 0.22; }), "",
       {"format=yuva420p,", ",geq=lum='p(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lte(" + e + "\\," + k + ")\\,255\\,0)'"},
       ""},
      {"rounded square with border", with(segment("rounded-square"), [](auto& s) {
         s.look.radius = 0.22;
         s.border = true;
       }),
       "", {"lum='if(lte(" + e + "\\," + k + ")*gt(" + e + "\\," + k + "-4)\\,188\\,p(X,Y))'"}, ""},
      {"zoom 2 × 1.5 covers three times the bubble", with(segment("circle"), [](auto& s) {
         // Crop 2 × scale 1.5 = 3, so the camera scales to 3 × 422 = 1266 before the 422 crop.
         s.look.crop = 2.0;
         s.look.scale = 1.5;
       }),
       "", {"scale=1266:1266:force", "crop=422:422:"}, ""},
      {"zoom 0.25 never goes below the bubble", with(segment("circle"), [](auto& s) {
         // A zoom of 0.5 × 0.5 = 0.25 leaves the scale at the bubble's own 422.
         s.look.crop = 0.5;
         s.look.scale = 0.5;
       }),
       "", {"scale=422:422:force"}, ""},
      {"pans in their shortest form, mirror first", with(segment("square"), [](auto& s) {
         // Pan −1 writes (1+-1), an offset of 0 at the left edge. pan_y 0.5 writes (1+0.5), three
         // quarters of the spare height.
         s.look.pan_x = -1.0;
         s.look.pan_y = 0.5;
         s.mirror = true;
       }),
       "hflip,format=yuv420p,scale=422:422:force_original_aspect_ratio=increase,crop=422:422:(in_w-422)/2*(1+-1):"
       "(in_h-422)/2*(1+0.5)",
       {}, ""},
      {"a small pan has no exponent", with(segment("square"), [](auto& s) { s.look.pan_x = 0.0001; }), "",
       {"(in_w-422)/2*(1+0.0001)"}, ""},
      {"a cutout has neither mask nor border", with(segment("cutout"), [](auto& s) { s.border = true; }), "",
       {"format=yuv420p,"}, ""},
      {"an unknown shape is cut square without a mask", with(segment("hexagon"), [](auto& s) { s.border = true; }),
       "", {"format=yuv420p,", "drawbox"}, ""},
      {"a size that is no number is the default", with(segment("circle"), [](auto& s) {
         // A NaN size falls back to the default and still yields a 422 crop.
         s.size = std::numeric_limits<double>::quiet_NaN();
       }),
       "", {"crop=422:422:"}, ""},
  };
  // A size of 5.0 writes the same chain as the upper bound 0.6.
  EXPECT_EQ(shape_chain(with(segment("circle"), [](auto& s) { s.size = 5.0; }), 1920, 1080),
            shape_chain(with(segment("circle"), [](auto& s) { s.size = 0.6; }), 1920, 1080));
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string chain = shape_chain(c.segment, 1920, 1080);
    if (!c.chain.empty()) {
      EXPECT_EQ(chain, c.chain);
    }
    for (const std::string& piece : c.has) EXPECT_NE(chain.find(piece), std::string::npos) << chain;
    // Cutout and the unknown shape must carry no geq mask. Only cutout also drops drawbox; the
    // unknown shape keeps its border.
    if (c.segment.shape == "cutout" || c.segment.shape == "hexagon") {
      EXPECT_EQ(chain.find("geq"), std::string::npos) << chain;
    }
    if (c.segment.shape == "cutout") {
      EXPECT_EQ(chain.find("drawbox"), std::string::npos) << chain;
    }
    // Placement is checked through bubble_mix_filter, because shape_chain holds no overlay.
    if (!c.overlay_at.empty()) {
      auto graph = bubble_mix_filter({c.segment}, 1920, 1080);
      ASSERT_TRUE(graph) << graph.error();
      EXPECT_NE(graph->find("overlay=" + c.overlay_at + ":"), std::string::npos) << *graph;
    }
  }
}

TEST(BubbleMixGraph, SpansSplitTheCameraAndEndInclusiveOnlyAtTheLast) {
  // second covers 1000–2000 ms at the top-left corner. It is passed before the earlier span to
  // show that spans are ordered by start.
  BubbleSegment second = segment("circle", 1000, 2000);
  second.id = "bubble-2";
  second.x = 0.0;
  second.y = 0.0;
  // Given out of order: sorted by start.
  auto graph = bubble_mix_filter({second, segment("circle", 0, 1000)}, 1920, 1080);
  ASSERT_TRUE(graph) << graph.error();
  // The two bubbles differ only in place: one shaped picture for both, split before their overlays.
  EXPECT_TRUE(graph->starts_with("[1:v]format=yuva420p,scale=422:422:force_original_aspect_ratio=increase,"
                                 "crop=422:422:"))
      << *graph;
  // The spans touch at 1000 ms. The earlier one ends with lt so both never show at t = 1.000,
  // while the last keeps lte.
  EXPECT_TRUE(graph->ends_with("alphamerge[l0];[l0]split=2[s0][s1];"
                               "[0:v][s0]overlay=1497:657:enable='gte(t\\,0.000)*lt(t\\,1.000)'[o0];"
                               "[o0][s1]overlay=0:0:enable='gte(t\\,1.000)*lte(t\\,2.000)'[vout]"))
      << *graph;

  // Both circles have the same chain: one shaped picture, split between their overlays. The rounded square
  // shares the head (all three are 422 pixels square) and has its own cut, its ring painted through masks;
  // the hidden circle is never on show and takes the crop alone.
  BubbleSegment later = segment("rounded-square", 3500, 7250);
  later.id = "bubble-3";
  later.border = true;
  BubbleSegment gone = segment("circle", 8000, 9000);
  gone.id = "bubble-4";
  gone.hidden = true;
  // Four spans: two circles at different places, a ringed rounded square and a hidden circle.
  auto mixed = bubble_mix_filter({second, segment("circle", 0, 1000), later, gone}, 1920, 1080);
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_TRUE(mixed->starts_with("[1:v]format=yuva420p,scale=422:422:force_original_aspect_ratio=increase,"
                                 "split=3[c0][c1][c2];[c0]crop=422:422:"))
      << *mixed;
  // The and/or blend pieces belong to the rounded square's ring under its e1 labels. The hidden
  // circle's [c2] branch is a crop alone, overlaid with enable='0'.
  for (const char* piece : {"alphamerge[l0];[l0]split=2[s0][s1];", "[c1]crop=422:422:", "blend=all_mode=and",
                            "blend=all_mode=or[e1g];", "alphamerge[s2];", "[c2]crop=422:422:(in_w-422)/2*(1+0):"
                            "(in_h-422)/2*(1+0)[s3];", "[o2][s3]overlay=1497:657:enable='0'[vout]"}) {
    EXPECT_NE(mixed->find(piece), std::string::npos) << piece << "\n" << *mixed;
  }
  // Exactly one scale= in the whole graph means the camera is scaled once for all three 422-square
  // shapes.
  std::size_t scales = 0;
  for (auto at = mixed->find("scale="); at != std::string::npos; at = mixed->find("scale=", at + 1)) ++scales;
  EXPECT_EQ(scales, 1u) << *mixed;
  // The widescreen bubble has a head of its own: the camera is split in two, each part scaled once.
  auto two_heads = bubble_mix_filter(
      {segment("circle", 0, 1000), with(segment("widescreen", 8000, 9000), [](auto& s) { s.id = "bubble-5"; })},
      1920, 1080);
  ASSERT_TRUE(two_heads) << two_heads.error();
  // The widescreen's 422×236 head cannot share the square head's scale, so the raw camera splits
  // before any format step.
  EXPECT_TRUE(two_heads->starts_with("[1:v]split=2[h0][h1];[h0]format=yuva420p,scale=422:422:")) << *two_heads;
  EXPECT_NE(two_heads->find("[h1]format=yuv420p,scale=422:236:force_original_aspect_ratio=increase,crop=422:236:"),
            std::string::npos)
      << *two_heads;

  // A single hidden span gets no split, and its overlay at the widescreen place is never enabled.
  BubbleSegment hidden = segment("widescreen", 2500, 7250);
  hidden.hidden = true;
  auto one = bubble_mix_filter({hidden}, 1920, 1080);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->ends_with("[0:v][s0]overlay=1497:842:enable='0'[vout]")) << *one;
  EXPECT_EQ(one->find("split"), std::string::npos);

  // Touching spans and a span of no length pass.
  EXPECT_TRUE(bubble_mix_filter({segment("circle", 0, 1000), segment("circle", 1000, 1000),
                                 segment("circle", 1000, 3000)},
                                1920, 1080));
}

TEST(BubbleMixGraph, RefusalsComeInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<BubbleSegment> segments;
    std::uint32_t width, height;
    std::string_view error;
  };
  // These cases fix the check order. An empty list is refused before the screen size, and a
  // one-pixel screen before any overlap. Overlap is found whichever order the spans come in.
  const std::vector<Case> cases = {
      {"no segment, even with no screen", {}, 0, 0, NO_BUBBLE_SEGMENT},
      {"a screen one pixel wide", {segment("circle")}, 1, 1080, NO_SCREEN_SIZE},
      {"a screen one pixel high, before the overlap", {segment("circle", 0, 1000), segment("circle", 900, 2000)},
       1920, 1, NO_SCREEN_SIZE},
      {"overlap", {segment("circle", 0, 1000), segment("circle", 900, 2000)}, 1920, 1080, SEGMENTS_OVERLAP},
      {"overlap given the other way", {segment("circle", 900, 2000), segment("circle", 0, 1000)}, 1920, 1080,
       SEGMENTS_OVERLAP},
  };
  // Both entry points must refuse alike, bubble_mix_graph even when a screen chain is given.
  for (const Case& c : cases) {
    EXPECT_EQ(bubble_mix_filter(c.segments, c.width, c.height), std::unexpected(std::string(c.error))) << c.what;
    EXPECT_EQ(bubble_mix_graph(c.segments, c.width, c.height, "zoompan=z=1"), std::unexpected(std::string(c.error)))
        << c.what;
  }
}

TEST(BubbleMixGraph, AScreenChainRunsFirstUnlessItIsBlank) {
  const std::vector<BubbleSegment> one = {segment("circle")};
  const std::string filter = *bubble_mix_filter(one, 1920, 1080);
  // Blank and whitespace-only screen chains give exactly the filter with no screen step.
  EXPECT_EQ(bubble_mix_graph(one, 1920, 1080, "  "), filter);
  EXPECT_EQ(bubble_mix_graph(one, 1920, 1080, ""), filter);
  // The chain is trimmed of its surrounding spaces and newline and runs on [0:v] into [zscreen].
  // The first overlay then takes [zscreen] instead of the raw screen.
  auto graph = bubble_mix_graph(one, 1920, 1080, " zoompan=z='1.5':d=1 \n");
  ASSERT_TRUE(graph);
  EXPECT_TRUE(graph->starts_with("[0:v]zoompan=z='1.5':d=1[zscreen];[1:v]format=yuva420p")) << *graph;
  EXPECT_NE(graph->find(";[zscreen][s0]overlay=1497:657:"), std::string::npos) << *graph;
  EXPECT_EQ(graph->find("[0:v][s0]"), std::string::npos);
}

TEST(BubbleMixGraph, MicrophonesAreMappedAloneOrMixed) {
  // Inputs 0 and 1 are screen and camera, so microphones start at input 2. With none, input 0's
  // first audio is mapped optionally; one microphone maps input 2 directly; two or more go through
  // amix into [aout].
  EXPECT_EQ(bubble_mix_audio(0), (MixAudio{"", "0:a:0?"}));
  EXPECT_EQ(bubble_mix_audio(1), (MixAudio{"", "2:a:0"}));
  EXPECT_EQ(bubble_mix_audio(2), (MixAudio{"[2:a][3:a]amix=inputs=2:duration=longest:dropout_transition=0[aout]",
                                           "[aout]"}));
  EXPECT_EQ(bubble_mix_audio(3),
            (MixAudio{"[2:a][3:a][4:a]amix=inputs=3:duration=longest:dropout_transition=0[aout]", "[aout]"}));
}

TEST(BubbleMixGraph, TheOutputGuardRefusesAnInputUnderAnyOfItsNames) {
  // mkdtemp fills the XXXXXX in place, so pattern then holds the new directory's name.
  char pattern[] = "/tmp/kestro-mix-guard-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "camera.mp4") << "x";
  std::ofstream(dir / "screen.mp4") << "x";
  fs::create_symlink(dir / "camera.mp4", dir / "link.mp4");
  const std::vector<fs::path> inputs = {dir / "screen.mp4", dir / "camera.mp4"};
  const auto refused = std::unexpected(std::string(MIX_OVERWRITES_INPUT));
  // A doubled slash, a . step and a symlink each name an input, and each is refused.
  EXPECT_EQ(mix_output_spares(inputs, fs::path(dir.string() + "//screen.mp4")), refused);
  EXPECT_EQ(mix_output_spares(inputs, dir / "." / "camera.mp4"), refused);
  EXPECT_EQ(mix_output_spares(inputs, dir / "link.mp4"), refused);
  EXPECT_TRUE(mix_output_spares(inputs, dir / "sub" / ".." / "camera.mp4"));  // "sub" does not resolve
  fs::create_directory(dir / "sub");
  EXPECT_EQ(mix_output_spares(inputs, dir / "sub" / ".." / "camera.mp4"), refused);
  EXPECT_TRUE(mix_output_spares(inputs, dir / "bubble-mix.mp4"));  // not on disk yet
  // With no inputs, nothing can be overwritten.
  EXPECT_TRUE(mix_output_spares({}, dir / "camera.mp4"));
  // Two names of a file that is not there are still the same path.
  EXPECT_EQ(mix_output_spares({dir / "gone.mp4"}, fs::path(dir.string() + "/./gone.mp4")), refused);
  // Removes the directory, the symlink and the sub directory.
  fs::remove_all(dir);
}

// ---- the graph in the real ffmpeg ----

// One frame of the graph's "[vout]" at `at_s`, as planar YUV 4:2:0 bytes, from a 1920 × 1080 blue screen and
// the given camera source.
struct Yuv {
  std::string bytes;
  int width = 1920, height = 1080;
  // Planar 4:2:0: a full luma plane, then U and V planes of a quarter each, one chroma sample per
  // 2×2 block. For 1920×1080 that is 2073600 + 2 × 518400 = 3110400 bytes. A short buffer, as from
  // a failed run, gives −1s so near fails instead of reading past the end.
  std::array<int, 3> at(int x, int y) const {
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t chroma = luma / 4;
    const std::size_t c = static_cast<std::size_t>(y / 2) * (width / 2) + x / 2;
    if (bytes.size() < luma + 2 * chroma) return {-1, -1, -1};
    const auto b = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[i])); };
    return {b(static_cast<std::size_t>(y) * width + x), b(luma + c), b(luma + chroma + c)};
  }
};

Yuv mix_frame(const std::vector<BubbleSegment>& segments, const std::string& camera, double at_s) {
  // The screen is input 0 and the camera input 1, matching [0:v] and [1:v] in the graph.
  // std::to_string writes at_s with six decimals inside select, such as 1.000000.
  auto graph = bubble_mix_graph(segments, 1920, 1080, std::nullopt);
  EXPECT_TRUE(graph) << graph.error();
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  // The first frame at or after the moment.
  spec.args = {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=1920x1080:r=10:d=3",
               "-f", "lavfi", "-i", camera, "-filter_complex",
               *graph + ";[vout]select='gte(t," + std::to_string(at_s) + ")',format=yuv420p[v]", "-frames:v", "1"};
  // Raw frames go to stdout, and -frames:v 1 keeps only the first selected frame.
  for (const char* a : {"-map", "[v]", "-f", "rawvideo", "-"}) spec.args.emplace_back(a);
  auto out = kestro::sys::run(spec, std::chrono::seconds(120));
  // A failed run still returns, with empty bytes, so the pixel checks then fail on −1s.
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error().message());
  return {out ? out->out : std::string()};
}

// Y, U and V must each lie within tolerance of the wanted value.
bool near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

// lavfi's red and blue in limited-range BT.601.
const std::array<int, 3> RED = {81, 90, 240};
const std::array<int, 3> BLUE = {41, 240, 110};
const std::array<int, 3> LIME = {145, 54, 34};
// A solid red 640×480 camera at the screen's rate and length.
const std::string RED_CAMERA = "color=c=red:s=640x480:r=10:d=3";

TEST(BubbleMixFfmpeg, ACircleShowsTheCameraInsideTheScreenOutsideAndTheRingBetween) {
  BubbleSegment s = segment("circle", 0, 3000);
  s.border = true;
  const Yuv frame = mix_frame({s}, RED_CAMERA, 1.0);
  // The bubble is 422 × 422 at 1497:657: centre 1708:868, ring from radius 207 to 211.
  EXPECT_TRUE(near(frame.at(1708, 868), RED, 6)) << frame.at(1708, 868)[0];
  EXPECT_TRUE(near(frame.at(1500, 660), BLUE, 6)) << "a corner of the box, outside the circle";
  EXPECT_TRUE(near(frame.at(100, 100), BLUE, 6));
  // Row 658 is one pixel below the box top and 210 from the centre, inside the 207–211 ring. Its
  // colour matches the geq values in the chain tests.
  const auto ring = frame.at(1708, 658);
  EXPECT_TRUE(near(ring, {188, 22, 168}, 8)) << ring[0] << "," << ring[1] << "," << ring[2];
}

TEST(BubbleMixFfmpeg, TwoSpansMoveTheBubbleAtTheirBoundaryAndAHiddenSpanShowsNone) {
  // first sits at the top-left corner and second at the default bottom-right place, so the two
  // spans show opposite corners.
  BubbleSegment first = segment("square", 0, 1000);
  first.x = 0.0;
  first.y = 0.0;
  BubbleSegment second = segment("square", 1000, 2000);
  second.id = "bubble-2";
  BubbleSegment third = segment("square", 2000, 3000);
  third.id = "bubble-3";
  third.hidden = true;
  const std::vector<BubbleSegment> spans = {first, second, third};
  const Yuv before = mix_frame(spans, RED_CAMERA, 0.5);
  EXPECT_TRUE(near(before.at(100, 100), RED, 6));
  EXPECT_TRUE(near(before.at(1800, 1000), BLUE, 6));
  // At t = 1.0 the first span's lt has ended and the second's gte has begun, so the bubble has
  // moved.
  const Yuv after = mix_frame(spans, RED_CAMERA, 1.0);
  EXPECT_TRUE(near(after.at(100, 100), BLUE, 6));
  EXPECT_TRUE(near(after.at(1800, 1000), RED, 6));
  // The hidden third span shows no bubble anywhere.
  const Yuv hidden = mix_frame(spans, RED_CAMERA, 2.5);
  EXPECT_TRUE(near(hidden.at(100, 100), BLUE, 6));
  EXPECT_TRUE(near(hidden.at(1800, 1000), BLUE, 6));
}

// Returns ffmpeg's framemd5 listing of [vout], one hash line per frame, so two graphs can be
// compared frame by frame.
std::string framemd5_of(const std::string& graph, const std::string& screen, const std::string& camera) {
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-hide_banner", "-nostdin", "-v",    "error",    "-f",   "lavfi",           "-i",
               screen,         "-f",       "lavfi", "-i",       camera, "-filter_complex", graph,
               "-map",         "[vout]",   "-f",    "framemd5", "-"};
  auto out = kestro::sys::run(spec, std::chrono::seconds(200));
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error().message());
  return out ? out->out : std::string();
}

// The graph's frames are those of the plain form, where every segment splits off its own camera copy and
// runs its whole shape chain (with the per-pixel pass) on every frame. Each timeline below is run over a
// moving camera in step with the screen, one whose frames fall between the screen's, and one that starts
// late; the screen runs 4.5 s.
TEST(BubbleMixFfmpeg, TheBuiltGraphGivesThePlainFormsFrames) {
  struct Timeline {
    const char* what;
    std::vector<BubbleSegment> spans;
  };
  const auto span = [](std::string shape, std::uint64_t start, std::uint64_t end, auto&& change) {
    BubbleSegment s = segment(std::move(shape), start, end);
    s.id = "bubble-" + std::to_string(start);
    s.size = 0.4;
    change(s);
    return s;
  };
  const auto same = [](BubbleSegment&) {};
  const std::vector<Timeline> timelines = {
      {"touching, after a gap, hidden, ringed, late",
       {span("circle", 0, 1200, same), span("rounded-square", 1200, 2000, [](BubbleSegment& s) {
          s.border = true;
          s.x = 0.0;
        }),
        span("circle", 2000, 2600, [](BubbleSegment& s) { s.hidden = true; }),
        span("circle", 3100, 4000, [](BubbleSegment& s) {
          s.border = true;
          s.x = 0.5;
          s.y = 0.0;
        }),
        span("widescreen", 4000, 4400, [](BubbleSegment& s) { s.border = true; })}},
      {"one look moving about, panned, mirrored, zoomed, to the end",
       {span("circle", 0, 700, [](BubbleSegment& s) { s.look.pan_x = 0.6; }),
        span("circle", 700, 1500, [](BubbleSegment& s) {
          s.look.pan_x = 0.6;
          s.x = 0.0;
        }),
        span("rounded-square", 1500, 1500, same),
        span("rounded-square", 1500, 2300, [](BubbleSegment& s) {
          s.look.radius = 0.5;
          s.look.crop = 1.7;
          s.look.pan_y = -1.0;
          s.mirror = true;
        }),
        span("square", 2300, 3000, [](BubbleSegment& s) { s.border = true; }),
        span("circle", 3000, 3600, [](BubbleSegment& s) {
          s.size = 0.23;
          s.border = true;
          s.mirror = true;
        }),
        span("circle", 3600, 4500, [](BubbleSegment& s) {
          s.look.pan_x = 0.6;
          s.y = 0.3;
        })}},
  };
  const std::string screen = "testsrc2=s=320x180:r=10:d=4.5";
  for (const Timeline& t : timelines) {
    auto graph = bubble_mix_graph(t.spans, 320, 180, std::nullopt);
    ASSERT_TRUE(graph) << graph.error();
    // The plain graph splits the camera once per span and sends each copy through its own full
    // shape_chain into [s i]. It then reuses the built graph's overlay tail, so only the shaping
    // differs.
    std::string plain = fmt::format("[1:v]split={}", t.spans.size());
    for (std::size_t i = 0; i < t.spans.size(); ++i) plain += fmt::format("[c{}]", i);
    plain += ';';
    for (std::size_t i = 0; i < t.spans.size(); ++i) {
      plain += fmt::format("[c{}]{}[s{}];", i, shape_chain(t.spans[i], 320, 180), i);
    }
    plain += graph->substr(graph->find("[0:v][s0]overlay="));
    // Three cameras: one in step with the screen, one at 7 fps whose frames fall between the
    // screen's, and a shorter one starting 1.3 s late.
    for (const std::string camera : {"testsrc=s=160x120:r=10:d=4.5", "testsrc=s=160x120:r=7:d=4.5",
                                     "testsrc=s=200x90:r=10:d=3,setpts=PTS+1.3/TB"}) {
      EXPECT_EQ(framemd5_of(*graph, screen, camera), framemd5_of(plain, screen, camera))
          << t.what << ", " << camera << "\n"
          << *graph;
    }
  }
}

// A bubble of 2 pixels (a 12 × 10 screen) is below what the masks made once can cut: it keeps the per-pixel
// pass, and ffmpeg runs the graph.
TEST(BubbleMixFfmpeg, ATinyBubbleKeepsThePerPixelPass) {
  BubbleSegment ringed = segment("rounded-square", 0, 500);
  ringed.border = true;
  BubbleSegment round = segment("circle", 500, 1000);
  round.id = "bubble-2";
  auto graph = bubble_mix_graph({ringed, round}, 12, 10, std::nullopt);
  ASSERT_TRUE(graph) << graph.error();
  // No fillborders means the mask-once path was not taken; each chain crops 2×2 and runs geq per
  // pixel.
  EXPECT_EQ(graph->find("fillborders"), std::string::npos) << *graph;
  EXPECT_NE(graph->find("crop=2:2:(in_w-2)/2*(1+0):(in_h-2)/2*(1+0),geq=lum='if("), std::string::npos) << *graph;
  const std::string frames =
      framemd5_of(*graph, "testsrc2=s=12x10:r=10:d=1", "testsrc=s=160x120:r=10:d=1");
  // framemd5 lines open with stream index and timestamp. A line at timestamp 9 shows the run
  // reached the tenth frame of the 1 s, 10 fps sources.
  EXPECT_NE(frames.find("\n0,          9,"), std::string::npos) << frames;
}

TEST(BubbleMixFfmpeg, MirrorSwapsTheSidesOfTheCamera) {
  // A red left half and a lime right half side by side, 640×480 in all.
  const std::string two_colours =
      "color=c=red:s=320x480:r=10:d=3[l];color=c=lime:s=320x480:r=10:d=3[r];[l][r]hstack";
  BubbleSegment s = segment("square", 0, 3000);  // 422 × 422 at 1497:657
  const Yuv plain = mix_frame({s}, two_colours, 0.5);
  // x 1550 is near the bubble's left side and 1870 near its right, so each reads one half of the
  // camera.
  EXPECT_TRUE(near(plain.at(1550, 868), RED, 6));
  EXPECT_TRUE(near(plain.at(1870, 868), LIME, 6));
  // Mirror puts hflip ahead of the chain, so the halves trade sides.
  s.mirror = true;
  const Yuv mirrored = mix_frame({s}, two_colours, 0.5);
  EXPECT_TRUE(near(mirrored.at(1550, 868), LIME, 6));
  EXPECT_TRUE(near(mirrored.at(1870, 868), RED, 6));
}

}  // namespace
}  // namespace kestro::project
