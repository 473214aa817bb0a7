/*
 * Exercises the studio's scene and display rules by calling them directly with table cases, with
 * no session or dispatcher. The cases cover exact scene switching, camera-driven scene changes,
 * quick-take planning, and record requests built from a studio picture. They also cover folding a
 * catalog plan's mix and camera roles into a request, and choosing the recorded display among
 * listed and attached screens.
 */
#include "studio/scenes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrova::studio {
namespace {

using kestro::protocol::LayoutMode;
using kestro::protocol::NormRect;
using Ids = std::vector<std::uint32_t>;
constexpr auto none = std::nullopt;

// Scene names match exactly, so case, padding, blanks and other words are refused with the text
// echoed. The last good scene, "screen", stays.
TEST(Scenes, SwitchSceneTakesOnlyTheThreeExactNames) {
  session::SessionState state;
  for (const char* scene : {"camera", "screen_and_camera", "screen"}) {
    ASSERT_TRUE(switch_scene(state, scene));
    EXPECT_EQ(state.scene.text, scene);
  }
  for (const char* scene : {"Camera", " camera", "camera ", "", "both"}) {
    const auto switched = switch_scene(state, scene);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error(), std::string("unknown scene: ") + scene);
    EXPECT_EQ(state.scene.text, "screen");
  }
}

// Choosing a camera turns a screen scene into screen_and_camera even when the choice is none.
// Other scenes stay, and the index is always replaced by the choice, 9 becoming 0, none or 1.
TEST(Scenes, SelectCameraMovesOnlyTheScreenScene) {
  struct Case {
    const char* scene;
    std::optional<std::uint32_t> camera;
    const char* after;
  };
  const Case cases[] = {
      {"screen", 0, "screen_and_camera"},
      {"screen", none, "screen_and_camera"},
      {"camera", 1, "camera"},
      {"screen_and_camera", none, "screen_and_camera"},
  };
  for (const Case& c : cases) {
    session::SessionState state;
    state.scene = kestro::protocol::scene_named(c.scene);
    state.camera_index = 9;
    EXPECT_EQ(select_camera(state, c.camera).text, c.after);
    EXPECT_EQ(state.scene.text, c.after);
    EXPECT_EQ(state.camera_index, c.camera);
  }
}

// In these cases a screen scene changes only for smart with camera 0 and side_by_side with camera
// 3. full and full_camera keep it even with camera 2, pip with -1 and grid with none keep it, and
// a camera scene stays.
TEST(Scenes, ProgramChangeRules) {
  struct Case {
    const char* scene;
    const char* layout;
    std::optional<std::int32_t> camera;
    const char* after;
  };
  const Case cases[] = {
      {"screen", "full", 2, "screen"},
      {"screen", "full_camera", 2, "screen"},
      {"screen", "smart", 0, "screen_and_camera"},
      {"screen", "pip", -1, "screen"},
      {"screen", "grid", none, "screen"},
      {"camera", "pip", 1, "camera"},
      {"screen", "side_by_side", 3, "screen_and_camera"},
  };
  for (const Case& c : cases) {
    const auto layout = kestro::protocol::layout_from_name(c.layout);
    ASSERT_TRUE(layout) << c.layout;
    EXPECT_EQ(scene_after_program(kestro::protocol::scene_named(c.scene), *layout, c.camera).text, c.after)
        << c.scene << " " << c.layout;
  }
  // A negative program camera keeps the previous index, so 4 stays 4, while 0 replaces it. Nothing
  // in and nothing before gives nothing.
  EXPECT_EQ(camera_index_after_program(4, 0), 0u);
  EXPECT_EQ(camera_index_after_program(4, -1), 4u);
  EXPECT_EQ(camera_index_after_program(none, none), none);
}

// A missing or blank request keeps the studio layout with no forced scene and the flag set.
// Otherwise the trimmed text is kept as written ("Full" stays "Full"): full_camera forces Camera,
// picture-in-picture and custom force ScreenAndCamera, and smart and Full force nothing.
TEST(QuickTake, PlanFollowsTheRequestedLayout) {
  struct Case {
    std::optional<std::string_view> requested;
    QuickTakePlan plan;
  };
  const Case cases[] = {
      {none, {"studio-layout", none, true}},
      {"  \t", {"studio-layout", none, true}},
      {" full_camera ", {"full_camera", CaptureScene::Camera, false}},
      {"Full", {"Full", none, false}},
      {"smart", {"smart", none, false}},
      {"picture-in-picture", {"picture-in-picture", CaptureScene::ScreenAndCamera, false}},
      {"custom", {"custom", CaptureScene::ScreenAndCamera, false}},
  };
  for (const Case& c : cases) {
    const auto plan = plan_quick_take("studio-layout", c.requested);
    ASSERT_TRUE(plan);
    EXPECT_EQ(*plan, c.plan) << c.plan.layout;
  }
  // An unknown name is refused, with its trimmed text in the sentence.
  const auto unknown = plan_quick_take("pip", "  mosaic ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown layout: mosaic");
}

TEST(QuickTake, RequestForSceneStartsFromTheDefaults) {
  // An unknown layout falls back to Pip instead of failing, while an unknown scene fails. The
  // other members are the request defaults, including mic_gain 1000.
  const auto request = record_request_for_scene("/videos/take.mp4", "screen_and_camera", "no such layout");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->output, "/videos/take.mp4");
  EXPECT_EQ(request->scene, CaptureScene::ScreenAndCamera);
  EXPECT_EQ(request->layout, LayoutMode::Pip);
  EXPECT_TRUE(request->system_audio);
  EXPECT_FALSE(request->microphone);
  EXPECT_FALSE(request->hevc);
  EXPECT_EQ(request->fps, 30u);
  EXPECT_EQ(request->mic_gain, 1000u);

  const auto unknown = record_request_for_scene("t.mp4", "Screen", "pip");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown scene: Screen");
}

// Only a screen-and-camera request draws the camera over the screen, whether the studio's scene says so or
// the requested layout implies it; without the flag the saved bubble is never stamped nor followed live.
TEST(QuickTake, CameraOverlayFollowsTheSceneOfTheRequest) {
  struct Case {
    const char* scene;
    std::optional<std::string_view> requested;
    CaptureScene want_scene;
    bool want_overlay;
  };
  const Case cases[] = {
      {"screen", std::nullopt, CaptureScene::Screen, false},
      {"camera", std::nullopt, CaptureScene::Camera, false},
      {"screen_and_camera", std::nullopt, CaptureScene::ScreenAndCamera, true},
      {"screen", "pip", CaptureScene::ScreenAndCamera, true},
      {"screen_and_camera", "full_camera", CaptureScene::Camera, false},
      {"screen_and_camera", "full", CaptureScene::ScreenAndCamera, true},
  };
  for (const Case& c : cases) {
    session::SessionState state;
    state.scene = kestro::protocol::scene_named(c.scene);
    state.layout = kestro::protocol::layout_named("pip");
    // The requested layout sets the scene: pip lifts screen to ScreenAndCamera, full_camera turns
    // screen_and_camera into Camera, and full keeps the studio's scene.
    const auto request =
        studio_picture_request("t.mp4", session::StudioPicture::from_session(state, none), c.requested);
    ASSERT_TRUE(request) << c.scene;
    EXPECT_EQ(request->scene, c.want_scene) << c.scene << " " << c.requested.value_or("-");
    EXPECT_EQ(request->camera_overlay, c.want_overlay) << c.scene << " " << c.requested.value_or("-");
  }
}

// Every field a request copies differs from its default. No display or window is set, and 4 is
// passed as the bubble display.
session::StudioPicture studio_picture() {
  session::SessionState state;
  state.scene = kestro::protocol::scene_named("screen");
  state.layout = kestro::protocol::layout_named("side_by_side");
  state.microphone = true;
  state.microphone_ids = {"alsa_input.usb"};
  state.system_audio = false;
  state.show_cursor = false;
  state.hide_self = true;
  state.exclude_apps = {"Slack"};
  state.camera_index = 0;
  state.camera_b_index = 2;
  state.regions = {{0, 0, 5000, 10000}, {5000, 0, 5000, 10000}};
  // Mixed case still counts as hevc, as the request's hevc flag shows below.
  state.codec = kestro::protocol::codec_named("HeVc");
  state.output_long_edge = 2560;
  state.fps = 50;
  state.high_quality = true;
  return session::StudioPicture::from_session(state, 4);
}

TEST(QuickTake, StudioPictureRequestCopiesTheStudio) {
  const session::StudioPicture picture = studio_picture();
  const auto request = studio_picture_request("/videos/t.mp4", picture, none);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->scene, CaptureScene::Screen);
  EXPECT_EQ(request->layout, LayoutMode::SideBySide);
  EXPECT_TRUE(request->microphone);
  EXPECT_EQ(request->microphone_ids, picture.microphone_ids);
  EXPECT_FALSE(request->system_audio);
  EXPECT_FALSE(request->show_cursor);
  EXPECT_TRUE(request->hide_self);
  EXPECT_EQ(request->exclude_apps, picture.exclude_apps);
  EXPECT_EQ(request->camera_index, 0u);
  EXPECT_EQ(request->camera_b_index, 2u);
  EXPECT_TRUE(request->hevc);
  EXPECT_EQ(request->long_edge, 2560u);
  EXPECT_EQ(request->fps, 50u);
  EXPECT_TRUE(request->high_quality);
  EXPECT_EQ(request->regions, picture.regions);
  EXPECT_EQ(request->display_id, 4u) << "no display and no window: the bubble display";
  EXPECT_EQ(request->window_id, none);
}

TEST(QuickTake, RequestedLayoutSceneCodecFpsAndDisplayRules) {
  session::StudioPicture picture = studio_picture();

  auto camera = studio_picture_request("t.mp4", picture, "full_camera");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->scene, CaptureScene::Camera);
  EXPECT_EQ(camera->layout, LayoutMode::FullCamera);
  EXPECT_TRUE(camera->regions.empty()) << "a requested layout drops the studio's regions";

  picture.scene = "camera";
  auto full = studio_picture_request("t.mp4", picture, "full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scene, CaptureScene::Camera) << "full keeps the studio's scene";

  auto blank = studio_picture_request("t.mp4", picture, " ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->regions, picture.regions);
  EXPECT_EQ(blank->layout, LayoutMode::SideBySide);

  picture.layout = "mosaic";  // the studio's own layout is never refused
  auto own = studio_picture_request("t.mp4", picture, none);
  ASSERT_TRUE(own);
  // An unknown own layout becomes Pip, but the same name given as the request is refused.
  EXPECT_EQ(own->layout, LayoutMode::Pip);
  EXPECT_FALSE(studio_picture_request("t.mp4", picture, "mosaic"));
  picture.scene = "stage";
  auto bad_scene = studio_picture_request("t.mp4", picture, none);
  ASSERT_FALSE(bad_scene);
  EXPECT_EQ(bad_scene.error(), "unknown scene: stage");
  picture = studio_picture();

  struct FpsCase {
    std::uint32_t fps;
    std::uint32_t want;
  };
  // fps is held to 1..60: 0 becomes 1, 120 becomes 60, and 24 and 60 pass through.
  for (const FpsCase c : {FpsCase{0, 1}, FpsCase{120, 60}, FpsCase{60, 60}, FpsCase{24, 24}}) {
    picture.fps = c.fps;
    EXPECT_EQ(studio_picture_request("t.mp4", picture, none)->fps, c.want) << c.fps;
  }
  // Each of these codecs leaves the hevc flag off: a trailing space, h265 and empty text.
  for (const char* codec : {"h264", "hevc ", "h265", ""}) {
    picture.codec = codec;
    EXPECT_FALSE(studio_picture_request("t.mp4", picture, none)->hevc) << codec;
  }

  // With a window the bubble display is not used, but an explicit display is still sent beside the
  // window.
  picture.window_id = 12;
  auto window = studio_picture_request("t.mp4", picture, none);
  EXPECT_EQ(window->window_id, 12u);
  EXPECT_EQ(window->display_id, none) << "with a window the bubble display is not taken";
  picture.display_id = 1;
  EXPECT_EQ(studio_picture_request("t.mp4", picture, none)->display_id, 1u);
}

// Project gains become thousandths (0.5 → 500, 1.0 → 1000). The mute flags copy through, and
// primary 1 fills the unset camera, with the first secondary that differs (2) as the second.
TEST(CatalogPlanTest, ProjectMixAndCameraRoles) {
  CatalogPlan plan;
  plan.project.emplace();
  plan.project->mic_gain = 0.5;
  plan.project->system_gain = 1.0;
  plan.project->camera_gain = 0.0;  // muted: the gain the mix rule gives is 0
  plan.project->camera_mute = true;
  plan.project->primary = 1;
  plan.project->secondaries = {1, 2};

  RecordRequest request;
  apply_catalog_plan(request, plan, false);
  EXPECT_EQ(request.mic_gain, 500u);
  EXPECT_EQ(request.system_gain, 1000u);
  EXPECT_EQ(request.camera_gain, 0u);
  EXPECT_FALSE(request.mic_muted);
  EXPECT_FALSE(request.system_muted);
  EXPECT_TRUE(request.camera_muted);
  EXPECT_EQ(request.camera_index, 1u);
  EXPECT_EQ(request.camera_b_index, 2u);
  EXPECT_EQ(request.cameras, (Ids{1, 2}));

  struct RoleCase {
    std::optional<std::uint32_t> camera;
    std::optional<std::uint32_t> camera_b;
    Ids cameras;
    std::optional<std::uint32_t> primary;
    Ids secondaries;
    std::optional<std::uint32_t> want_camera;
    std::optional<std::uint32_t> want_b;
    Ids want_cameras;
  };
  // Roles fill only what is unset or clashing. The camera comes from the primary, the second
  // camera from the first secondary that differs from the camera, and an empty list becomes
  // primary then secondaries without repeats, e.g. 1 with {3,4} → {1,3,4}.
  const RoleCase roles[] = {
      {3, 3, {}, 1, {3, 4}, 3, 4, {1, 3, 4}},  // the second camera equal to the first is replaced
      {3, 7, {9}, 1, {4}, 3, 7, {9}},          // a different second camera and a list stay
      {3, none, {}, none, {3}, 3, none, {3}},  // no secondary differs from the camera
      {none, none, {}, none, {5, 6}, none, 5, {5, 6}},
      {none, 8, {}, none, {5}, none, 8, {5}},
      {none, none, {}, none, {}, none, none, {}},
  };
  for (const RoleCase& c : roles) {
    RecordRequest r;
    r.camera_index = c.camera;
    r.camera_b_index = c.camera_b;
    r.cameras = c.cameras;
    CatalogPlan p;
    p.project.emplace();
    p.project->primary = c.primary;
    p.project->secondaries = c.secondaries;
    apply_catalog_plan(r, p, false);
    EXPECT_EQ(r.camera_index, c.want_camera);
    EXPECT_EQ(r.camera_b_index, c.want_b);
    EXPECT_EQ(r.cameras, c.want_cameras);
  }
}

// Gains become thousandths rounded half away from zero: 0.0005 → 1, 0.0004 → 0, 0.2505 → 251.
// Negatives and NaN give 0, while infinity or 5e6 give the 32-bit maximum 4294967295.
TEST(CatalogPlanTest, GainsRoundHalfAwayAndClamp) {
  struct Case {
    double gain;
    std::uint32_t want;
  };
  const Case cases[] = {
      {0.0005, 1},        {0.0004, 0},   {1.0, 1000}, {-0.2, 0}, {NAN, 0}, {INFINITY, 4294967295u},
      {5e6, 4294967295u}, {0.2505, 251},
  };
  for (const Case& c : cases) EXPECT_EQ(gain_thousandths(c.gain), c.want) << c.gain;
}

// The studio display list is copied only when the last argument is true and the request has no
// list of its own. With no project, the mic gain stays at its default of 1000.
TEST(CatalogPlanTest, StudioDisplayListAndStage) {
  CatalogPlan plan;
  plan.studio_displays = {2, 3};

  RecordRequest request;
  apply_catalog_plan(request, plan, false);
  EXPECT_TRUE(request.display_ids.empty()) << "switch off";
  EXPECT_EQ(request.mic_gain, 1000u) << "no project, no mix";
  apply_catalog_plan(request, plan, true);
  EXPECT_EQ(request.display_ids, (Ids{2, 3}));
  request.display_ids = {9};
  apply_catalog_plan(request, plan, true);
  EXPECT_EQ(request.display_ids, (Ids{9}));

  // In these cases stage_after_catalog is true only for a ScreenAndCamera request in a non-custom
  // layout with no regions.
  RecordRequest stage;
  stage.scene = CaptureScene::ScreenAndCamera;
  EXPECT_TRUE(stage_after_catalog(stage, {}, true));
  stage.layout = LayoutMode::Custom;
  EXPECT_FALSE(stage_after_catalog(stage, {}, true));
  stage.layout = LayoutMode::Pip;
  stage.regions = {NormRect{0, 0, 1, 1}};
  EXPECT_FALSE(stage_after_catalog(stage, {}, true));
  stage.regions.clear();
  stage.scene = CaptureScene::Screen;
  EXPECT_FALSE(stage_after_catalog(stage, {}, true));
}

TEST(Displays, ChoiceRules) {
  // Zeros and repeats are dropped in first-seen order: {0,3,1,3,0,2,1} → {3,1,2}. kept_display_id
  // returns the id only when it is nonzero and listed.
  EXPECT_EQ(eligible_display_ids({0, 3, 1, 3, 0, 2, 1}), (Ids{3, 1, 2}));
  EXPECT_EQ(kept_display_id(2, {1, 2}), 2u);
  EXPECT_EQ(kept_display_id(0, {0, 1}), none);
  EXPECT_EQ(kept_display_id(5, {1, 2}), none);

  // A nonzero display wins, and a window with no display gives none. Otherwise the nonzero bubble
  // display is used, else the first eligible listed id: none, none, 0 with {0,4,5} gives 4.
  EXPECT_EQ(studio_display_id(2, 7, 3, {4}), 2u);
  EXPECT_EQ(studio_display_id(none, 7, 3, {4}), none) << "a window without a display";
  EXPECT_EQ(studio_display_id(0, 0, 3, {4}), 3u);
  EXPECT_EQ(studio_display_id(none, none, 0, {0, 4, 5}), 4u);
  EXPECT_EQ(studio_display_id(none, none, none, {0}), none);

  RecordRequest request;
  request.display_id = 3;
  // An empty list becomes the request's display followed by the other eligible ids, so 3 with
  // {0,1,1,2} → {3,1,2}. With nothing eligible it stays empty, and an existing list is kept.
  keep_studio_display(request, {0, 1, 1, 2});
  EXPECT_EQ(request.display_ids, (Ids{3, 1, 2}));
  RecordRequest no_list;
  no_list.display_id = 3;
  keep_studio_display(no_list, {0});
  EXPECT_TRUE(no_list.display_ids.empty());
  RecordRequest held;
  held.display_id = 2;
  held.display_ids = {1, 2};
  keep_studio_display(held, {5});
  EXPECT_EQ(held.display_ids, (Ids{1, 2}));

  // The chosen display stays when the second argument is set, when nothing is eligible, or when it
  // is listed. Otherwise it is replaced by the first eligible id, so 9 with {0,1,2} → 1.
  EXPECT_EQ(keep_eligible_display(9, 4, {1}), 9u);
  EXPECT_EQ(keep_eligible_display(9, none, {0}), 9u);
  EXPECT_EQ(keep_eligible_display(2, none, {1, 2}), 2u);
  EXPECT_EQ(keep_eligible_display(9, none, {0, 1, 2}), 1u);
  EXPECT_EQ(keep_eligible_display(none, none, {2}), 2u);
}

// The first attached candidate wins, in this order: the chosen display, the second one, the studio
// list in order, the last one, and finally the first nonzero attached screen. Zeros never count.
TEST(Displays, OnAttachedScreensFollowsTheRuleOrder) {
  struct Case {
    std::optional<std::uint32_t> chosen;
    std::optional<std::uint32_t> second;
    Ids studio;
    Ids attached;
    std::optional<std::uint32_t> last;
    std::optional<std::uint32_t> want;
  };
  // For example, chosen 9 and second 8 are not attached among {2,3,5}, so the studio list's 5
  // wins. With studio {1} and attached {2,6}, last 6 wins over the first attached 2.
  const Case cases[] = {
      {none, none, {5, 0}, {7, 5}, none, 5}, {none, none, {}, {}, 3, none}, {none, none, {}, {0, 4}, none, 4},
      {none, none, {}, {0}, none, none},     {2, 3, {5}, {2, 3, 5}, 6, 2},  {9, 3, {5}, {2, 3, 5}, 6, 3},
      {9, 8, {1, 5}, {2, 3, 5}, 6, 5},       {9, 8, {1}, {2, 6}, 6, 6},     {0, 0, {0}, {0, 2}, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_on_attached_screens(c.chosen, c.second, c.studio, c.attached, c.last), c.want);
  }
}

}  // namespace
}  // namespace kestrova::studio
