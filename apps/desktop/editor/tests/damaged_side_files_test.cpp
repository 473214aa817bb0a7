// Side files that do not read are kept as "{file}.bad" before a command replaces them: a take's undo history
// and timeline side file, and "update-prefs.json". Through the dispatcher, on a real take in a private
// library.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dispatch_support.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/sys/env.hpp"
#include "studio_files.hpp"
#include "take_media.hpp"

namespace kestrova::editor {
namespace {

namespace fs = std::filesystem;
using testing::call;

std::string quoted(const std::string& text) {
  std::string out;
  kestro::json::append_string(out, text);
  return out;
}

TEST(DamagedSideFiles, AreKeptBesideBeforeACommandReplacesThem) {
  testing::RootFixture root;
  kestro::sys::ScopedEnv env;
  env.set("KESTROVA_HOME", root.root().string());
  const fs::path lib = root.settings();  // the default library folder
  const fs::path take = lib / "take.mp4";
  fs::create_directories(lib);
  testing::make_take(take, testing::TakeSpec(1.0, false));
  const std::string p = quoted(take.string());

  struct Case {
    const char* what;
    fs::path file;
    std::string damaged;
    std::string command;
    std::string args;
    std::string again;  // a second call that replaces the file again
  };
  const Case cases[] = {
      {"undo history", kestro::project::edit_undo_path(take), "[{\"timeline\": 3}",
       "editor_take", R"({"action":"split","payload":{"atMs":500},"path":)" + p + "}",
       R"({"action":"split","payload":{"atMs":250},"path":)" + p + "}"},
      {"timeline side file", kestro::project::take_timeline_path(take), "{\"clips\": \"none\"}",
       "save_take_clips", R"({"clips":[{"id":"c","startMs":0,"endMs":500}],"path":)" + p + "}",
       R"({"clips":[{"id":"c","startMs":0,"endMs":400}],"path":)" + p + "}"},
      {"update preferences", lib / "update-prefs.json", "[\"autoCheck\"]",
       "set_update_prefs", R"({"autoCheck":true,"autoDownload":false})",
       R"({"autoCheck":false,"autoDownload":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_text(c.file, c.damaged);
    const ipc::Answer first = call(c.command, c.args, std::chrono::seconds(60));
    EXPECT_TRUE(first.ok) << first.body;
    fs::path bad = c.file;
    bad += ".bad";
    EXPECT_EQ(testing::read_text(bad), c.damaged);
    const auto replaced = testing::read_text(c.file);
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, c.damaged);
    EXPECT_TRUE(kestro::json::parse(*replaced)) << *replaced;

    // The file reads now: a second command replaces it without touching the kept copy.
    const ipc::Answer second = call(c.command, c.again, std::chrono::seconds(60));
    EXPECT_TRUE(second.ok) << second.body;
    EXPECT_NE(testing::read_text(c.file), replaced);
    EXPECT_EQ(testing::read_text(bad), c.damaged);
  }
}

}  // namespace
}  // namespace kestrova::editor
