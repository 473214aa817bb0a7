/*
 * Table-driven tests for the protocol text rules, the recording request clean-up and the JSON
 * forms of the protocol records. Each table row sends one input through the function under test
 * and streams that input into the failure message, so a failing row names itself. The JSON tests
 * cover reading, including the exact starts of the error texts, and writing, including key order.
 */
#include "kestro/protocol/protocol.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/protocol/names.hpp"

namespace {

using namespace kestro::protocol;

// Each row pairs an input text with the expected layout; nullopt means the name is unknown.
TEST(LayoutFromName, Table) {
  const struct {
    const char* in;
    std::optional<LayoutMode> out;
  } cases[] = {
      {"pip", LayoutMode::Pip},
      {"  Picture-In-Picture  ", LayoutMode::Pip},
      {"picture in picture", LayoutMode::Pip},
      {"FULL SCREEN", LayoutMode::Full},
      {"full", LayoutMode::Full},
      {"side by side", LayoutMode::SideBySide},
      {"full-camera", LayoutMode::FullCamera},
      {"three_way", LayoutMode::ThreeWay},
      {"Grid", LayoutMode::Grid},
      {"presenter-slides", LayoutMode::PresenterSlides},
      {"custom", LayoutMode::Custom},
      {"\u3000smart\n", LayoutMode::Smart},  // Unicode white space is trimmed
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"full\tcamera", std::nullopt},  // only blanks and hyphens join words
      {"full__camera", std::nullopt},
      {"picture_in", std::nullopt},
      {"\u00c9grid", std::nullopt},  // non-ASCII letters are not folded
  };
  for (const auto& c : cases) EXPECT_EQ(layout_from_name(c.in), c.out) << '"' << c.in << '"';
}

TEST(LayoutFromName, EveryNameRoundTrips) {
  // Covers the values 0 through 8 by cast; a layout numbered beyond them is not reached by this
  // loop.
  for (int i = 0; i < 9; ++i) {
    const auto layout = static_cast<LayoutMode>(i);
    EXPECT_EQ(layout_from_name(layout_name(layout)), layout) << layout_name(layout);
  }
  EXPECT_EQ(layout_name(LayoutMode::PresenterSlides), "presenter_slides");
  // The JSON writer emits the enum as a string holding its snake_case name, quotes included.
  EXPECT_EQ(kestro::json::to_string(LayoutMode::SideBySide), "\"side_by_side\"");
}

// Pins every default of a fresh request and checks that reading {} gives an equal request, so a
// change to the constructor's defaults or the reader's defaults alone fails here.
TEST(RecordRequest, DefaultsAreTheStudioDefaults) {
  const RecordRequest r;
  EXPECT_EQ(r.output, "kestrova.mp4");
  EXPECT_EQ(r.scene, CaptureScene::Screen);
  EXPECT_EQ(r.layout, LayoutMode::Pip);
  EXPECT_TRUE(r.system_audio);
  EXPECT_FALSE(r.microphone);
  EXPECT_TRUE(r.show_cursor);
  EXPECT_TRUE(r.hide_self);
  EXPECT_FALSE(r.hevc);
  EXPECT_EQ(r.fps, 30u);
  EXPECT_EQ(r.long_edge, 1920u);
  EXPECT_EQ(r.mic_gain, 1000u);
  EXPECT_EQ(r.system_gain, 1000u);
  EXPECT_EQ(r.camera_gain, 1000u);
  EXPECT_EQ(r.seconds, 0u);
  // An empty JSON object reads as the default request.
  EXPECT_EQ(kestro::json::from_str<RecordRequest>("{}").value(), r);
}

// Each row gives display_ids and display_id before apply_take_plan, then the expected display_ids
// and display_id after it.
TEST(ApplyTakePlan, Displays) {
  using Ids = std::vector<std::uint32_t>;
  const struct {
    Ids ids;
    std::optional<std::uint32_t> chosen;
    Ids out;
    std::optional<std::uint32_t> chosen_out;
  } cases[] = {
      {{3, 0, 3, 5}, 5u, {3, 5}, 5u},            // already listed: order stays
      {{3, 0, 3, 5}, 7u, {7, 3, 5}, 7u},         // missing: goes in front
      {{3, 0, 3, 5}, 0u, {3, 5}, std::nullopt},  // a present zero is cleared
      {{3, 0, 3, 5}, std::nullopt, {3, 5}, std::nullopt},
      {{}, 4u, {4}, 4u},
      {{0, 0}, std::nullopt, {0, 0}, std::nullopt},  // nothing usable: left as it was
      {{0, 0}, 0u, {0, 0}, std::nullopt},
      {{0, 0}, 2u, {2}, 2u},
      {{5, 3, 5, 3}, std::nullopt, {5, 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh request per row keeps the rows from affecting one another.
    RecordRequest r;
    r.display_ids = c.ids;
    r.display_id = c.chosen;
    r.apply_take_plan();
    EXPECT_EQ(r.display_ids, c.out);
    EXPECT_EQ(r.display_id, c.chosen_out);
  }
}

// Each case changes one field, runs apply_take_plan, then checks the switch that must change and
// neighbours that must not; a zero microphone gain, for example, leaves system audio on.
TEST(ApplyTakePlan, MutesAndSilentGains) {
  struct Case {
    const char* name;
    void (*set)(RecordRequest&);
    void (*check)(const RecordRequest&);
  };
  const Case cases[] = {
      {"mic gain 0", [](RecordRequest& r) { r.mic_gain = 0; },
       [](const RecordRequest& r) {
         EXPECT_FALSE(r.microphone);
         EXPECT_TRUE(r.microphone_ids.empty());
         EXPECT_TRUE(r.system_audio);
       }},
      {"mic muted", [](RecordRequest& r) { r.mic_muted = true; },
       [](const RecordRequest& r) {
         EXPECT_FALSE(r.microphone);
         EXPECT_TRUE(r.microphone_ids.empty());
         // Muting alone leaves the microphone gain as it was; only the camera has its gain
         // rewritten.
         EXPECT_EQ(r.mic_gain, 1000u);
       }},
      {"system gain 0", [](RecordRequest& r) { r.system_gain = 0; },
       [](const RecordRequest& r) {
         EXPECT_FALSE(r.system_audio);
         EXPECT_TRUE(r.microphone);
       }},
      {"system muted", [](RecordRequest& r) { r.system_muted = true; },
       [](const RecordRequest& r) { EXPECT_FALSE(r.system_audio); }},
      {"camera muted", [](RecordRequest& r) { r.camera_muted = true, r.camera_gain = 700; },
       [](const RecordRequest& r) {
         // The gain of 700 set before the call is zeroed because the camera is muted.
         EXPECT_EQ(r.camera_gain, 0u);
         EXPECT_TRUE(r.camera_muted);
       }},
      {"camera gain 0", [](RecordRequest& r) { r.camera_gain = 0; },
       [](const RecordRequest& r) { EXPECT_TRUE(r.camera_muted); }},
      {"nothing muted", [](RecordRequest&) {},
       [](const RecordRequest& r) {
         EXPECT_TRUE(r.microphone);
         EXPECT_EQ(r.microphone_ids.size(), 2u);
         EXPECT_TRUE(r.system_audio);
         EXPECT_EQ(r.camera_gain, 1000u);
         EXPECT_FALSE(r.camera_muted);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRequest r;
    // The microphone starts on with two ids here, since the default request has it off and there
    // would be nothing to switch off.
    r.microphone = true;
    r.microphone_ids = {"mic.a", "mic.b"};
    c.set(r);
    r.apply_take_plan();
    c.check(r);
  }
}

// Rows check trimming, dropping of blank names, and ASCII-case-insensitive deduplication where the
// first spelling wins; inner spacing is compared as is, so "a b" and "A  B" both stay.
TEST(NormalizeExcludeApps, Table) {
  using L = std::vector<std::string>;
  const struct {
    L in;
    L out;
  } cases[] = {
      {{" Slack ", "slack", "", "   ", "Zoom"}, {"Slack", "Zoom"}},
      {{"zoom", "ZOOM", "Zoom\t"}, {"zoom"}},
      {{"\u00c9cran", "\u00e9cran"}, {"\u00c9cran", "\u00e9cran"}},  // non-ASCII case is kept apart
      {{"a b", "A  B"}, {"a b", "A  B"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_exclude_apps(c.in), c.out);
}

// The largest u32 id shows that the id is printed as an unsigned number.
TEST(EngineError, Texts) {
  const struct {
    EngineError e;
    const char* text;
  } cases[] = {
      {EngineError::message("exactly this"), "exactly this"},
      {EngineError::message(""), ""},
      {EngineError::unsupported("window capture"), "unsupported: window capture"},
      {EngineError::capture_failed("ffmpeg exited"), "capture failed: ffmpeg exited"},
      {EngineError::no_display(), "no display found"},
      {EngineError::window_not_found(42), "window 42 was not found"},
      {EngineError::display_not_found(4294967295u), "display 4294967295 was not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);
}

// A rectangle reads from a four-element array in x, y, width, height order, or from an object in
// any key order whose unknown keys are skipped.
TEST(NormRect, Reader) {
  using kestro::json::from_str;
  EXPECT_EQ(from_str<NormRect>("[100, 200, 3000, 4000]").value(), (NormRect{100, 200, 3000, 4000}));
  EXPECT_EQ(from_str<NormRect>(R"({"height":4,"extra":[1,{"a":2}],"width":3,"y":2,"x":1})").value(),
            (NormRect{1, 2, 3, 4}));
  EXPECT_EQ(from_str<NormRect>("[0,0,4294967295,1]").value().width, 4294967295u);

  const struct {
    const char* in;
    const char* error_prefix;
  } failures[] = {
      {R"({"x":1,"y":2,"width":3})", "missing field `height` at line 1 column 23"},
      {R"({"x":1,"x":1,"y":2,"width":3,"height":4})", "duplicate field `x`"},
      {"[1,2,3]", "invalid length 3, expected struct NormRect with 4 elements"},
      {"[1,2,3,4,5]", "trailing characters"},
      {R"({"x":4294967296,"y":0,"width":0,"height":0})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"x":-1,"y":0,"width":0,"height":0})", "invalid value: integer `-1`, expected u32"},
      {R"("rect")", "invalid type: string \"rect\", expected struct NormRect"},
  };
  for (const auto& f : failures) {
    const auto r = from_str<NormRect>(f.in);
    ASSERT_FALSE(r.has_value()) << f.in;
    EXPECT_TRUE(r.error().to_string().starts_with(f.error_prefix)) << f.in << " -> " << r.error().to_string();
  }
  // A sequence type refuses an object outright rather than reading its members.
  const auto list = from_str<std::vector<NormRect>>(R"({"x":1})");
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().to_string().starts_with("invalid type: map, expected a sequence"))
      << list.error().to_string();
}

TEST(NormRect, WritesKeysInOrder) {
  // Keys are written in declaration order, not alphabetically.
  EXPECT_EQ(kestro::json::to_string(NormRect{1, 2, 3, 4}), R"({"x":1,"y":2,"width":3,"height":4})");
}

TEST(Sources, KindNamesAndAutoLabel) {
  EXPECT_EQ(source_kind_name(SourceKind::Display), "display");
  EXPECT_EQ(source_kind_name(SourceKind::Window), "window");
  // Blanks around the display label are trimmed before the prefix and middle dot are added.
  EXPECT_EQ(auto_source_label("  X11 :0 "), "Auto \u00b7 X11 :0");
  EXPECT_EQ(auto_source_label(" \t "), "Display");
  // Braced in the order sources, auto label, auto display id; an id of 0 is still written out as
  // 0.
  const SourceList list{{{SourceKind::Display, 0, "X11 :0", 1280, 720}}, "Auto \u00b7 X11 :0", 0u};
  EXPECT_EQ(kestro::json::to_string(list),
            R"({"sources":[{"kind":"display","id":0,"label":"X11 :0","width":1280,"height":720}],)"
            R"("auto":"Auto · X11 :0","auto_display_id":0})");
}

// Unlike layout names, codec names are not trimmed, and no alias such as h265 is accepted.
TEST(Names, CodecNamesIgnoreAsciiCaseOnly) {
  const std::pair<const char*, std::optional<VideoCodec>> cases[] = {
      {"h264", VideoCodec::H264}, {"H264", VideoCodec::H264}, {"HeVc", VideoCodec::Hevc},
      {" hevc", std::nullopt},    {"hevc ", std::nullopt},    {"h265", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, codec] : cases) EXPECT_EQ(codec_from_name(name), codec) << '"' << name << '"';
  EXPECT_EQ(codec_name(VideoCodec::Hevc), "hevc");
}

TEST(Names, KeepTheSpellingTheyWereGiven) {
  // The lenient layout reader accepts the text, yet the pair keeps the blanks and capitals exactly
  // as given.
  EXPECT_EQ(layout_named(" Side-By-Side "), (Named<LayoutMode>{" Side-By-Side ", LayoutMode::SideBySide}));
  // Scene names are read exactly, so a capitalised name finds no value while the text is still
  // kept.
  EXPECT_EQ(scene_named("Camera"), (Named<CaptureScene>{"Camera", std::nullopt})) << "scenes are exact";
  EXPECT_EQ(codec_named("HEVC").value, VideoCodec::Hevc);
  EXPECT_EQ(named(LayoutMode::FullCamera), (Named<LayoutMode>{"full_camera", LayoutMode::FullCamera}));
  // The same value spelled otherwise is another name: it is written back as it was given.
  EXPECT_NE(layout_named("GRID"), named(LayoutMode::Grid));
}

TEST(Names, IdZeroIsNone) {
  // Both absence and zero read as no id; any other value passes through unchanged.
  EXPECT_EQ(id_or_none(std::nullopt), std::nullopt);
  EXPECT_EQ(id_or_none(0u), std::nullopt);
  EXPECT_EQ(id_or_none(3u), 3u);
}

}  // namespace
