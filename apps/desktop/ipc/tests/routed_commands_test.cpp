// Routed rows of the table whose operations keep per-user files, called through `invoke` against a private
// settings home on the real filesystem.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dispatch_support.hpp"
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

}  // namespace
}  // namespace kestrova::ipc
