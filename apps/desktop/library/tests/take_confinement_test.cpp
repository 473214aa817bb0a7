// The library check of every command that is handed a take's path: through the dispatcher, against a private
// per-user root whose library folder is the default one (the settings folder, where "settings.json" lies), on
// real files and links. A refused call leaves every file as it was: nothing is written beside the path and no
// tool runs on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dispatch_support.hpp"
#include "kestro/json/writer.hpp"
#include "kestro/sys/env.hpp"
#include "library/take_files.hpp"
#include "session_support.hpp"
#include "studio_files.hpp"

namespace kestrova::library {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::error_answer;

constexpr const char* NOT_IN_LIBRARY = "that take is not in the library";

std::string quoted(const std::string& text) {
  std::string out;
  kestro::json::append_string(out, text);
  return out;
}

// Every file under `folder` (links not followed) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const bool link = entry.is_symlink();
    files[entry.path().string()] =
        link ? "-> " + fs::read_symlink(entry.path()).string()
             : (entry.is_regular_file() ? testing::read_text(entry.path()).value_or("?") : "/");
  }
  return files;
}

class TakeConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::canonical(root_.root());
    lib = root_.settings();  // no folder in the settings: the settings folder is the library
    testing::write_text(lib / "settings.json", R"({"cameraOverlay": false})");
    testing::write_text(lib / "a.mp4", "take");
    testing::write_text(home / "outside" / "a.mp4", "outside");
    testing::write_text(home / ".kestrova2" / "a.mp4", "sibling");
    fs::create_symlink(home / "outside" / "a.mp4", lib / "link-out.mp4");
    fs::create_symlink(home / "outside", lib / "folder-out");
    fs::create_symlink(lib / "settings.json", lib / "settings.mp4");
    env_.set("KESTROVA_HOME", home.string()).set("HOME", home.string());
    env_.set("KESTROVA_S3_ENDPOINT", "http://127.0.0.1:9").set("KESTROVA_S3_BUCKET", "b");
    env_.set("KESTROVA_S3_ACCESS_KEY_ID", "id").set("KESTROVA_S3_SECRET_ACCESS_KEY", "secret");
  }

  testing::RootFixture root_;
  kestro::sys::ScopedEnv env_;
  fs::path home;
  fs::path lib;
};

// Each command that takes a take's path, as the page calls it with `path` standing for the take.
std::vector<std::pair<std::string, std::string>> take_calls(const std::string& path) {
  const std::string p = quoted(path);
  const std::string clips = R"([{"id":"c","startMs":0,"endMs":500}])";
  const auto caption = [&](const char* action) {
    return std::string(R"({"action":")") + action + R"(","payload":{"burn":true,"size":30,"path":)" + p + "}}";
  };
  return {
      {"review_take", R"({"path":)" + p + "}"},
      {"editor_take", R"({"action":"get","path":)" + p + "}"},
      {"save_take_clips", R"({"clips":)" + clips + R"(,"path":)" + p + "}"},
      {"save_take_events", R"({"events":[{"timeMs":10,"x":1,"y":1}],"path":)" + p + "}"},
      {"take_click_events", R"({"path":)" + p + "}"},
      {"take_motion_spec", R"({"path":)" + p + "}"},
      {"apply_take_zoom", R"({"timeMs":10,"path":)" + p + "}"},
      {"remove_take_zoom", R"({"timeMs":10,"path":)" + p + "}"},
      {"take_duration_ms", R"({"path":)" + p + "}"},
      {"transcribe_take", R"({"path":)" + p + "}"},
      {"export_take", R"({"clips":)" + clips + R"(,"path":)" + p + "}"},
      {"export_editor", R"({"path":)" + p + "}"},
      {"studio_catalog", caption("captions_generate")},
      {"studio_catalog", caption("captions_edit")},
      {"studio_catalog", caption("captions_export")},
      {"studio_catalog", caption("captions_style")},
      {"copy_to_cloud", R"({"path":)" + p + "}"},
      {"publish_take", R"({"destination":"nowhere","clips":[],"path":)" + p + "}"},
      {"share_last", R"({"path":)" + p + "}"},
  };
}

TEST_F(TakeConfinement, EveryTakeCommandRefusesAPathOutsideTheLibraryFirstAndTouchesNothing) {
  const std::vector<std::string> outside = {
      "/etc/passwd",
      (home / "outside" / "a.mp4").string(),
      (lib / ".." / "outside" / "a.mp4").string(),
      (lib / "link-out.mp4").string(),                   // a link inside the library that points out
      (lib / "folder-out" / "a.mp4").string(),           // through a linked folder
      (lib / "folder-out" / "none.mp4").string(),        // not on disk, but would be outside
      (home / ".kestrova2" / "a.mp4").string(),           // shares the library folder's name as a prefix
      (lib / "settings.json").string(),                  // inside, but the program's own secrets
      (lib / "settings.mp4").string(),                   // a link to them
      (home / "outside" / "none.mp4").string(),
  };
  const auto before = snapshot(home);
  for (const std::string& path : outside) {
    for (const auto& [name, args] : take_calls(path)) {
      EXPECT_EQ(call(name, args), error_answer(NOT_IN_LIBRARY)) << name << " " << args;
    }
  }
  EXPECT_EQ(snapshot(home), before);
}

TEST_F(TakeConfinement, PathsInsideTheLibraryGoOnToTheCommandsOwnAnswers) {
  // A take that is not on disk but would lie in the library passes the check: the command answers for it as
  // for any missing take. The real take passes too (a command may then still refuse it for its own reasons).
  for (const fs::path& path : {lib / "gone.mp4", lib / "sub" / ".." / "a.mp4"}) {
    for (const auto& [name, args] : take_calls(path.string())) {
      EXPECT_NE(call(name, args), error_answer(NOT_IN_LIBRARY)) << name << " " << args;
    }
  }
}

TEST_F(TakeConfinement, CaptionActionsWithoutAPathNameNoFileAndUseTheCaptionsSidecars) {
  // No path, a path that is not text, and the empty path are one and the same: the document kept under "" and
  // the sidecars "captions.srt" and "captions.captions.json" in the catalog's folder (here the library). A blank
  // path names a file, and that file is not in the library.
  struct Case {
    std::string payload;
    std::string refusal;  // empty: answered by the catalog
  };
  const std::vector<Case> cases = {
      {R"({"path":""})", ""},
      {R"({})", ""},
      {R"({"path":3})", ""},
      {R"({"path":"  "})", NOT_IN_LIBRARY},
  };
  const std::string sidecar = quoted((lib / "captions.srt").string());
  const auto session = testing::fresh_session(lib);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    fs::remove(lib / "captions.srt");
    fs::remove(lib / "captions.captions.json");
    const auto action = [&](const char* name) {
      return call(*session, "studio_catalog", std::string(R"({"action":")") + name + R"(","payload":)" + c.payload + "}");
    };
    if (!c.refusal.empty()) {
      for (const char* name : {"captions_generate", "captions_edit", "captions_style", "captions_export"}) {
        EXPECT_EQ(action(name), error_answer(c.refusal)) << name;
      }
      EXPECT_FALSE(fs::exists(lib / "captions.srt"));
      continue;
    }
    const Answer generated = action("captions_generate");
    ASSERT_TRUE(generated.ok) << generated.body;
    EXPECT_NE(generated.body.find(R"("cues":[])"), std::string::npos) << generated.body;
    EXPECT_EQ(action("captions_edit"), error_answer("that caption is not on the track"));
    EXPECT_TRUE(action("captions_style").ok);
    EXPECT_EQ(action("captions_export"), testing::ok_answer(R"({"burned":false,"sidecar":)" + sidecar + "}"));
    EXPECT_EQ(testing::read_text(lib / "captions.srt"), std::optional<std::string>(""));
    const auto document = testing::read_text(lib / "captions.captions.json");
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->starts_with("{\n  \"status\": {")) << *document;
  }
  // A burn asked for without a take: the sidecars are written and the answer says why nothing was burned.
  EXPECT_EQ(call(*session, "studio_catalog", R"({"action":"captions_export","payload":{"path":"","burn":true}})"),
            testing::ok_answer(R"({"burned":false,"reason":"Burning captions into the picture needs the take on )"
                               R"(disk. The sidecar was written.","sidecar":)" +
                               sidecar + "}"));
  EXPECT_TRUE(fs::exists(lib / "captions.captions.json"));
}

TEST_F(TakeConfinement, TheCheckItselfPlacesPathsComponentByComponent) {
  struct Case {
    std::string path;
    std::string refusal;  // empty: passes
  };
  fs::create_directories(home / "lib");
  testing::write_text(lib / "settings.json", R"({"folder": ")" + (home / "lib").string() + R"("})");
  testing::write_text(home / "lib" / "a.mp4", "x");
  testing::write_text(home / "lib" / "a.mp4.timeline.json", "{}");
  testing::write_text(home / "lib" / "a.JSON.BAD", "{}");
  fs::create_symlink(home / "lib", home / "lib-link");
  const std::vector<Case> cases = {
      {(home / "lib" / "a.mp4").string(), ""},
      {(home / "lib-link" / "a.mp4").string(), ""},  // the library reached through a link
      {(home / "lib" / "new" / "b.mp4").string(), ""},
      {"", "a take needs a path"},
      {(home / "lib" / "a.mp4.timeline.json").string(), NOT_IN_LIBRARY},
      {(home / "lib" / "a.JSON.BAD").string(), NOT_IN_LIBRARY},
      {(home / "lib2" / "a.mp4").string(), NOT_IN_LIBRARY},
      {(home / "lib" / "new" / ".." / ".." / "outside" / "a.mp4").string(), NOT_IN_LIBRARY},
      {"relative.mp4", NOT_IN_LIBRARY},  // the test runs outside the library
      {"/", NOT_IN_LIBRARY},
  };
  for (const Case& c : cases) {
    const auto checked = take_path_in_library(home, c.path);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal) << c.path;
  }
  fs::rename(home / "lib", home / "moved");
  EXPECT_EQ(take_path_in_library(home, (home / "moved" / "a.mp4").string()).error(),
            "That recording folder is not on disk.");
}

}  // namespace
}  // namespace kestrova::library
