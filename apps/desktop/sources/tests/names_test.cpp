/*
 * Tests the nickname and pin books under a settings root: window and display nicknames, the
 * 80-character limit, recovery from unreadable books, merges of display names, newest-first pins,
 * OS error text passed through, and the choice of shown label. Each test reads files back byte for
 * byte, so the JSON layout (sorted keys, two-space indent, no trailing newline) is part of what is
 * checked. Each test works in its own fixture's root and settings folder.
 */
#include "sources/names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestro/sys/env.hpp"
#include "studio_files.hpp"

namespace kestrova::sources {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_text;
using testing::write_text;

// `n` copies of a character of several bytes.
std::string repeated(std::string_view character, int n) {
  std::string text;
  // Appends whole strings, so multi-byte characters stay intact. For example, repeated("\xd0\xb9",
  // 80) is 80 characters but 160 bytes.
  for (int i = 0; i < n; ++i) text += character;
  return text;
}

// `root()` is the home passed to every names call, and `file()` is the path of one book inside the
// fixture's settings folder.
class NamesTest : public ::testing::Test {
 protected:
  const fs::path& root() const { return fixture_.root(); }
  fs::path file(std::string_view name) const { return fixture_.settings() / name; }
  testing::RootFixture fixture_;
};

TEST_F(NamesTest, WindowNicknamesFollowTheNicknameRule) {
  // With umask 022 a plain mkdir would give 0755, so the 0700 checked below must be set by the
  // code itself.
  testing::ScopedUmask umask(022);
  // CR, LF and tab each become one space and the ends are trimmed, so "Editor\r\nmain\tpane" is
  // stored as "Editor  main pane", with two spaces for \r\n.
  ASSERT_TRUE(set_window_name(root(), 9, "Editor\r\nmain\tpane"));
  ASSERT_TRUE(set_window_name(root(), 10, "  Browser  "));
  EXPECT_EQ(mode_of(fixture_.settings()), 0700);
  // Ids are sorted as strings, so "10" comes before "9" in the file.
  EXPECT_EQ(read_text(file("window-names.json")),
            "{\n  \"names\": {\n    \"10\": \"Browser\",\n    \"9\": \"Editor  main pane\"\n  }\n}");
  EXPECT_EQ(window_alias(root(), 9), "Editor  main pane");
  // The kind text is matched regardless of case and surrounding spaces, so "WINDOW " still finds
  // window 10.
  EXPECT_EQ(source_alias(root(), "WINDOW ", 10), "Browser");

  ASSERT_TRUE(set_window_name(root(), 9, " \t \n"));  // only blanks: the nickname goes
  EXPECT_EQ(window_alias(root(), 9), std::nullopt);
  // Clearing an id that has no nickname still succeeds and leaves the other entries as they were.
  ASSERT_TRUE(set_window_name(root(), 77, ""));  // clearing nothing still writes, the rest unchanged
  EXPECT_EQ(load_window_names(root()), (NameMap{{"10", "Browser"}}));
  ASSERT_TRUE(set_window_name(root(), 10, ""));
  // An emptied book keeps its file, holding an empty "names" object.
  EXPECT_EQ(read_text(file("window-names.json")), "{\n  \"names\": {}\n}");

  // Window id 0 is refused, while display id 0 is accepted in the display test below.
  const auto zero = set_window_name(root(), 0, "x");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Window id is missing.");
  EXPECT_EQ(window_alias(root(), 0), std::nullopt);
}

TEST_F(NamesTest, NicknameLimitCountsCharactersNotBytes) {
  // 80 two-byte characters pass the limit, which a byte count of 160 would reject.
  const std::string eighty = repeated("\xd0\xb9", 80);  // 80 Cyrillic letters, 160 bytes
  ASSERT_TRUE(set_window_name(root(), 1, eighty));
  // The limit is applied after trimming, so the padding spaces do not count toward the 80.
  ASSERT_TRUE(set_display_name(root(), 1, "  " + repeated("\xe6\x97\xa5", 80) + "  "));
  const std::string windows = read_text(file("window-names.json")).value();
  const std::string displays = read_text(file("display-names.json")).value();

  const auto long_window = set_window_name(root(), 2, eighty + "a");
  ASSERT_FALSE(long_window);
  EXPECT_EQ(long_window.error(), "Use 80 characters or fewer.");
  const auto long_display = set_display_name(root(), 2, repeated("\xe6\x97\xa5", 81));
  ASSERT_FALSE(long_display);
  EXPECT_EQ(long_display.error(), "Use 80 characters or fewer.");
  // Refused writes leave both books byte for byte as they were.
  EXPECT_EQ(read_text(file("window-names.json")), windows);
  EXPECT_EQ(read_text(file("display-names.json")), displays);
}

TEST_F(NamesTest, InvalidBooksReadEmptyAndAreReplacedAtTheNextChange) {
  // Each text is unusable: names as a list, trailing text, a repeated top key, a non-string value,
  // and text that is not JSON. Each one reads as an empty book.
  const char* invalid[] = {R"({"names":["a"]})", R"({"names":{}} x)", R"({"names":{},"names":{}})",
                           R"({"names":{"1":2}})", "not json"};
  for (const char* text : invalid) {
    write_text(file("window-names.json"), text);
    EXPECT_TRUE(load_window_names(root()).empty()) << text;
  }
  // Within "names" a repeated id keeps its last value, other top-level keys are ignored, and a
  // blank value is still loaded into the map.
  write_text(file("window-names.json"), R"({"names":{"4":"a","4":"b","5":"   "},"other":1})");
  EXPECT_EQ(load_window_names(root()), (NameMap{{"4", "b"}, {"5", "   "}})) << "a repeated id keeps its last";
  EXPECT_EQ(window_alias(root(), 5), std::nullopt) << "a blank nickname written by hand counts as none";

  write_text(file("window-names.json"), R"({"names":["a"]})");
  // The next change replaces the unreadable book instead of failing on it.
  ASSERT_TRUE(set_window_name(root(), 3, "Terminal"));
  EXPECT_EQ(load_window_names(root()), (NameMap{{"3", "Terminal"}}));
}

TEST_F(NamesTest, DisplayNicknamesAndKeys) {
  // Display books key their entries as "display:<id>", and id 0 is an ordinary entry.
  ASSERT_TRUE(set_display_name(root(), 0, "Zero"));
  EXPECT_EQ(load_display_names(root()), (NameMap{{"display:0", "Zero"}}));
  EXPECT_EQ(display_alias(root(), 0), "Zero");

  // The key is trimmed and the name cleaned before storing, so later lookups work with or without
  // the padding.
  ASSERT_TRUE(remember_display_name(root(), "  display:2 ", " Left\tscreen "));
  EXPECT_EQ(display_alias_for_key(root(), "display:2"), "Left screen");
  EXPECT_EQ(display_alias_for_key(root(), " display:2  "), "Left screen");
  EXPECT_EQ(source_alias(root(), "Display", 2), "Left screen");
  // "screen" is not a kind the alias lookup accepts.
  EXPECT_EQ(source_alias(root(), "screen", 2), std::nullopt);

  const auto blank = remember_display_name(root(), " \t", "x");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Display id is missing.");
  // A blank name removes its key, leaving only display:0 in the book.
  ASSERT_TRUE(remember_display_name(root(), "display:2", "\n"));
  EXPECT_EQ(display_alias(root(), 2), std::nullopt);
  EXPECT_EQ(display_name_book(root()), (NameMap{{"display:0", "Zero"}}));
}

TEST_F(NamesTest, MergeOnlyAddsUsableNicknames) {
  // An empty merge writes nothing and does not even create the settings folder.
  ASSERT_TRUE(merge_display_names(root(), {}));
  EXPECT_FALSE(fs::exists(fixture_.settings())) << "an empty merge touches nothing";

  ASSERT_TRUE(set_display_name(root(), 1, "Main"));
  ASSERT_TRUE(set_display_name(root(), 2, "Side"));
  // The merge skips blank names, blank keys and names over 80 characters. It trims keys, cleans
  // names and overwrites existing entries, so display:2 becomes "Laptop" while display:1 keeps
  // "Main".
  ASSERT_TRUE(merge_display_names(root(), {{"display:1", "  "},
                                           {" display:2 ", "Laptop\r\n"},
                                           {"  ", "Nowhere"},
                                           {"display:3", repeated("x", 81)},
                                           {"display:4", "Projector"}}));
  EXPECT_EQ(load_display_names(root()),
            (NameMap{{"display:1", "Main"}, {"display:2", "Laptop"}, {"display:4", "Projector"}}));
}

TEST_F(NamesTest, PinsKeepTheMostRecentFirst) {
  // Pins are stored as lowercase "kind:id", newest first.
  EXPECT_EQ(set_source_pin(root(), "Window ", 5, true), true);
  EXPECT_EQ(set_source_pin(root(), "display", 0, true), true);
  EXPECT_EQ(set_source_pin(root(), "window", 7, true), true);
  EXPECT_EQ(source_pins(root()), (std::vector<std::string>{"window:7", "display:0", "window:5"}));
  EXPECT_EQ(set_source_pin(root(), "window", 5, true), true);  // pinned again: to the front
  const auto pins = load_source_pins(root());
  EXPECT_EQ(pins, (std::vector<std::string>{"window:5", "window:7", "display:0"}));
  // The rank is the pin's index in the list, here 0 for window:5 and 2 for display:0.
  EXPECT_EQ(source_pin_rank(pins, " WINDOW", 5), 0u);
  EXPECT_EQ(source_pin_rank(pins, "display", 0), 2u);
  EXPECT_EQ(source_pin_rank(pins, "display", 5), std::nullopt);
  EXPECT_EQ(source_pin_rank(pins, "tab", 5), std::nullopt);
  // "my window" still counts as the window kind for this check.
  EXPECT_TRUE(source_is_pinned(root(), "my window", 7));
  EXPECT_FALSE(source_is_pinned(root(), "window", 0));

  const std::string before = read_text(file("source-pins.json")).value();
  // Unpinning a source that is not pinned answers false and leaves the file untouched.
  EXPECT_EQ(set_source_pin(root(), "display", 9, false), false);
  EXPECT_EQ(read_text(file("source-pins.json")), before);
  EXPECT_EQ(before, "{\n  \"pins\": [\n    \"window:5\",\n    \"window:7\",\n    \"display:0\"\n  ]\n}");

  // An unknown kind and id 0 are both refused before any write.
  const auto bad_kind = set_source_pin(root(), "screen", 1, true);
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error(), "Pin a window or a display.");
  const auto no_id = set_source_pin(root(), "window", 0, true);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "Source id is missing.");
  EXPECT_EQ(read_text(file("source-pins.json")), before);
}

TEST_F(NamesTest, WritesReportTheSystemsText) {
  // A file sitting where the settings folder belongs makes the folder creation fail.
  write_text(fixture_.settings(), "a file where the folder belongs");
  const auto named = set_window_name(root(), 1, "x");
  ASSERT_FALSE(named);
  // The refusal is the OS error's own text.
  EXPECT_EQ(named.error(), "File exists (os error 17)");
  EXPECT_FALSE(set_source_pin(root(), "window", 1, true));
  // The unreadable location reads as no nickname rather than as an error.
  EXPECT_EQ(window_alias(root(), 1), std::nullopt);
}

TEST(ShownSourceLabel, PrefersANicknameThatIsNotBlank) {
  // The nickname is trimmed before it is preferred. A blank or absent one falls back to the
  // capture label.
  EXPECT_EQ(shown_source_label("HDMI-1", " Desk "), "Desk");
  EXPECT_EQ(shown_source_label("HDMI-1", " \t"), "HDMI-1");
  EXPECT_EQ(shown_source_label("HDMI-1", std::nullopt), "HDMI-1");
  EXPECT_EQ(clean_display_name("\ta\r\nb\t"), "a  b");
}

TEST(WindowNameHome, IsTheSettingsRoot) {
  kestro::sys::ScopedEnv env;
  // With KESTROVA_HOME set, settings_home answers that path, which is the root the books live
  // under.
  env.set("KESTROVA_HOME", "/tmp/somewhere");
  EXPECT_EQ(kestro::sys::settings_home(), fs::path("/tmp/somewhere"));
}

}  // namespace
}  // namespace kestrova::sources
