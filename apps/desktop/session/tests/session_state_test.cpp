/*
 * Tests StudioPicture, the saved studio set-up. from_session copies a SessionState into it,
 * adopt_studio_picture copies it back under per-field rules, and save/load write and read
 * studio-live.json in a library folder. The JSON keeps one field order in both compact and pretty
 * form. Loading ignores unknown keys but rejects the whole file on a missing required field, a bad
 * value, a duplicate key or trailing text.
 */
#include "session/session_state.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestro/json/record.hpp"
#include "studio_files.hpp"

namespace kestrova::session {
namespace {

namespace fs = std::filesystem;
using kestro::protocol::NormRect;
using testing::read_text;
using testing::write_text;

// Display and window id 0 mean none and become null, but camera index 0 is a real camera and is
// kept. The second argument becomes bubble_display, where 0 also becomes null.
TEST(StudioPicture, FromSessionDropsZeroDisplaysButKeepsCameraZero) {
  SessionState state;
  state.display_id = 0;
  state.window_id = 0;
  state.camera_index = 0;
  state.camera_b_index = 3;
  state.regions = {{0, 0, 5000, 10000}};
  StudioPicture picture = StudioPicture::from_session(state, 0);
  EXPECT_EQ(picture.display_id, std::nullopt);
  EXPECT_EQ(picture.window_id, std::nullopt);
  EXPECT_EQ(picture.bubble_display, std::nullopt);
  EXPECT_EQ(picture.camera_index, 0u);
  EXPECT_EQ(picture.camera_b_index, 3u);
  EXPECT_EQ(picture.regions, state.regions);

  state.display_id = 2;
  state.window_id = 7;
  picture = StudioPicture::from_session(state, 4);
  EXPECT_EQ(picture.display_id, 2u);
  EXPECT_EQ(picture.window_id, 7u);
  EXPECT_EQ(picture.bubble_display, 4u);
}

// to_string gives the compact form. Saving into a nested folder that does not exist creates it and
// writes two-space indented JSON in the same order, and loading returns an equal picture.
TEST(StudioPicture, ReplyIsCompactAndFileIsPrettyInTheSameOrder) {
  SessionState state;
  state.regions = {{1, 2, 3, 4}};
  const StudioPicture picture = StudioPicture::from_session(state, 1);
  EXPECT_EQ(kestro::json::to_string(picture),
            R"({"scene":"screen","layout":"pip","microphone":false,"microphone_ids":[],"system_audio":true,)"
            R"("show_cursor":true,"hide_self":false,"exclude_apps":[],"display_id":null,"window_id":null,)"
            R"("camera_index":null,"camera_b_index":null,"regions":[{"x":1,"y":2,"width":3,"height":4}],)"
            R"("camera_overlay":true,"codec":"h264","output_long_edge":1920,"fps":30,"high_quality":false,)"
            R"("bubble_display":1})");

  testing::RootFixture fixture;
  const fs::path library = fixture.root() / "library" / "nested";
  ASSERT_TRUE(save_studio_picture(library, picture));
  const std::string text = read_text(library / "studio-live.json").value();
  EXPECT_TRUE(text.starts_with("{\n  \"scene\": \"screen\",\n  \"layout\": \"pip\",")) << text;
  EXPECT_TRUE(text.ends_with("\"bubble_display\": 1\n}")) << text;
  EXPECT_EQ(load_studio_picture(library), picture);
}

// fps must be present. Absent optional fields load as empty lists or null, and unknown keys are
// skipped.
TEST(StudioPicture, LoadingIsAllOrNothing) {
  testing::RootFixture fixture;
  const fs::path library = fixture.root();
  EXPECT_EQ(load_studio_picture(library), std::nullopt) << "no file";

  const std::string required =
      R"("scene":"camera","layout":"grid","microphone":true,"system_audio":false,"show_cursor":false,)"
      R"("hide_self":true,"camera_overlay":false,"codec":"hevc","output_long_edge":2560,"high_quality":true)";
  write_text(library / "studio-live.json", "{" + required + R"(,"fps":60,"unknown":{"a":[1]}})");
  const auto minimal = load_studio_picture(library);
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->microphone_ids.empty());
  EXPECT_TRUE(minimal->exclude_apps.empty());
  EXPECT_TRUE(minimal->regions.empty());
  EXPECT_EQ(minimal->display_id, std::nullopt);
  EXPECT_EQ(minimal->window_id, std::nullopt);
  EXPECT_EQ(minimal->camera_index, std::nullopt);
  EXPECT_EQ(minimal->camera_b_index, std::nullopt);
  EXPECT_EQ(minimal->bubble_display, std::nullopt);
  EXPECT_EQ(minimal->fps, 60u);

  const std::string broken[] = {
      "{" + required + "}",                                                   // no fps
      "{" + required + R"(,"fps":30,"regions":[{"x":0,"y":0,"width":10}]})",  // region without height
      "{" + required + R"(,"fps":30,"display_id":-1})",                       // negative id
      "{" + required + R"(,"fps":30,"codec":"h264"})",                        // duplicate key
      "{" + required + R"(,"fps":30} {})",                                    // trailing text
      "{" + required + R"(,"fps":4294967296})",                               // beyond 32 bits
  };
  for (const std::string& text : broken) {
    write_text(library / "studio-live.json", text);
    EXPECT_EQ(load_studio_picture(library), std::nullopt) << text;
  }
}

// An empty text keeps the state's value, while any non-empty text, even blank, replaces it. Window
// 0 becomes none, and display 3 replaces 5.
TEST(AdoptStudioPicture, TakesTheSavedSetUpByTheFieldRules) {
  SessionState base;
  base.output_long_edge = 1920;
  base.fps = 30;
  base.display_id = 5;
  base.window_id = 6;

  StudioPicture picture = StudioPicture::from_session(SessionState{}, std::nullopt);
  picture.scene = "";
  picture.layout = "  ";
  picture.codec = "hevc";
  picture.microphone = true;
  picture.microphone_ids = {"mic"};
  picture.camera_index = 0;
  picture.window_id = 0;
  picture.display_id = 3;
  picture.regions = {{0, 0, 1, 1}};
  picture.bubble_display = 9;

  SessionState state = base;
  adopt_studio_picture(state, picture);
  EXPECT_EQ(state.scene.text, "screen") << "an empty scene keeps the state's";
  EXPECT_EQ(state.layout.text, "  ") << "a blank but non-empty layout is taken";
  EXPECT_EQ(state.codec.text, "hevc");
  EXPECT_TRUE(state.microphone);
  EXPECT_EQ(state.microphone_ids, std::vector<std::string>{"mic"});
  EXPECT_EQ(state.camera_index, 0u);
  EXPECT_EQ(state.window_id, std::nullopt) << "window 0 means none";
  EXPECT_EQ(state.display_id, 3u);
  EXPECT_EQ(state.regions, picture.regions);

  struct Case {
    std::uint32_t long_edge;
    std::uint32_t fps;
    std::uint32_t want_long_edge;
    std::uint32_t want_fps;
  };
  // Per the rows: long edges 2560, 3840 and 1280 are kept, while 1080, 0 and 7680 fall back to
  // 1920. fps 50, 45 and 240 become 60, and 44 and 1 become 30.
  const Case cases[] = {
      {1080, 50, 1920, 60}, {2560, 44, 2560, 30}, {3840, 0, 3840, 30},
      {1280, 45, 1280, 60}, {0, 1, 1920, 30},     {7680, 240, 1920, 60},
  };
  for (const Case& c : cases) {
    SessionState adopted = base;
    adopted.fps = 25;  // to see that fps 0 keeps it
    picture.output_long_edge = c.long_edge;
    picture.fps = c.fps;
    adopt_studio_picture(adopted, picture);
    EXPECT_EQ(adopted.output_long_edge, c.want_long_edge) << c.long_edge;
    // For the fps-0 row want_fps is never compared; the state's 25 must stay.
    EXPECT_EQ(adopted.fps, c.fps == 0 ? 25u : c.want_fps) << c.fps;
  }
}

// A studio-live.json as the program has always written it, every field away from its default: read, taken
// into a state and saved again, it comes back byte for byte; a picture made from nothing names no scene.
TEST(StudioPicture, StoredFileSurvivesTheRoundTripByteForByte) {
  // The raw string's indentation and line breaks are the exact bytes compared against what save
  // writes.
  const std::string stored = R"({
  "scene": "screen_and_camera",
  "layout": "side_by_side",
  "microphone": true,
  "microphone_ids": [
    "mic-a",
    "mic-b"
  ],
  "system_audio": false,
  "show_cursor": false,
  "hide_self": true,
  "exclude_apps": [
    "org.example.Chat"
  ],
  "display_id": 2,
  "window_id": 77,
  "camera_index": 0,
  "camera_b_index": 1,
  "regions": [
    {
      "x": 10,
      "y": 20,
      "width": 5000,
      "height": 2500
    }
  ],
  "camera_overlay": false,
  "codec": "hevc",
  "output_long_edge": 2560,
  "fps": 60,
  "high_quality": true,
  "bubble_display": 3
})";
  testing::RootFixture fixture;
  write_text(fixture.root() / "in" / "studio-live.json", stored);
  const std::optional<StudioPicture> loaded = load_studio_picture(fixture.root() / "in");
  ASSERT_TRUE(loaded.has_value());

  SessionState state;
  adopt_studio_picture(state, *loaded);
  const StudioPicture again = StudioPicture::from_session(state, loaded->bubble_display);
  // Equality after adopt then from_session shows the two carry every field across unchanged.
  EXPECT_EQ(again, *loaded);
  ASSERT_TRUE(save_studio_picture(fixture.root() / "out", again));
  EXPECT_EQ(read_text(fixture.root() / "out" / "studio-live.json").value(), stored);

  // A default StudioPicture has empty scene, layout and codec, unlike from_session of a default
  // state, which gives screen, pip and h264.
  EXPECT_EQ(kestro::json::to_string(StudioPicture{}),
            R"({"scene":"","layout":"","microphone":false,"microphone_ids":[],"system_audio":true,)"
            R"("show_cursor":true,"hide_self":false,"exclude_apps":[],"display_id":null,"window_id":null,)"
            R"("camera_index":null,"camera_b_index":null,"regions":[],"camera_overlay":true,"codec":"",)"
            R"("output_long_edge":1920,"fps":30,"high_quality":false,"bubble_display":null})");
}

// The library's parent is a regular file, so creating the folder fails and the system's text is
// returned.
TEST(StudioPicture, SaveReportsTheSystemsText) {
  testing::RootFixture fixture;
  write_text(fixture.root() / "file", "x");
  const auto saved = save_studio_picture(fixture.root() / "file" / "library", StudioPicture{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace kestrova::session
