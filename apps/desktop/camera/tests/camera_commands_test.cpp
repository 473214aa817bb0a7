/*
 * Tests the camera commands end to end: each test sends a command name and JSON arguments through
 * the dispatcher's `call` and checks the answer, the settings files under the temporary home, the
 * session state, and the live overlay. The fixture points KESTROVA_HOME at a fresh home and opens
 * a session on a fresh library. It swaps the studio's preview restart for a counter that can be
 * made to fail. Cases inside a test run in order and share one home, so each case sees what the
 * cases before it stored.
 */
#include "camera/camera_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/storage.hpp"
#include "camera/shape_looks.hpp"
#include "dispatch_support.hpp"
#include "ipc/dispatcher.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "session/camera_bubble.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "session/studio_services.hpp"
#include "session_support.hpp"

namespace kestrova::camera {
namespace {

namespace fs = std::filesystem;
namespace json = kestro::json;
namespace overlay = kestro::capture::overlay;
using testing::call;
using testing::error_answer;
using testing::ok_answer;

// Each test gets its own temporary home and library, so settings files written by one test never
// reach another.
class CameraCommands : public testing::SessionTest {
 protected:
  // The overlay is reached through free functions such as `overlay::current()`, so any bubble
  // still open is closed before and after each test to keep it from leaking between tests.
  void SetUp() override {
    env_.set("KESTROVA_HOME", home_.path().string());
    open_session(library_.path());
    // Counts preview restarts and answers with `preview_error_` when one is set, so tests can
    // check whether a command started a preview and how a failed start is reported.
    session_->services.studio.restart_preview = [this](AppSession&) -> std::expected<void, std::string> {
      ++restarts_;
      if (preview_error_) return std::unexpected(*preview_error_);
      return {};
    };
    (void)overlay::close_camera_overlay(0);
  }
  void TearDown() override {
    (void)overlay::close_camera_overlay(0);
    SessionTest::TearDown();
  }

  // Settings files live in the `.kestrova` folder under the temporary home.
  fs::path settings(const std::string& name) const { return home_.path() / ".kestrova" / name; }
  // Returns a copy taken under the state lock, so the checks afterwards hold no lock while further
  // commands run.
  session::SessionState state() { return *session_->state.lock_ignoring_poison(); }
  void set_scene(const std::string& scene) {
    session_->state.lock_ignoring_poison()->scene = kestro::protocol::scene_named(scene);
  }

  // Opens a live bubble whose take is `take-1.mp4` in the library, so a later close writes its
  // side file next to that take.
  void open_live(const std::string& shape, std::uint32_t display) {
    overlay::CameraOverlayRequest r;
    r.shape = shape;
    r.take_path = library_.path() / "take-1.mp4";
    r.bubbles_path = session::camera_bubble_path(home_.path());
    r.display_id = display;
    ASSERT_TRUE(overlay::open_camera_overlay(r));
  }

  kestro::sys::TempDir home_ = kestro::sys::TempDir::create().value();
  kestro::sys::TempDir library_ = kestro::sys::TempDir::create().value();
  kestro::sys::ScopedEnv env_;
  int restarts_ = 0;
  std::optional<std::string> preview_error_;
};

// The reply for display 1 when nothing is stored; commands that give no display or display 0
// answer with it too.
constexpr const char* DEFAULT_BUBBLE =
    R"({"shape":"widescreen","x":0.9230769230769231,"y":0.9230769230769231,"size":0.22,"display_id":1,)"
    R"("mirror":false,"border":false,"hidden":false})";

// The cases run in order against one home, so each file check holds only because of what the
// earlier cases stored or refused.
TEST_F(CameraCommands, BubbleAndShapeCommandsAnswerAndStore) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    Answer want;
    const char* file;            // a settings file that must (not) exist afterwards
    bool file_exists;
  };
  const std::string oval_error = "unknown camera shape oval";
  const Case cases[] = {
      {"default, no display", "camera_bubble", "{}", testing::ok_answer(DEFAULT_BUBBLE), "camera-bubbles.json", false},
      {"default, display 0", "camera_bubble", R"({"displayId":0})", ok_answer(DEFAULT_BUBBLE),
       "camera-bubbles.json", false},
      {"oval refused", "set_camera_bubble", R"({"bubble":{"shape":"oval"}})", testing::error_answer(oval_error),
       "camera-bubbles.json", false},
      {"null display refused", "set_camera_bubble", R"({"bubble":{"display_id":null}})", Answer{false, ""},
       "camera-bubbles.json", false},
      {"display 2 only", "set_camera_bubble", R"({"bubble":{"display_id":2}})",
       ok_answer(R"({"shape":"widescreen","x":0.9230769230769231,"y":0.9230769230769231,"size":0.22,)"
                 R"("display_id":2,"mirror":false,"border":false,"hidden":false})"),
       "camera-shape-settings.json", true},
      {"wide, null x, array form", "set_camera_bubble", R"({"bubble":["wide",null,0.5,0.9,1,null,null,null]})",
       ok_answer(R"({"shape":"widescreen","x":0.9230769230769231,"y":0.5,"size":0.6,"display_id":1,)"
                 R"("mirror":false,"border":false,"hidden":false})"),
       "camera-bubbles.json", true},
      {"size setting refused", "set_shape_look",
       R"({"change":{"shape":"circle","field":"size","value":0.5}})", error_answer("unknown shape setting size"),
       nullptr, false},
      {"rounded radius clamped", "set_shape_look",
       R"({"change":{"shape":"rounded","field":"radius","value":0.9}})",
       Answer{true, ""}, "camera-shape-settings.json", true},
      {"layout slot while off", "store_layout_bubble",
       R"({"displayId":1,"layout":"","x":0.5,"y":0.5})", ok_answer("null"), "bubble-layout-positions.json", false},
      {"remembering on", "set_remember_bubble_layouts",
       R"({"on":true,"displayId":1,"layout":"pip","x":0.25,"y":0.5})", ok_answer("null"),
       "bubble-layout-positions.json", true},
      {"blank layout while on", "store_layout_bubble", R"({"displayId":1,"layout":" ","x":0.5,"y":0.5})",
       error_answer("layout name is empty"), nullptr, false},
      {"remembering", "remember_bubble_layouts", "", ok_answer("true"), nullptr, false},
      {"slots", "layout_bubble_slots", R"({"displayId":1})", ok_answer(R"([{"layout":"pip","x":0.25,"y":0.5}])"),
       nullptr, false},
      {"no slots", "layout_bubble_slots", R"({"displayId":3})", ok_answer("[]"), nullptr, false},
  };
  // A case whose wanted body is empty checks only the ok flag, because its refusal text comes from
  // the argument decoder.
  for (const Case& c : cases) {
    const Answer got = call(c.command, c.args);
    if (c.want.body.empty()) {
      EXPECT_EQ(got.ok, c.want.ok) << c.name << ": " << got.body;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
    // Reads and refusals must leave the settings file absent, while accepted changes must create
    // it.
    if (c.file) {
      EXPECT_EQ(fs::exists(settings(c.file)), c.file_exists) << c.name;
    }
  }
  // A bubble given as a bare string is refused, and the decoder's message names the structure it
  // expected.
  EXPECT_NE(call("set_camera_bubble", R"({"bubble":"circle"})").body.find("struct CameraBubbleDto"),
            std::string::npos);
  // The radius of 0.9 sent in the cases was stored as 0.5, so the value is clamped before it is
  // saved.
  EXPECT_EQ(session::stored_shape_look(home_.path(), 1, "rounded-square", 0.22, false).radius, 0.5);
  // The reply keeps the shape as it was sent, "rounded", even though the stored look is read back
  // under "rounded-square".
  const auto rounded = json::parse(call("set_shape_look", R"({"change":{"shape":"rounded","field":"radius",)"
                                                          R"("value":0.9}})")
                                       .body)
                           .value();
  EXPECT_EQ(rounded["shape"], json::Value("rounded"));
  EXPECT_EQ(rounded["radius"], json::Value(0.5));
}

// The array form of the bubble argument: values in key order, missing trailing values not given, surplus
// values refused. Each case builds on the bubble the one before it stored.
TEST_F(CameraCommands, BubbleArgumentInItsShortArrayForms) {
  struct Case {
    const char* bubble;
    std::optional<std::string> want;  // the reply; none: refused naming the array's length
  };
  const std::string tail = R"("mirror":false,"border":false,"hidden":false})";
  // Trace: `["circle",0.5,1,0.3,2]` sets shape, x, y, size and display 2.
  // `[null,0.25,null,null,2,true]` then keeps circle, y 1 and size 0.3 from display 2's stored
  // bubble, and changes only x and mirror. A nine-element array is one longer than the eight keys
  // and is refused.
  const Case cases[] = {
      {"[]", R"({"shape":"widescreen","x":0.9230769230769231,"y":0.9230769230769231,"size":0.22,"display_id":1,)" +
                 tail},
      {R"(["circle"])",
       R"({"shape":"circle","x":0.9230769230769231,"y":0.9230769230769231,"size":0.22,"display_id":1,)" + tail},
      {R"(["circle",0.5,1,0.3,2])", R"({"shape":"circle","x":0.5,"y":1.0,"size":0.3,"display_id":2,)" + tail},
      {R"([null,0.25,null,null,2,true])",
       R"({"shape":"circle","x":0.25,"y":1.0,"size":0.3,"display_id":2,"mirror":true,"border":false,)"
       R"("hidden":false})"},
      {R"([null,null,null,null,2,null,null,true,1])", std::nullopt},
  };
  for (const Case& c : cases) {
    // Wraps each array as the value of "bubble" in the argument object.
    const Answer got = call("set_camera_bubble", std::string(R"({"bubble":)") + c.bubble + "}");
    if (c.want) {
      EXPECT_EQ(got, ok_answer(*c.want)) << c.bubble;
    } else {
      EXPECT_FALSE(got.ok) << c.bubble;
      EXPECT_NE(got.body.find("invalid length 9"), std::string::npos) << got.body;
    }
  }
  // Display 2 still holds the fourth case's bubble, so the refused fifth case wrote nothing.
  EXPECT_EQ(call("camera_bubble", R"({"displayId":2})"), ok_answer(*cases[3].want)) << "the refusal stored nothing";
}

TEST_F(CameraCommands, ShadowFollowsTheFlagElseTheValue) {
  struct Case {
    const char* change;
    bool shadow;
  };
  // An explicit true or false flag decides the shadow, whatever the value is. With no flag, or a
  // null one, the value decides: 0.7 turns the shadow on and 0.2 turns it off.
  const Case cases[] = {
      {R"({"shape":"square","field":"shadow","value":1,"flag":false})", false},
      {R"({"shape":"square","field":"shadow","value":0.7})", true},
      {R"({"shape":"square","field":"shadow","value":0.2,"flag":null})", false},
      {R"({"shape":"square","field":"shadow","value":0.2,"flag":true})", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(call("set_shape_look", std::string(R"({"change":)") + c.change + "}").ok) << c.change;
    EXPECT_EQ(session::stored_shape_look(home_.path(), 1, "square", 0.22, false).shadow, c.shadow)
        << c.change;
  }
  // A null display still answers a list of four shape looks. The square entry carries the last
  // stored shadow, and entry 0 shows a radius of 0.5.
  const auto four = json::parse(call("shape_settings", R"({"displayId":null})").body).value();
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[2]["shape"], json::Value("square"));
  EXPECT_EQ(four[2]["shadow"], json::Value(true));
  EXPECT_EQ(four[0]["radius"], json::Value(0.5));
}

TEST_F(CameraCommands, ALookChangeReachesTheLiveBubbleOfThatShape) {
  // The live bubble shows a cutout while the saved bubble is about to become a circle.
  open_live("cutout", 1);
  ASSERT_TRUE(call("set_camera_bubble", R"({"bubble":{"shape":"circle"}})").ok);  // saved bubble: a circle
  // The live bubble was told of the shape change; put it back on a cutout for the look test.
  open_live("cutout", 1);
  // The live bubble is a cutout again, so a cutout look change must reach it as well as the store.
  ASSERT_TRUE(call("set_shape_look", R"({"change":{"shape":"cutout","field":"feather","value":12}})").ok);
  EXPECT_EQ(overlay::current()->look(16, 9).look.feather, 12.0);
  EXPECT_EQ(session::stored_shape_look(home_.path(), 1, "cutout", 0.22, false).feather, 12.0);

  // A saved circle and no live bubble: the change is stored only.
  (void)overlay::close_camera_overlay(0);
  ASSERT_TRUE(call("set_shape_look", R"({"change":{"shape":"cutout","field":"feather","value":20}})").ok);
  EXPECT_EQ(session::stored_shape_look(home_.path(), 1, "cutout", 0.22, false).feather, 20.0);
}

TEST_F(CameraCommands, CameraChoiceAndSwitch) {
  // The screen scene is set first, so the camera switch below moves the scene to
  // screen_and_camera.
  set_scene("screen");
  EXPECT_EQ(call("selected_camera"), ok_answer("null"));
  // Pinning stores a camera only when none is chosen yet: pinning 0 afterwards still answers 2.
  EXPECT_EQ(call("pin_camera", R"({"index":2})"), ok_answer("2"));
  EXPECT_EQ(call("pin_camera", R"({"index":0})"), ok_answer("2"));  // a choice is kept
  EXPECT_EQ(app::load_settings(home_.path()).camera_index, 2u);

  // Choosing a camera from the screen scene answers the new scene, saves the index, and starts one
  // preview.
  EXPECT_EQ(call("set_camera", R"({"index":1})"), ok_answer(R"("screen_and_camera")"));
  EXPECT_EQ(state().camera_index, 1u);
  EXPECT_EQ(app::load_settings(home_.path()).camera_index, 1u);
  EXPECT_EQ(restarts_, 1);  // no preview ran: one is started
  // A negative index is refused.
  EXPECT_FALSE(call("set_camera", R"({"index":-1})").ok);

  set_scene("screen");
  // A null index clears the choice in both the state and the settings.
  EXPECT_EQ(call("set_camera", R"({"index":null})"), ok_answer(R"("screen_and_camera")"));
  EXPECT_EQ(state().camera_index, std::nullopt);
  EXPECT_EQ(app::load_settings(home_.path()).camera_index, std::nullopt);

  // The camera scene: the live bubble closes (its side file written) and the preview's sentence is answered,
  // while the choice and the saved picture keep the new values.
  set_scene("camera");
  // Hiding the live bubble first means the close below has a state to write into the take's side
  // file.
  open_live("circle", 1);
  overlay::LiveBubblePatch hide;
  hide.hidden = true;
  ASSERT_TRUE(overlay::apply_live_bubble(hide));
  preview_error_ = "no camera here";
  // The preview error becomes the answer, yet the bubble is closed and the new index and the
  // camera scene are kept.
  EXPECT_EQ(call("set_camera", R"({"index":3})"), error_answer("no camera here"));
  EXPECT_EQ(overlay::current(), nullptr);
  EXPECT_TRUE(fs::exists(library_.path() / "take-1.mp4.bubbles.json"));
  EXPECT_EQ(state().camera_index, 3u);
  EXPECT_EQ(state().scene.text, "camera");
  preview_error_.reset();

  // On and off.
  set_scene("screen_and_camera");
  open_live("circle", 1);
  const int before = restarts_;
  // Switching the camera off answers the scene without the camera and closes the live bubble.
  EXPECT_EQ(call("set_camera_enabled", R"({"enabled":false})"), ok_answer(R"("screen")"));
  EXPECT_EQ(overlay::current(), nullptr);
  EXPECT_EQ(restarts_, before);  // switching off starts no preview
  EXPECT_EQ(call("set_camera_enabled", R"({"enabled":true})"), ok_answer(R"("screen_and_camera")"));
  set_scene("camera");
  // In the camera scene, switching off leaves the scene as "camera".
  EXPECT_EQ(call("set_camera_enabled", R"({"enabled":false})"), ok_answer(R"("camera")"));

  // Not while a quick recording runs.
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
  const Answer refused = error_answer("Stop the recording before changing the camera.");
  EXPECT_EQ(call("set_camera", R"({"index":0})"), refused);
  EXPECT_EQ(call("set_camera_enabled", R"({"enabled":true})"), refused);
  EXPECT_EQ(state().camera_index, 3u);
}

TEST_F(CameraCommands, FrameWithoutAPreviewAndSync) {
  // With no preview running, a frame request answers null; a request without "seen" is refused.
  EXPECT_EQ(call("camera_bubble_frame", R"({"seen":0})"), ok_answer("null"));
  EXPECT_FALSE(call("camera_bubble_frame", "{}").ok);
  EXPECT_EQ(call("sync_camera_overlay"), ok_answer("null"));
  open_live("circle", 1);
  // Gives the live bubble a pending move that only the sync below persists.
  ASSERT_TRUE(overlay::current()->set_travel(0.2, 0.3));
  EXPECT_EQ(call("sync_camera_overlay"), ok_answer("null"));
  // Sync saved the pending move's x of 0.2 into display 1's stored bubble.
  EXPECT_EQ(session::load_camera_bubble(home_.path(), 1).x, 0.2);  // the pending move was saved
}

TEST_F(CameraCommands, APresetsLooksApplyThroughTheRealShapeBook) {
  // Stores through the session's real studio services rather than a stub.
  kestro::project::ShapeLook look = kestro::project::default_shape_look("cutout", 0.3, true);
  look.feather = 64;
  look.threshold = 0.1;
  // The look is stored with display 0 and the name "Cutout", yet it is read back for display 1
  // under "cutout".
  ASSERT_TRUE(session_->services.studio.store_shape_look(home_.path(), 0, "Cutout", look));
  const auto book = session_->services.studio.read_shape_book(home_.path(), 1);
  // The book holds four looks, and the cutout look is the fourth.
  ASSERT_EQ(book.size(), 4u);
  EXPECT_EQ(book[3].first, "cutout");
  EXPECT_EQ(book[3].second, look);
  EXPECT_EQ(session_->services.studio.store_shape_look(home_.path(), 1, "oval", look).error(),
            "unknown camera shape oval");
}

}  // namespace
}  // namespace kestrova::camera
