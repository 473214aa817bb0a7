// The studio preset commands through the dispatcher on the registered session: the payload a save sends, a
// save then an apply through the catalog file, the ordered steps of applying a hand-made preset, the guards,
// and the partial failures with their sentences.

#include "studio/preset_commands.hpp"

#include <gtest/gtest.h>

#include "sources/names.hpp"
#include "studio_support.hpp"

namespace kestrova::studio {
namespace {

using testing::call;
using testing::error_answer;
using testing::ok_answer;
using studio_testing::parse_value;
using studio_testing::read_text;
namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::project::ShapeLook;

// A non-default look that the save test expects only under "cutout", with PRESET_DEFAULT_LOOK
// under the other three shapes. A look filed under the wrong shape therefore shows up in the
// payload comparison.
constexpr ShapeLook CUTOUT_LOOK{.size = 0.3,
                                .crop = 1.5,
                                .scale = 2.0,
                                .pan_x = -0.25,
                                .pan_y = 0.5,
                                .radius = 0.1,
                                .feather = 12.0,
                                .feather_opacity = 0.75,
                                .edge = 0.5,
                                .threshold = 0.25,
                                .border = true,
                                .shadow = true};

// Commands go through the dispatcher on the registered session. seen_ records catalog dispatches,
// preview restarts, overlay retargets and stored looks, so each test can check which side effects
// ran and in what order.
class PresetCommands : public studio_testing::StudioTest {
 protected:
  // A studio set-up that differs from the default in every field a preset carries.
  static void busy_studio(session::SessionState& s) {
    s.scene = kestro::protocol::scene_named("screen_and_camera");
    s.layout = kestro::protocol::layout_named("side_by_side");
    s.codec = kestro::protocol::codec_named("hevc");
    s.microphone = true;
    s.microphone_ids = {"alsa_input.usb-mic", "alsa_input.pci"};
    s.system_audio = false;
    s.exclude_apps = {"Slack", "Signal"};
    s.display_id = 2;
    // With no window, the saved source is the display, which gives sourceKind "display" and
    // sourceId 2 in the save payload.
    s.window_id = std::nullopt;
    s.camera_index = 1;
    s.camera_b_index = 3;
    s.regions = {{0, 0, 10000, 10000}, {7000, 7000, 2500, 2500}};
    s.output_long_edge = 2560;
    s.fps = 60;
    s.high_quality = true;
  }

  // A preset reply's `preset`, as the catalog answers "load_studio_preset" for a hand-edited catalog.
  void catalog_loads(const std::string& preset) { loaded_preset_ = parse_value(preset); }

  // Sends apply_studio_preset for the id and returns the parsed reply. A refusal fails the
  // expectation but still returns an empty Value, so the caller's later checks keep running.
  json::Value apply(const std::string& id = "preset-9") {
    const Answer answer = call("apply_studio_preset", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(answer.ok) << answer.body;
    return answer.ok ? parse_value(answer.body) : json::Value();
  }

  // Callers use this only after at least one dispatch, because back() needs a non-empty vector.
  const json::Value& last_payload() { return seen_.dispatches.back().payload; }
};

// ---- Saving ----

TEST_F(PresetCommands, SaveSendsTheWholeSetUpOfTheDisplay) {
  // The payload must carry the state, the stored bubble of the state's display 2, display 2's
  // looks, and display 2's nickname.
  change_state(busy_studio);
  session::CameraBubble bubble = session::default_camera_bubble(2);
  bubble.x = 0.1;
  bubble.shape = "cutout";
  bubble.mirror = true;
  bubble.cutout_quality = "accurate";
  // The bubble is stored for display 2, the state's display. Only x, shape, mirror and
  // cutout_quality change, so y, size, border and hidden in the expected payload are what
  // default_camera_bubble(2) gave.
  ASSERT_TRUE(session_->services.studio.save_camera_bubble(home(), bubble));
  looks_[{2, "cutout"}] = CUTOUT_LOOK;
  ASSERT_TRUE(sources::set_display_name(home(), 2, "Left screen"));

  // The name goes to the catalog untrimmed as " Talk ", and "id":null is left out of the payload
  // altogether. The expected object below has no "id" key.
  const Answer answer = call("save_studio_preset", R"({"name":" Talk ","id":null})");
  ASSERT_TRUE(answer.ok) << answer.body;
  ASSERT_EQ(seen_.dispatches.size(), 1u);
  EXPECT_EQ(seen_.dispatches[0].folder, library());
  EXPECT_EQ(seen_.dispatches[0].action, "save_studio_preset");

  json::Value expected = parse_value(R"({
    "scene":"screen_and_camera","layout":"side_by_side","codec":"hevc",
    "sourceKind":"display","sourceId":2,"cameraIndex":1,"cameraBIndex":3,
    "microphone":true,"systemAudio":false,"highQuality":true,
    "microphoneIds":["alsa_input.usb-mic","alsa_input.pci"],"excludeApps":["Slack","Signal"],
    "longEdge":2560,"fps":60,
    "bubble":{"displayId":2,"shape":"cutout","x":0.1,"y":0.9230769230769231,"size":0.22,
              "mirror":true,"border":false,"hidden":false,"cutoutQuality":"accurate"},
    "regions":[{"x":0,"y":0,"width":10000,"height":10000},{"x":7000,"y":7000,"width":2500,"height":2500}],
    "displayNames":{"display:2":"Left screen"},
    "name":" Talk "})");
  // Shapes are sent in the fixed order circle, rounded-square, square, cutout. Each carries the
  // look stored for display 2, or the preset default look when none is stored.
  json::Array shapes;
  for (const char* shape : {"circle", "rounded-square", "square", "cutout"}) {
    const ShapeLook& look =
        std::string_view(shape) == "cutout" ? CUTOUT_LOOK : kestro::project::PRESET_DEFAULT_LOOK;
    shapes.push_back(json::Value::object({{"shape", shape}, {"look", json::to_value(look)}}));
  }
  expected["shapes"] = shapes;
  EXPECT_EQ(last_payload(), expected);

  // The catalog's reply is the answer.
  json::Value reply = parse_value(answer.body);
  // The reply comes from the catalog, which trims the name and marks the new preset active; the
  // session's active preset follows it.
  EXPECT_EQ(reply["preset"]["name"], json::Value("Talk"));
  EXPECT_EQ(reply["activePreset"], reply["preset"]["id"]);
  EXPECT_EQ(active_preset(), reply["preset"]["id"].as_str());
}

// A window wins over a display and 0 counts as none. The bubble display is the state's display,
// falling back to 1: for example, display 3 with window 77 gives window 77 and bubble 3.
TEST_F(PresetCommands, SaveSourceAndBubbleDisplay) {
  struct Case {
    std::optional<std::uint32_t> display, window;
    const char* kind;
    std::uint32_t id, bubble_display;
  } cases[] = {
      {std::nullopt, std::nullopt, "any", 0, 1},
      {0, 0, "any", 0, 1},  // 0 stands for none
      {4, std::nullopt, "display", 4, 4},
      {std::nullopt, 77, "window", 77, 1},
      {3, 77, "window", 77, 3},  // the bubble of the state's display
  };
  for (const Case& c : cases) {
    change_state([&](session::SessionState& s) {
      s.display_id = c.display;
      s.window_id = c.window;
    });
    ASSERT_TRUE(call("save_studio_preset").ok);
    EXPECT_EQ(last_payload()["sourceKind"], json::Value(c.kind));
    EXPECT_EQ(last_payload()["sourceId"], json::Value(c.id));
    EXPECT_EQ(last_payload()["bubble"]["displayId"], json::Value(c.bubble_display));
    // No case sets a camera, so cameraIndex is sent as null.
    EXPECT_EQ(last_payload()["cameraIndex"], json::Value(nullptr));
  }
}

// Names and ids that are blank after trimming are left out of the payload. A nonblank id is sent
// with its padding.
TEST_F(PresetCommands, SaveSendsNameAndIdOnlyWhenNotBlank) {
  ASSERT_TRUE(call("save_studio_preset", R"({"name":"   "})").ok);
  EXPECT_EQ(last_payload().find("name"), nullptr);
  EXPECT_EQ(last_payload().find("id"), nullptr);
  const json::Value second = parse_value(call("save_studio_preset", R"({"id":" \t","name":""})").body);
  EXPECT_EQ(last_payload().find("id"), nullptr);
  // With no name sent, the catalog names the second preset "Preset 2".
  EXPECT_EQ(second["preset"]["name"], json::Value("Preset 2"));
  const std::string id(second["activePreset"].as_str().value_or(""));

  // A padded id of an existing preset updates that preset: the count stays at 2 and the id comes
  // back unpadded. Rename below does not match a padded id.
  const json::Value updated =
      parse_value(call("save_studio_preset", R"({"id":" )" + id + R"( ","name":"Demo"})").body);
  EXPECT_EQ(last_payload()["id"], json::Value(" " + id + " "));
  EXPECT_EQ(last_payload()["name"], json::Value("Demo"));
  EXPECT_EQ(updated["preset"]["id"], json::Value(id));
  EXPECT_EQ(updated["presets"].size(), 2u);
}

// Save, rename and delete reach the catalog during a recording and a stream, unlike apply. None of
// them restarts the preview or stops the recording.
TEST_F(PresetCommands, SaveRenameAndDeleteRunDuringARecordingOrStream) {
  set_recording(true);
  set_streaming(true);
  const json::Value saved = parse_value(call("save_studio_preset").body);
  const std::string id(saved["activePreset"].as_str().value_or(""));
  ASSERT_FALSE(id.empty());

  // The id goes as given: the catalog compares it untrimmed.
  EXPECT_EQ(call("rename_studio_preset", R"({"id":" )" + id + R"(","name":" New name "})"),
            error_answer("that preset is not in the list"));
  EXPECT_EQ(last_payload(), parse_value(R"({"id":" )" + id + R"(","name":" New name "})"));
  const Answer renamed = call("rename_studio_preset", R"({"id":")" + id + R"(","name":" New name "})");
  ASSERT_TRUE(renamed.ok) << renamed.body;
  EXPECT_EQ(parse_value(renamed.body)["preset"]["name"], json::Value("New name"));
  // An empty name is refused by the catalog with its own sentence.
  EXPECT_EQ(call("rename_studio_preset", R"({"id":")" + id + R"(","name":""})"),
            error_answer("a preset needs a name"));

  // Four more saves make five presets, and a sixth save is refused with the catalog's limit
  // sentence.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(call("save_studio_preset").ok);
  EXPECT_EQ(call("save_studio_preset"), error_answer("Five presets is the limit."));

  const Answer deleted = call("delete_studio_preset", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(deleted.ok) << deleted.body;
  EXPECT_EQ(last_payload(), parse_value(R"({"id":")" + id + R"("})"));
  EXPECT_EQ(seen_.dispatches.back().folder, library());
  // A delete reply holds just two members, activePreset and presets. activePreset matches the
  // session's active preset after the delete, and four presets remain out of five.
  const json::Value left = parse_value(deleted.body);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(left["activePreset"], json::Value(active_preset()));
  EXPECT_EQ(left["presets"].size(), 4u);
  // Deleting the same id again finds nothing and gets the same not-in-the-list sentence as the
  // padded rename.
  EXPECT_EQ(call("delete_studio_preset", R"({"id":")" + id + R"("})"),
            error_answer("that preset is not in the list"));
  EXPECT_TRUE(seen_.restarts.empty());
  EXPECT_TRUE(session_->recording.busy());
}

// The poisoned state lock is met before any dispatch, so the catalog never sees the save.
TEST_F(PresetCommands, SaveRefusesAPoisonedStateBeforeTheCatalog) {
  poison(session_->state);
  EXPECT_EQ(call("save_studio_preset"), error_answer("poisoned lock: another task failed inside"));
  EXPECT_TRUE(seen_.dispatches.empty());
}

// ---- Save, then apply ----

TEST_F(PresetCommands, SavedPresetAppliesBackThroughTheCatalog) {
  // Everything a save reads is changed or cleared after the save, and applying the preset must
  // restore all of it.
  change_state(busy_studio);
  session::CameraBubble bubble = session::default_camera_bubble(2);
  bubble.x = 0.125;
  bubble.y = 0.75;
  bubble.size = 0.3;
  bubble.shape = "circle";
  bubble.border = true;
  ASSERT_TRUE(session_->services.studio.save_camera_bubble(home(), bubble));
  looks_[{2, "cutout"}] = CUTOUT_LOOK;
  ASSERT_TRUE(sources::set_display_name(home(), 2, "Left screen"));
  // A snapshot of the state at save time. The applied state must equal it member for member.
  const session::SessionState saved_state = state();

  const json::Value saved = parse_value(call("save_studio_preset", R"({"name":"Talk"})").body);
  const std::string id(saved["activePreset"].as_str().value_or(""));
  ASSERT_FALSE(id.empty());

  // Everything changes after the save.
  change_state([](session::SessionState& s) { s = session::SessionState{}; });
  // Removes the stored bubble, looks, nicknames and remembered layout, and forgets the looks the
  // save recorded, so only the writes made by the apply are counted.
  ASSERT_TRUE(fs::remove(bubbles_file()));
  looks_.clear();
  ASSERT_TRUE(sources::write_display_names(home(), {}));
  ASSERT_TRUE(app::remember_layout(home(), "grid"));
  seen_.looks_stored.clear();

  const json::Value reply = apply(id);
  EXPECT_EQ(reply["activePreset"], json::Value(id));
  EXPECT_EQ(reply["preset"]["name"], json::Value("Talk"));
  EXPECT_EQ(active_preset(), id);

  session::SessionState applied = state();
  EXPECT_EQ(applied, saved_state);
  EXPECT_EQ(stored_bubble(2), bubble);
  EXPECT_EQ(looks_.at({2, "cutout"}), CUTOUT_LOOK);
  // All four shapes are stored again, not only cutout, because the saved preset carries a look for
  // each shape.
  EXPECT_EQ(seen_.looks_stored.size(), 4u);
  EXPECT_EQ(sources::display_alias(home(), 2), "Left screen");
  EXPECT_EQ(settings().camera_index, 1u);  // the camera changed from none to 1
  // The overlay is retargeted once, to the preset's display 2, and the preview restarts once with
  // the preset's layout.
  EXPECT_EQ(seen_.retargets, std::vector<std::uint32_t>{2});
  EXPECT_EQ(seen_.restarts, std::vector<std::string>{"side_by_side"});
  auto picture = saved_picture(library());
  ASSERT_TRUE(picture);
  // The catalog took the preset's bubble display into its settings when it loaded it.
  EXPECT_EQ(*picture, session::StudioPicture::from_session(saved_state, 2));

  // The preset's layout outlives the saved default that was stored before it.
  EXPECT_EQ(layout_seen(), settings().layout_revision);
  // sync_saved_studio for display 2 answers with the preset's layout and the bubble values set
  // above, and does not restart the preview a second time.
  EXPECT_EQ(call("sync_saved_studio", R"({"displayId":2})"),
            ok_answer(R"({"layout":"side_by_side","display":2,"x":0.125,"y":0.75,"size":0.3})"));
  EXPECT_EQ(seen_.restarts.size(), 1u);
}

// ---- Applying a hand-made preset ----

TEST_F(PresetCommands, ApplyChoosesTheSourceAndTheBubbleDisplay) {
  // Worked examples from the table: display source 2 with displays [3,4] is not listed, so display
  // 3 is taken and the bubble follows it. [0,"6",6.0] with source 0 leaves nothing eligible, so
  // there is no display and the bubble goes to 1.
  struct Case {
    const char* preset;
    std::optional<std::uint32_t> display, window;
    std::uint32_t bubble_display;
  } cases[] = {
      // A window source keeps no display; the bubble goes to its own display when listed, else the first
      // listed.
      {R"({"sourceKind":"window","sourceId":7,"displays":[3,4],"bubble":{"displayId":4}})", std::nullopt, 7,
       4},
      {R"({"sourceKind":"window","sourceId":7,"displays":[3,4],"bubble":{"displayId":9}})", std::nullopt, 7,
       3},
      {R"({"sourceKind":"window","sourceId":7,"displays":[],"bubble":{"displayId":9}})", std::nullopt, 7, 9},
      {R"({"sourceKind":"window","sourceId":7,"bubble":{"displayId":0}})", std::nullopt, 7, 1},
      {R"({"sourceKind":"window","sourceId":7})", std::nullopt, 7, 1},
      // A display source takes an eligible display, and the bubble follows it.
      {R"({"sourceKind":"display","sourceId":2,"displays":[3,4],"bubble":{"displayId":2}})", 3, std::nullopt,
       3},
      {R"({"sourceKind":"display","sourceId":4,"displays":[0,3,4,3],"bubble":{"displayId":3}})", 4,
       std::nullopt, 4},
      {R"({"sourceKind":"display","sourceId":5,"displays":[]})", 5, std::nullopt, 5},
      {R"({"sourceKind":"display","sourceId":0,"displays":[0,"6",6.0]})", std::nullopt, std::nullopt, 1},
      // A window without an id, and any other source, take the first eligible display.
      {R"({"sourceKind":"window","sourceId":0,"displays":[0,6,8],"bubble":{"displayId":8}})", 6, std::nullopt,
       6},
      {R"({"sourceKind":"any","sourceId":3,"displays":[8]})", 8, std::nullopt, 8},
      {R"({"sourceKind":7,"displays":[]})", std::nullopt, std::nullopt, 1},
  };
  // Each case starts from display 1 and window 99, so any display or window left afterwards came
  // from the preset.
  for (const Case& c : cases) {
    catalog_loads(c.preset);
    change_state([](session::SessionState& s) {
      s.display_id = 1;
      s.window_id = 99;
    });
    seen_ = {};
    apply();
    EXPECT_EQ(state().display_id, c.display) << c.preset;
    EXPECT_EQ(state().window_id, c.window) << c.preset;
    ASSERT_TRUE(stored_bubble(c.bubble_display)) << c.preset;
    EXPECT_EQ(stored_bubble(c.bubble_display)->display_id, c.bubble_display);
    // The overlay is retargeted only when the applied state has a display, and then to that
    // display.
    EXPECT_EQ(seen_.retargets,
              c.display ? std::vector<std::uint32_t>{*c.display} : std::vector<std::uint32_t>{})
        << c.preset;
    // The bubble file is removed so that the next case's stored_bubble sees only its own bubble.
    ASSERT_TRUE(fs::remove(bubbles_file()));
  }
}

TEST_F(PresetCommands, ApplyFillsTheStudioStateWithFallbacks) {
  // Every preset field starts away from its default and show_cursor is off, so the values checked
  // below come from the apply and not from the starting state.
  change_state([](session::SessionState& s) {
    busy_studio(s);
    s.show_cursor = false;  // not carried by a preset
  });

  // A preset with no studio fields: each field takes its fallback, the camera index is kept, and
  // both display and window are cleared.
  catalog_loads(R"({"id":"preset-9","name":"bare"})");
  apply();
  session::SessionState s = state();
  EXPECT_EQ(s.scene.text, "screen");
  EXPECT_EQ(s.layout.text, "pip");
  EXPECT_EQ(s.codec.text, "h264");
  EXPECT_EQ(s.output_long_edge, 1920u);
  EXPECT_EQ(s.fps, 30u);
  EXPECT_FALSE(s.high_quality);
  EXPECT_EQ(s.camera_index, 1u);  // kept
  EXPECT_EQ(s.camera_b_index, std::nullopt);
  EXPECT_TRUE(s.microphone_ids.empty());
  EXPECT_FALSE(s.microphone);
  EXPECT_TRUE(s.system_audio);
  EXPECT_TRUE(s.exclude_apps.empty());
  EXPECT_TRUE(s.regions.empty());
  EXPECT_FALSE(s.show_cursor);
  EXPECT_EQ(s.display_id, std::nullopt);
  EXPECT_EQ(s.window_id, std::nullopt);
  EXPECT_FALSE(fs::exists(settings_file("settings.json")));  // the camera did not change

  // Scene, layout and codec texts are taken as stored even when they are not known names.
  // Non-string microphone ids and apps are dropped, and apps are trimmed, emptied ones dropped,
  // and "slack" dropped after "Slack" as a repeat that differs only in case.
  catalog_loads(R"({"scene":"Camera","layout":"not-a-layout","codec":"HEVC","microphoneIds":["a",3,"b"],
                    "excludeApps":[" Slack ","slack","",7,"Zoom"],"cameraIndex":0,"cameraBIndex":2,
                    "highQuality":true,"systemAudio":false,
                    "regions":[{"x":1,"y":2,"width":3,"height":4},{"x":1,"y":2,"width":3},
                               {"x":-1,"y":2,"width":3,"height":4},{"x":1.5,"y":2,"width":3,"height":4},
                               [1,2,3,4],{"x":4294967301,"y":0,"width":10000,"height":10000}]})");
  apply();
  s = state();
  EXPECT_EQ(s.scene.text, "Camera");  // as the catalog stored it
  EXPECT_EQ(s.layout.text, "not-a-layout");
  EXPECT_EQ(s.codec.text, "HEVC");
  EXPECT_EQ(s.microphone_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.microphone);  // turned on by the microphones
  EXPECT_FALSE(s.system_audio);
  EXPECT_EQ(s.exclude_apps, (std::vector<std::string>{"Slack", "Zoom"}));
  EXPECT_EQ(s.camera_index, 0u);
  EXPECT_EQ(s.camera_b_index, 2u);
  EXPECT_TRUE(s.high_quality);
  // Of the six regions, those missing height, with a negative x, with a fraction, or given as an
  // array are dropped. x 4294967301 keeps its low 32 bits: 4294967301 − 4294967296 = 5.
  EXPECT_EQ(s.regions, (std::vector<kestro::protocol::NormRect>{{1, 2, 3, 4}, {5, 0, 10000, 10000}}));
  EXPECT_EQ(settings().camera_index, 0u);  // the camera changed from 1 to 0

  // An explicit microphone false wins over a nonempty id list. Camera 0 equals the state's camera
  // from the step before, so nothing is remembered and the 5 written meanwhile stays.
  catalog_loads(R"({"microphone":false,"microphoneIds":["a"],"cameraIndex":0})");
  ASSERT_TRUE(app::remember_camera(home(), 5));  // changed behind the studio's back
  apply();
  EXPECT_FALSE(state().microphone);
  EXPECT_EQ(settings().camera_index, 5u);  // the camera did not change, so nothing was remembered
}

TEST_F(PresetCommands, ApplyClampsTheLongEdgeOfAHandEditedCatalog) {
  // Long edge is clamped to 320..7680, so 0 becomes 320 rather than the default. fps 59 and 120,
  // or a missing fps, fall back to 30, while 60 is kept.
  write_catalog(R"({"presets":[{"id":"preset-1","name":"huge","longEdge":100000,"fps":60},
                               {"id":"preset-2","name":"none","longEdge":0,"fps":59},
                               {"id":"preset-3","name":"low","longEdge":319,"fps":120},
                               {"id":"preset-4","name":"high","longEdge":7681},
                               {"id":"preset-5","name":"fine","longEdge":2560,"fps":60}]})");
  struct Case {
    const char* id;
    std::uint32_t long_edge, fps;
  } cases[] = {
      {"preset-1", 7680, 60}, {"preset-2", 320, 30},  {"preset-3", 320, 30},
      {"preset-4", 7680, 30}, {"preset-5", 2560, 60},
  };
  for (const Case& c : cases) {
    const json::Value reply = apply(c.id);
    EXPECT_EQ(reply["activePreset"], json::Value(c.id));
    EXPECT_EQ(state().output_long_edge, c.long_edge) << c.id;
    EXPECT_EQ(state().fps, c.fps) << c.id;
    // The saved studio picture gets the clamped long edge as well.
    EXPECT_EQ(saved_picture(library())->output_long_edge, c.long_edge) << c.id;
  }
}

// Only integer JSON numbers count. 60.0 and "60" give fps 30, while 2560.5, -5 and null give long
// edge 1920.
TEST_F(PresetCommands, ApplyReadsLongEdgeAndFpsOnlyAsWholeNumbers) {
  struct Case {
    const char* fields;
    std::uint32_t long_edge, fps;
  } cases[] = {
      {R"("longEdge":2560,"fps":60.0)", 2560, 30},
      {R"("longEdge":2560.5,"fps":"60")", 1920, 30},
      {R"("longEdge":-5)", 1920, 30},
      {R"("longEdge":4294969856)", 2560, 30},  // low 32 bits
      {R"("longEdge":null,"fps":null)", 1920, 30},
  };
  for (const Case& c : cases) {
    catalog_loads(std::string("{") + c.fields + "}");
    apply();
    EXPECT_EQ(state().output_long_edge, c.long_edge) << c.fields;
    EXPECT_EQ(state().fps, c.fps) << c.fields;
  }
}

// Each bubble member falls back on its own when it is missing or of the wrong type. cutoutQuality
// is trimmed and lower-cased, and an unknown quality such as "sharpest" becomes "balanced".
TEST_F(PresetCommands, ApplyStoresTheBubbleWithMemberFallbacks) {
  struct Case {
    const char* bubble;
    session::CameraBubble stored;
  } cases[] = {
      {"{}", {"circle", 1.0, 1.0, 0.22, 1, false, false, false, "balanced"}},
      {R"("not an object")", {"circle", 1.0, 1.0, 0.22, 1, false, false, false, "balanced"}},
      {R"({"shape":"portrait","x":0,"y":1,"size":0.5,"mirror":true,"border":true,"hidden":true,
          "cutoutQuality":" Accurate "})",
       {"portrait", 0.0, 1.0, 0.5, 1, true, true, true, "accurate"}},
      {R"({"shape":3,"x":"0.5","y":null,"size":true,"mirror":1,"border":"true","cutoutQuality":"sharpest"})",
       {"circle", 1.0, 1.0, 0.22, 1, false, false, false, "balanced"}},
  };
  for (const Case& c : cases) {
    catalog_loads(std::string(R"({"bubble":)") + c.bubble + "}");
    apply();
    EXPECT_EQ(stored_bubble(1), c.stored) << c.bubble;
  }
}

// Only entries with a string shape and a complete look are stored. The look with only size is
// skipped, "Rounded" is stored as "rounded-square", and all looks go to the first listed display,
// 5.
TEST_F(PresetCommands, ApplyStoresTheShapeLooksThatRead) {
  json::Value preset = json::Value::object({{"displays", json::Value::array({5})}});
  json::Array shapes;
  shapes.push_back(json::Value::object({{"shape", "Rounded"}, {"look", json::to_value(CUTOUT_LOOK)}}));
  shapes.push_back(json::Value::object({{"shape", "square"}}));                    // no look
  shapes.push_back(json::Value::object({{"look", json::to_value(CUTOUT_LOOK)}}));  // no shape
  shapes.push_back(
      json::Value::object({{"shape", "circle"}, {"look", json::Value::object({{"size", 0.3}})}}));
  shapes.push_back(json::Value::object({{"shape", 4}, {"look", json::to_value(CUTOUT_LOOK)}}));
  shapes.push_back(json::Value::object({{"shape", "cutout"}, {"look", json::to_value(CUTOUT_LOOK)}}));
  preset["shapes"] = shapes;
  loaded_preset_ = preset;
  apply();
  EXPECT_EQ(seen_.looks_stored,
            (std::vector<std::pair<std::uint32_t, std::string>>{{5, "rounded-square"}, {5, "cutout"}}));
}

// ---- Guards and partial failures ----

TEST_F(PresetCommands, ApplyIsRefusedWhileTheSourceIsHeldOrAStreamRuns) {
  // Two saves make the first preset inactive, so a refused apply can be seen leaving the active
  // preset unchanged.
  const json::Value first = parse_value(call("save_studio_preset").body);
  ASSERT_TRUE(call("save_studio_preset").ok);
  const std::string id(first["activePreset"].as_str().value_or(""));
  const std::string active = active_preset();
  ASSERT_NE(active, id);
  const std::size_t dispatched = seen_.dispatches.size();
  const session::SessionState before = state();

  // Each guard has its own sentence. The recording guard refuses without starting or stopping the
  // recording.
  set_recording(true);
  EXPECT_EQ(call("apply_studio_preset", R"({"id":")" + id + R"("})"),
            error_answer("Stop the recording before loading a preset."));
  set_recording(false);
  set_streaming(true);
  EXPECT_EQ(call("apply_studio_preset", R"({"id":")" + id + R"("})"),
            error_answer("Stop the live stream before loading a preset."));

  EXPECT_EQ(seen_.dispatches.size(), dispatched);  // the catalog was not asked
  EXPECT_EQ(active_preset(), active);
  EXPECT_FALSE(session_->recording.busy());
  EXPECT_EQ(state().layout.text, before.layout.text);
  EXPECT_TRUE(seen_.restarts.empty());

  // A poisoned stream slot counts as no stream.
  set_streaming(false);
  poison(session_->streaming.live_stream);
  EXPECT_TRUE(call("apply_studio_preset", R"({"id":")" + id + R"("})").ok);
  EXPECT_EQ(active_preset(), id);
}

// An unknown id is refused by the catalog before any step runs: no state change, bubble file,
// saved picture or restart.
TEST_F(PresetCommands, ApplyOfAnUnknownPresetChangesNothing) {
  change_state(busy_studio);
  const session::SessionState before = state();
  EXPECT_EQ(call("apply_studio_preset", R"({"id":"preset-404"})"),
            error_answer("that preset is not in the list"));
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(fs::exists(bubbles_file()));
  EXPECT_FALSE(saved_picture(library()));
  EXPECT_TRUE(seen_.restarts.empty());
}

TEST_F(PresetCommands, ApplyStopsAtTheFirstFailedStepAndKeepsWhatWasDone) {
  change_state(busy_studio);
  const session::SessionState before = state();

  // A shape look that is no camera shape: the bubble is stored, the state stays, the catalog shows it active.
  const std::string look = json::to_string(CUTOUT_LOOK);
  write_catalog(R"({"presets":[{"id":"preset-9","name":"hexagons","layout":"grid",
                                "displayNames":{"display:1":"Main"},"bubble":{"x":0.5},
                                "shapes":[{"shape":"circle","look":)" +
                look + R"(},
                                          {"shape":"hexagon","look":)" +
                look + R"(},
                                          {"shape":"square","look":)" +
                look + R"(}]},
                               {"id":"preset-10","name":"one look","layout":"grid",
                                "shapes":[{"shape":"circle","look":)" +
                look + R"(}]},
                               {"id":"preset-11","name":"camera 4","layout":"grid","cameraIndex":4}]})");
  // The bubble and circle's look are stored before "hexagon" fails. The square look, the state,
  // the picture and the restart never run, yet the catalog already holds the preset as active.
  EXPECT_EQ(call("apply_studio_preset", R"({"id":"preset-9"})"),
            error_answer("unknown camera shape hexagon"));
  EXPECT_EQ(active_preset(), "preset-9");
  EXPECT_EQ(sources::display_alias(home(), 1), "Main");
  ASSERT_TRUE(stored_bubble(1));
  EXPECT_EQ(stored_bubble(1)->x, 0.5);
  EXPECT_EQ(seen_.looks_stored, (std::vector<std::pair<std::uint32_t, std::string>>{{1, "circle"}}));
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(saved_picture(library()));
  EXPECT_TRUE(seen_.restarts.empty());

  // The camera bubble cannot be stored (a file where the settings folder belongs): nothing after it runs.
  ASSERT_TRUE(fs::remove_all(home() / ".kestrova"));
  std::ofstream(home() / ".kestrova") << "not a folder";
  seen_ = {};
  // The settings folder cannot be created, and the OS error text is passed through as the answer.
  EXPECT_EQ(call("apply_studio_preset", R"({"id":"preset-10"})"), error_answer("File exists (os error 17)"));
  EXPECT_EQ(active_preset(), "preset-10");
  EXPECT_TRUE(seen_.looks_stored.empty());
  EXPECT_EQ(state(), before);
  ASSERT_TRUE(fs::remove(home() / ".kestrova"));

  // A poisoned state: the bubble and looks are stored, the state is refused with the lock sentence.
  seen_ = {};
  poison(session_->state);
  EXPECT_EQ(call("apply_studio_preset", R"({"id":"preset-10"})"),
            error_answer("poisoned lock: another task failed inside"));
  // preset-10's one look was stored before the state lock refused.
  EXPECT_EQ(seen_.looks_stored.size(), 1u);
  EXPECT_TRUE(seen_.restarts.empty());
  // With the poison cleared, the state reads exactly as before the refused apply.
  session_->state.clear_poison();
  EXPECT_EQ(state(), before);

  // The preview does not restart: the preset is applied all the same and the picture saved.
  preview_error_ = "poisoned lock: another task failed inside";
  EXPECT_EQ(call("apply_studio_preset", R"({"id":"preset-11"})"),
            error_answer("poisoned lock: another task failed inside"));
  EXPECT_EQ(state().layout.text, "grid");
  // preset-11's camera 4 differs from the state's camera, so it is remembered in settings.
  EXPECT_EQ(settings().camera_index, 4u);
  ASSERT_TRUE(saved_picture(library()));
  EXPECT_EQ(saved_picture(library())->layout, "grid");
  EXPECT_EQ(seen_.restarts, std::vector<std::string>{"grid"});
}

TEST_F(PresetCommands, ApplyIgnoresNicknamesThatCannotBeMerged) {
  // Nicknames of a form other than text are skipped; a nickname file that cannot be written is ignored.
  catalog_loads(R"({"layout":"grid","displayNames":{"display:1":"Main","display:2":7}})");
  // With display:2's nickname given as a number, display 1 ends up with no nickname either.
  apply();
  EXPECT_EQ(sources::display_alias(home(), 1), std::nullopt);

  ASSERT_TRUE(app::create_settings_dir(home()));
  // A folder where the nickname file belongs makes that write fail. The apply still switches the
  // layout and restarts the preview, the second restart in this test.
  fs::create_directory(settings_file("display-names.json"));
  catalog_loads(R"({"layout":"full","displayNames":{"display:1":"Main"}})");
  apply();
  EXPECT_EQ(state().layout.text, "full");
  EXPECT_EQ(seen_.restarts.size(), 2u);
}

}  // namespace
}  // namespace kestrova::studio
