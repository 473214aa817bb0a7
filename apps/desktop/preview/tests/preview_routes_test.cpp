// The preview commands as the front end calls them, through the dispatcher's path.

#include "preview_routes.hpp"

#include <gtest/gtest.h>

#include "preview_support.hpp"

namespace kestrova::preview {
namespace {

using namespace preview_testing;
using testing::error_answer;
using testing::ok_answer;

using PreviewCallsTest = PreviewTest;

// The calls run in order against one session, so later checks see what earlier calls changed: the
// presentation set here is read back from the session, and the environment change comes just
// before the last frame request.
TEST_F(PreviewCallsTest, CallsThroughTheDispatcher) {
  EXPECT_EQ(
      call_preview(*session_, "set_preview_long_edge",
                   R"({"cssWidth":640,"cssHeight":360,"scale":2,"sourceWidth":1920,"sourceHeight":1080})"),
      ok_answer("960"));
  // An empty object fails while the arguments are read, so the command never runs, and the error
  // names both the key and the command.
  EXPECT_EQ(call_preview(*session_, "preview_frame", "{}"),
            error_answer("invalid args `seen` for command `preview_frame`: command preview_frame missing "
                         "required key seen"));
  // With `seen` given and no frame captured, the reply is JSON null rather than a frame object.
  EXPECT_EQ(call_preview(*session_, "preview_frame", R"({"seen":0})"), ok_answer("null"));
  EXPECT_EQ(call_preview(*session_, "set_preview_presentation", R"({"fit":"fill","studio":true,"crop":"top"})"),
            ok_answer("null"));
  // The reply is only null, so the effect is checked on the session: "fill" sets the fill flag and
  // "top" becomes CROP_TOP.
  EXPECT_TRUE(session_->preview.presentation_now().fill);
  EXPECT_EQ(session_->preview.presentation_now().crop, session::CROP_TOP);
  EXPECT_EQ(call_preview(*session_, "set_preview_bubble", R"({"enabled":true})"), ok_answer("null"));
  EXPECT_EQ(call_preview(*session_, "take_over_preview"), ok_answer("null"));
  EXPECT_EQ(call_preview(*session_, "set_preview_match", R"({"matches":true,"sentence":"ok"})"), ok_answer("null"));
  EXPECT_EQ(call_preview(*session_, "saved_preview_source"), ok_answer(R"("display:any")"));
  EXPECT_EQ(call_preview(*session_, "sync_external_preview"), ok_answer("null"));
  // No frame has been captured in this session, so there is no still to save.
  EXPECT_EQ(call_preview(*session_, "save_preview_still"), error_answer("No picture yet"));
  EXPECT_EQ(call_preview(*session_, "reveal_still", R"({"path":"/nowhere.jpg"})"),
            error_answer("that still is not on disk"));
  env_.set("WAYLAND_DISPLAY", "wayland-9");
  // Once WAYLAND_DISPLAY is set, the same kind of request answers with a frame object that has no
  // picture: generation 0, an empty jpeg and needsShare true.
  EXPECT_EQ(
      call_preview(*session_, "preview_frame", R"({"seen":5})"),
      ok_answer(R"({"generation":0,"jpeg":"","unavailable":false,"note":"Share the screen to start the )"
                R"(preview.","waiting":false,"needsShare":true,"sharedSource":null,"cameraNote":null})"));
  EXPECT_EQ(call_preview(*session_, "cancel_preview"), ok_answer("null"));
}

}  // namespace
}  // namespace kestrova::preview
