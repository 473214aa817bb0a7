/*
 * Tests three helpers against the settings folder of a RootFixture root. one_line cuts text to its
 * first trimmed line, capped at 240 characters. write_app_window stores a compact JSON status
 * record there. read_ui_build_error accepts a stored build error only when it names a non-blank
 * file and a positive line.
 */
#include "app/app_window.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/ui_build.hpp"
#include "studio_files.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

TEST(OneLine, KeepsTheFirstLineTrimmedAndShort) {
  const std::string long_line(300, 'x');
  struct Case {
    std::string text;
    std::string line;
  };
  // Only the first line counts, so text that starts with a break yields empty. Trimming also drops
  // U+3000, not just ASCII blanks.
  const Case cases[] = {
      {"", ""},
      {"  first line \nsecond\nthird", "first line"},
      {"crlf\r\nnext", "crlf"},
      {"\nstarts with a break", ""},
      {"\u3000wide blank\u3000", "wide blank"},
      {long_line, std::string(240, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
  // The cap counts characters, not bytes: 300 two-byte "ä" keep 240 characters, which is 480
  // bytes, so no character is split.
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "\xc3\xa4";
  EXPECT_EQ(one_line(umlauts), umlauts.substr(0, 480)) << "240 characters, 480 bytes";
}

// The reason passes through the same first-line trimming. The keys come out as "reason" then
// "rendered", with no spaces. The settings folder the call creates is 0700.
TEST(AppWindow, WritesTheCompactObjectReasonFirst) {
  testing::RootFixture fixture;
  const fs::path file = fixture.settings() / "app-window.json";
  ASSERT_TRUE(write_app_window(fixture.root(), false, ""));
  EXPECT_EQ(read_text(file), R"({"reason":"","rendered":false})");
  EXPECT_EQ(testing::mode_of(fixture.settings()), 0700);

  ASSERT_TRUE(write_app_window(fixture.root(), true, "  script \"error\"\r\n  at line 3"));
  EXPECT_EQ(read_text(file), R"({"reason":"script \"error\"","rendered":true})");

  // A plain file where the settings folder belongs makes the folder step fail; the system's text
  // gets the "could not store the window status: " prefix.
  testing::RootFixture blocked;
  write_text(blocked.settings(), "");
  const auto failed = write_app_window(blocked.root(), true, "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not store the window status: File exists (os error 17)");

  testing::RootFixture occupied;
  fs::create_directories(occupied.settings() / "app-window.json");
  const auto over_folder = write_app_window(occupied.root(), true, "");
  ASSERT_FALSE(over_folder);
  EXPECT_TRUE(over_folder.error().starts_with("could not store the window status: ")) << over_folder.error();
}

TEST(UiBuildError, ReadsOnlyAnErrorWithAPlace) {
  testing::RootFixture fixture;
  EXPECT_EQ(read_ui_build_error(fixture.root()), std::nullopt) << "no file";
  struct Case {
    const char* text;
    std::optional<UiBuildError> error;
  };
  // The message is trimmed and cut to its first line and may be absent. Unknown keys are ignored,
  // and a positional array is accepted. A blank file, a missing, zero, negative or string line, a
  // missing file name or trailing text each give none.
  const Case cases[] = {
      {R"({"file":" src/app.ts ","line":12,"message":" Unexpected token\n  at parse"})",
       UiBuildError{"src/app.ts", 12, "Unexpected token"}},
      {R"({"file":"a.ts","line":1,"extra":true})", UiBuildError{"a.ts", 1, ""}},
      {R"(["a.ts",4,"m"])", UiBuildError{"a.ts", 4, "m"}},
      {R"({"file":"   ","line":3,"message":"m"})", std::nullopt},
      {R"({"file":"a.ts","line":0,"message":"m"})", std::nullopt},
      {R"({"file":"a.ts","message":"m"})", std::nullopt},
      {R"({"file":"a.ts","line":-2})", std::nullopt},
      {R"({"line":2,"message":"m"})", std::nullopt},
      {R"({"file":"a.ts","line":2} trailing)", std::nullopt},
      {R"({"file":"a.ts","line":"2"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    write_text(fixture.settings() / "ui-build-error.json", c.text);
    EXPECT_EQ(read_ui_build_error(fixture.root()), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kestrova::app
