// Routed rows of the table whose operations keep per-user files, called through `invoke` against a private
// settings home on the real filesystem; and what a named pipe in the place of one of them does.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch_support.hpp"
#include "http_test_server.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/file.hpp"
#include "ipc/dispatcher.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::ipc {
namespace {

using testing::call;
using testing::error_answer;
using testing::ok_answer;

class PerUserCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    home_.emplace(std::move(*dir));
    env_.set("KESTROVA_HOME", home_->path().string());
  }

  std::filesystem::path settings(const std::string& file) const { return home_->path() / ".kestrova" / file; }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::optional<kestro::sys::TempDir> home_;
  kestro::sys::ScopedEnv env_;
};

TEST_F(PerUserCommands, UiBuildErrorAnswersTheReportOrNull) {
  EXPECT_EQ(call("ui_build_error"), ok_answer("null"));
  std::filesystem::create_directories(settings(""));
  std::ofstream(settings("ui-build-error.json"))
      << R"({"message":"Unexpected token","line":12,"file":"main.js"})";
  EXPECT_EQ(call("ui_build_error", R"({"ignored":true})"),
            ok_answer(R"({"file":"main.js","line":12,"message":"Unexpected token"})"));
}

TEST_F(PerUserCommands, AppWindowRenderedWritesTheStatusOrNothing) {
  EXPECT_EQ(
      call("app_window_rendered", R"({"rendered":true})"),
      error_answer("invalid args `reason` for command `app_window_rendered`: command app_window_rendered "
                   "missing required key reason"));
  EXPECT_FALSE(std::filesystem::exists(settings("app-window.json")));

  EXPECT_EQ(call("app_window_rendered", R"({"reason":"","rendered":false})"), ok_answer("null"));
  EXPECT_EQ(read(settings("app-window.json")), R"({"reason":"","rendered":false})");
  EXPECT_EQ(call("app_window_rendered", R"({"rendered":true,"reason":"module failed\nat line 3"})"),
            ok_answer("null"));
  EXPECT_EQ(read(settings("app-window.json")), R"({"reason":"module failed","rendered":true})");
}

TEST_F(PerUserCommands, SourceNicknamesAndPins) {
  EXPECT_EQ(call("set_window_name", R"({"id":42,"name":"  Editor\t"})"), ok_answer("null"));
  EXPECT_NE(read(settings("window-names.json")).find("\"Editor\""), std::string::npos);
  EXPECT_EQ(call("set_window_name", R"({"id":0,"name":"x"})"), error_answer("Window id is missing."));
  EXPECT_EQ(
      call("set_window_name", R"({"id":-1,"name":"x"})"),
      error_answer("invalid args `id` for command `set_window_name`: invalid value: integer `-1`, expected "
                   "u32"));
  EXPECT_EQ(call("set_display_name", R"({"id":1,"name":"Left screen"})"), ok_answer("null"));
  EXPECT_NE(read(settings("display-names.json")).find("\"display:1\""), std::string::npos);

  EXPECT_EQ(call("set_source_pin", R"({"kind":"window","id":42,"on":true})"), ok_answer("true"));
  EXPECT_NE(read(settings("source-pins.json")).find("window:42"), std::string::npos);
  EXPECT_EQ(call("set_source_pin", R"({"kind":"window","id":42,"on":false})"), ok_answer("false"));
  EXPECT_EQ(
      call("set_source_pin", R"({"kind":"window","id":42,"on":"yes"})"),
      error_answer("invalid args `on` for command `set_source_pin`: invalid type: string \"yes\", expected a "
                   "boolean"));
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far beyond what any of these calls takes; a call still unanswered then is held by the pipe.
constexpr auto DEADLINE = 30s;

// A named pipe made for one case. Dropping it opens its writing end for a moment, which lets go of a reader
// still waiting in open (as before the fix), so that the next case finds the command thread free.
class Fifo {
 public:
  explicit Fifo(fs::path path) : path_(std::move(path)) { made_ = ::mkfifo(path_.c_str(), 0600) == 0; }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo() {
    const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  bool made() const { return made_; }

 private:
  fs::path path_;
  bool made_ = false;
};

// A named pipe where the program expects one of its files, or a take: every command that reads it answers (a
// plain open would wait for a writer for ever and hold the command thread, and every later call, behind it),
// and the program goes on answering. A loopback stand-in of the web service answers the share's exchange.
class NonRegularFiles : public PerUserCommands {
 protected:
  void SetUp() override {
    PerUserCommands::SetUp();
    library_ = home_->path() / "library";
    fs::create_directories(library_);
    fs::create_directories(settings_folder());
    session_ = testing::fresh_session(library_);
    auto server = kestro::testing::HttpTestServer::start({});
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
    server_->set_routes(R"({"/api/auth/desktop-exchange": {"body": "{\"token\": \"S1\"}"}})");
  }

  fs::path settings_folder() const { return home_->path() / ".kestrova"; }

  void save_settings() const {
    ASSERT_TRUE(kestro::sys::write_file_atomic(
        settings_folder() / "settings.json",
        kestro::json::to_string(kestro::json::Value::object({{"folder", library_.string()}}))));
  }

  void record(const std::string& name, const fs::path& take) const {
    ASSERT_TRUE(kestro::sys::write_file_atomic(
        library_ / (name + ".json"),
        fmt::format(R"({{"path": "{}", "scene": "screen", "created_unix_ms": 5}})", take.string())));
  }

  std::string share_args(const std::string& path_member) const {
    return fmt::format(R"({{"baseUrl":"{}","token":"D1","email":"a@b.example"{}}})", server_->url(""),
                       path_member);
  }

  // The call's answer, which must come before the deadline.
  std::optional<Answer> answer_of(const std::string& name, const std::string& args) {
    testing::Captured captured;
    invoke(*session_, name, args, captured.reply());
    auto got = captured.wait(std::chrono::duration_cast<std::chrono::milliseconds>(DEADLINE));
    if (!got) return std::nullopt;
    return got->answer;
  }

  fs::path library_;
  std::shared_ptr<AppSession> session_;
  std::optional<kestro::testing::HttpTestServer> server_;
};

TEST_F(NonRegularFiles, APipeInAFilesPlaceIsReadAsUnreadableAndHoldsNoCommand) {
  struct Case {
    std::string what;
    std::function<fs::path()> place;  // lays out the case; answers where the pipe goes
    std::string command;
    std::function<std::string()> args;
    std::optional<Answer> expected;  // none: the answer of the same call with no file there
  };
  const std::string not_regular = "io: Invalid argument (os error 22)";
  const std::vector<Case> cases{
      {"a take record", [&] { return library_ / "a.mp4.json"; }, "list_library", [] { return std::string(); },
       testing::ok_answer("[]")},
      {"the studio catalog", [&] { return library_ / "studio-catalog.json"; }, "list_library",
       [] { return std::string(); }, testing::ok_answer("[]")},
      {"settings.json (read as if there were none)", [&] { return settings_folder() / "settings.json"; },
       "storage_status", [] { return std::string(); }, std::nullopt},
      {"stream-presets.json (its unreadable sentence)", [&] { return settings_folder() / "stream-presets.json"; },
       "list_stream_presets", [] { return std::string(); }, testing::error_answer("Invalid argument (os error 22)")},
      {"a take named to share_last",
       [&] {
         save_settings();
         return library_ / "clip.mp4";
       },
       "share_last", [&] { return share_args(fmt::format(R"(,"path":"{}")", (library_ / "clip.mp4").string())); },
       testing::error_answer(not_regular)},
      {"the newest take of share_last",
       [&] {
         save_settings();
         record("clip.mp4", library_ / "clip.mp4");
         return library_ / "clip.mp4";
       },
       "share_last", [&] { return share_args(""); }, testing::error_answer(not_regular)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(library_)) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(settings_folder())) fs::remove_all(entry.path());
    const fs::path place = c.place();
    const std::optional<Answer> absent = c.expected ? c.expected : answer_of(c.command, c.args());
    ASSERT_TRUE(absent.has_value());
    const Fifo fifo(place);
    ASSERT_TRUE(fifo.made());
    const auto answer = answer_of(c.command, c.args());
    ASSERT_TRUE(answer.has_value()) << c.command << " was not answered within " << DEADLINE.count() << " s";
    EXPECT_EQ(*answer, *absent);
    // The command thread is free: the next call is answered too.
    EXPECT_TRUE(answer_of("list_categories", "").has_value());
  }
}

// The program's own files may be links that the user keeps elsewhere (a dotfile manager's, say): a read
// follows the final link to the file it names, a dangling link reads as no file, and a link to a named pipe
// reads as unreadable without waiting. Each case's answer is that of the same call with the file the link
// names put in its place.
TEST_F(NonRegularFiles, TheProgramsOwnFilesAreReadThroughALink) {
  const fs::path elsewhere = home_->path() / "dotfiles";
  struct Case {
    std::string what;
    std::function<fs::path()> place;  // lays out the file where the program looks for it; answers its path
    std::string command;
    std::string args;
    enum { Target, Dangling, ToPipe } link;
  };
  const fs::path settings = settings_folder() / "settings.json";
  const fs::path catalog = library_ / "studio-catalog.json";
  const std::string get_catalog = R"({"action":"get","payload":{}})";
  const std::vector<Case> cases{
      {"settings.json",
       [&] {
         save_settings();
         return settings;
       },
       "storage_status", "", Case::Target},
      {"the studio catalog",
       [&] {
         EXPECT_TRUE(answer_of("studio_catalog", R"({"action":"add_category","payload":{"name":"Demos"}})"));
         EXPECT_TRUE(fs::is_regular_file(catalog));
         return catalog;
       },
       "studio_catalog", get_catalog, Case::Target},
      {"settings.json, a dangling link", [&] { return settings; }, "storage_status", "", Case::Dangling},
      {"the studio catalog, a dangling link", [&] { return catalog; }, "studio_catalog", get_catalog,
       Case::Dangling},
      {"settings.json, a link to a pipe", [&] { return settings; }, "storage_status", "", Case::ToPipe},
      {"the studio catalog, a link to a pipe", [&] { return catalog; }, "studio_catalog", get_catalog,
       Case::ToPipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& folder : {library_, settings_folder(), elsewhere}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    const fs::path place = c.place();
    const fs::path target = elsewhere / place.filename();
    std::optional<Fifo> fifo;  // made in the file's place, then moved to where the link leads
    if (c.link == Case::ToPipe) {
      fifo.emplace(place);
      ASSERT_TRUE(fifo->made());
    }
    // What the file the link will name reads as, in the file's own place.
    const std::optional<Answer> direct = answer_of(c.command, c.args);
    ASSERT_TRUE(direct.has_value());
    if (c.link != Case::Dangling) fs::rename(place, target);
    fs::create_symlink(target, place);
    if (c.link == Case::Target) {
      ASSERT_TRUE(fs::is_regular_file(target));
    }

    const auto through_link = answer_of(c.command, c.args);
    ASSERT_TRUE(through_link.has_value())
        << c.command << " was not answered within " << DEADLINE.count() << " s";
    EXPECT_EQ(*through_link, *direct);
    EXPECT_TRUE(fs::is_symlink(place));
  }
}

}  // namespace
}  // namespace kestrova::ipc
