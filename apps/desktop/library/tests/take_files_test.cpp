// Reveal and copy of takes: the library check on real files and links, the real xclip on a private X server
// (read back with xclip), and a stand-in xdg-open that notes what it was given.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "library/library_commands.hpp"
#include "library/take_files.hpp"
#include "test_servers.hpp"

namespace kestrova::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes any missing parent folders first and truncates, so one call can lay out a nested take or
// replace a file's bytes.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as bytes; a file that cannot be opened reads as empty text, which then
// fails the comparison it is used in.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A per-user root whose settings name `<root>/lib` as the library folder (the session's folder is not used).
class TakeFilesTest : public ::testing::Test {
 protected:
  // The root is made canonical because the check answers canonical paths, and the expected answers
  // below are built from `root`.
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    tmp_.emplace(std::move(*dir));
    root = fs::canonical(tmp_->path());
    lib = root / "lib";
    fs::create_directories(lib);
    // The settings name `lib` as the library folder, so every case below is placed against `lib`
    // rather than the settings folder.
    put(kestro::sys::settings_folder(root) / "settings.json", "{\"folder\": \"" + lib.string() + "\"}");
  }
  std::optional<kestro::sys::TempDir> tmp_;
  fs::path root;
  fs::path lib;
};

TEST_F(TakeFilesTest, OnlyRegularFilesInsideTheLibraryFolderPass) {
  put(lib / "a.mp4", "x");
  put(lib / "sub" / "b.mp4", "x");
  put(root / "lib2" / "a.mp4", "x");  // shares the library's prefix
  put(root / "outside.mp4", "x");
  fs::create_symlink(root / "outside.mp4", lib / "link-out.mp4");
  fs::create_symlink(lib / "a.mp4", root / "link-in.mp4");
  fs::create_directories(lib / "folder");

  struct Case {
    std::string path;
    std::string answer;  // the canonical path, or the error
  };
  // A link from outside that lands inside passes and answers its target's canonical path, while a
  // link inside that leads out is refused. A folder and a missing file both lie inside, yet fail
  // as not on disk.
  const std::vector<Case> cases = {
      {(lib / "a.mp4").string(), (lib / "a.mp4").string()},
      {(lib / "sub" / "b.mp4").string(), (lib / "sub" / "b.mp4").string()},
      {(lib / "sub" / ".." / "a.mp4").string(), (lib / "a.mp4").string()},
      {(root / "link-in.mp4").string(), (lib / "a.mp4").string()},
      {(root / "lib2" / "a.mp4").string(), "that take is not in the library"},
      {(lib / "link-out.mp4").string(), "that take is not in the library"},
      {(lib / "folder").string(), "that take is not on disk"},
      {(lib / "none.mp4").string(), "that take is not on disk"},
      {"", "a take needs a path"},
  };
  for (const Case& c : cases) {
    // The answer holds either the canonical path or the error text, so a single string compares
    // both outcomes.
    auto answer = take_file_in_library(root, c.path);
    EXPECT_EQ(answer ? answer->string() : answer.error(), c.answer) << c.path;
  }

  fs::remove_all(lib / "sub");
  // The settings still name `lib`, which is now gone, so even a real file at the new place gets
  // the recording-folder error, not the placement one.
  fs::rename(lib, root / "moved");
  put(root / "moved" / "a.mp4", "x");
  auto gone = take_file_in_library(root, (root / "moved" / "a.mp4").string());
  EXPECT_EQ(gone.error(), "That recording folder is not on disk.");
}

TEST(TakeArgv, ListsOfEachSystem) {
  // The path mixes an apostrophe, double quotes, a backslash and a non-ASCII letter to pin each
  // system's quoting. PowerShell doubles the single quote, AppleScript escapes the quotes and the
  // backslash, and the URI percent-encodes all of them and the UTF-8 bytes of é.
  const fs::path p = "/lib/it's \"q\" \\ é.mp4";
  // On Linux the file browser is opened on the take's folder; macOS and Windows are given the file
  // itself to select.
  EXPECT_EQ(reveal_take_argv("linux", p), (std::vector<std::string>{"xdg-open", "/lib"}));
  EXPECT_EQ(reveal_take_argv("macos", p), (std::vector<std::string>{"open", "-R", p.string()}));
  EXPECT_EQ(reveal_take_argv("windows", p), (std::vector<std::string>{"explorer", "/select," + p.string()}));
  // On Linux the path is not in the argument list: it goes to xclip's input as one text/uri-list
  // line ending in a line feed.
  EXPECT_EQ(copy_take_file_argv("linux", p),
            (std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", "text/uri-list"}));
  EXPECT_EQ(copy_take_file_argv("windows", p).back(),
            "Set-Clipboard -LiteralPath '/lib/it''s \"q\" \\ é.mp4'");
  EXPECT_EQ(copy_take_file_argv("macos", p).back(),
            "set the clipboard to (POSIX file \"/lib/it's \\\"q\\\" \\\\ é.mp4\" as alias)");
  EXPECT_EQ(copy_take_file_input(p), "file:///lib/it%27s%20%22q%22%20%5C%20%C3%A9.mp4\n");
  // Unreserved characters such as -, _, . and ~ stay as they are.
  EXPECT_EQ(file_uri("/a-b_c.d~/E9"), "file:///a-b_c.d~/E9");
}

TEST(TakeArgv, RunReportsWhatCannotStartOrFails) {
  // An empty list names no tool. For a tool that cannot start, false appends the system's reason
  // and true gives only the context. A tool that starts and exits non-zero, here `false`, gives
  // only the context too.
  EXPECT_EQ(run_take_argv({}, true, "could not copy the take").error(), "could not copy the take: missing command");
  EXPECT_EQ(run_take_argv({"/nonexistent/tool"}, false, "could not reveal the take").error(),
            "could not reveal the take: No such file or directory (os error 2)");
  EXPECT_EQ(run_take_argv({"/nonexistent/tool"}, true, "could not copy the take").error(), "could not copy the take");
  EXPECT_EQ(run_take_argv({"false"}, true, "could not copy the take").error(), "could not copy the take");
  EXPECT_TRUE(run_take_argv({"true"}, true, "could not copy the take"));
}

TEST_F(TakeFilesTest, RevealStartsTheFileBrowserOnTheTakesFolder) {
  const fs::path bin = root / "bin";
  put(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (root / "opened").string() + ".tmp\"\nmv \"" +
                            (root / "opened").string() + ".tmp\" \"" + (root / "opened").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  put(lib / "sub" / "My Take.mp4", "x");
  kestro::sys::ScopedEnv env;
  env.set("PATH", bin.string() + ":/usr/bin:/bin").set("KESTROVA_HOME", root.string());

  // The blanks and the line feed around the path are trimmed before the check.
  ASSERT_TRUE(reveal_take("  " + (lib / "sub" / "My Take.mp4").string() + "\n"));
  for (int i = 0; i < 500 && !fs::exists(root / "opened"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slurp(root / "opened"), (lib / "sub").string() + "\n");

  // The settings file lies outside the configured library, so it is refused before any tool runs.
  EXPECT_EQ(reveal_take((kestro::sys::settings_folder(root) / "settings.json").string()).error(),
            "that take is not in the library");
  // With this PATH no xdg-open can be found, and the start failure carries the system's reason.
  env.set("PATH", (root / "empty").string());
  EXPECT_EQ(reveal_take((lib / "sub" / "My Take.mp4").string()).error(),
            "could not reveal the take: No such file or directory (os error 2)");
}

TEST_F(TakeFilesTest, CopyPutsTheFileUriOnTheClipboard) {
  // A private X server gives xclip a clipboard without touching the user's display.
  auto x = kestro::testing::XvfbServer::start();
  ASSERT_TRUE(x) << x.error();
  put(lib / "My Take.mp4", "x");
  kestro::sys::ScopedEnv env;
  env.set("DISPLAY", x->display()).set("KESTROVA_HOME", root.string());

  ASSERT_TRUE(copy_take_file(" " + (lib / "My Take.mp4").string() + " "));
  kestro::sys::ProcessSpec read;
  read.program = "xclip";
  read.args = {"-selection", "clipboard", "-o", "-t", "text/uri-list"};
  // The clipboard is read back as text/uri-list, the target the copy offered; the blank in the
  // name comes back as %20.
  auto pasted = kestro::sys::run(read, 10s);
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(pasted->status.success()) << pasted->err;
  EXPECT_EQ(pasted->out, "file://" + (lib / "My%20Take.mp4").string() + "\n");
  // The xclip that serves the clipboard ends with the X server at the end of this test.

  EXPECT_EQ(copy_take_file((root / "nowhere.mp4").string()).error(), "that take is not on disk");
  // Without DISPLAY xclip cannot reach a clipboard, and the failure gives only the context text.
  env.unset("DISPLAY");
  EXPECT_EQ(copy_take_file((lib / "My Take.mp4").string()).error(), "could not copy the take");
  // Here xclip cannot start at all; unlike reveal, copy still reports no system reason.
  env.set("DISPLAY", x->display()).set("PATH", (root / "empty").string());
  EXPECT_EQ(copy_take_file((lib / "My Take.mp4").string()).error(), "could not copy the take");
}

}  // namespace
}  // namespace kestrova::library
