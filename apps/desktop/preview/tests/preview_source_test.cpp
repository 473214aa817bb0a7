/*
 * Checks how a typed source name is matched against the listed displays and windows, how near
 * labels are suggested when nothing matches, and how the chosen source is remembered in a small
 * JSON file and later reopened. Resolution is table driven: each row pairs a name and a candidate
 * list with either the target or the exact refusal sentence. A change to wording or precedence
 * therefore shows as a failing row named by its input. The file tests write through a fresh root
 * from the fixture and read back the exact text.
 */
#include "preview/preview_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio_files.hpp"

namespace kestrova::preview {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Candidates are built as kind, label and id; only the kinds "display" and "window" appear here.
PreviewCandidate display(std::uint32_t id, std::string label) {
  return {"display", std::move(label), id};
}
PreviewCandidate window(std::uint32_t id, std::string label) {
  return {"window", std::move(label), id};
}

using Resolved = std::expected<PreviewTarget, std::string>;
// A target sets exactly one of its two ids, the display id first and the window id second.
Resolved shows_display(std::uint32_t id) {
  return PreviewTarget{id, std::nullopt};
}
Resolved shows_window(std::uint32_t id) {
  return PreviewTarget{std::nullopt, id};
}
Resolved refused(std::string sentence) {
  return std::unexpected(std::move(sentence));
}

struct ResolveCase {
  std::string name;
  std::vector<PreviewCandidate> candidates;
  Resolved expected;
};

// The rows trace the order of rules. After trimming and an optional plus, a bare number is a
// window id even with no candidates, while "-42" is no number and falls through to label matching.
// 4294967296 does not fit 32 bits and is refused. With no candidates, the sentence has no Closest
// part.
TEST(ResolvePreviewSourceTest, Table) {
  const std::vector<PreviewCandidate> two = {display(1, "Display 1"), display(2, "Display 2\u00b7HDMI")};
  const std::vector<PreviewCandidate> sides = {display(7, "Left"), display(9, "Right")};
  // In `sides` no label reads Display N, so "display 2" picks the second candidate, id 9, and
  // "display 3" lies past both. "display 0" counts only when a label says so. A label such as
  // Display 20 does not answer to display 2, while one that goes on after a space does. A name
  // that fits window labels is refused, suggested windows carry their id in brackets, and blank
  // labels are never suggested.
  const std::vector<ResolveCase> cases = {
      // Numbers are window ids, trusted without the list.
      {"  42 ", {}, shows_window(42)},
      {"+42", {}, shows_window(42)},
      {"-42", {display(1, "Display 1")}, refused("no source named -42. Closest: Display 1")},
      {"4294967296", {}, refused("no source named 4294967296")},
      {"   ", two, refused("name a display or a window id")},
      // display-id N
      {"DISPLAY-ID 3", {display(1, "A"), display(3, "B")}, shows_display(3)},
      {"display-id   +3  more", {display(3, "B")}, shows_display(3)},
      {"display-id 3", {display(1, "A"), window(3, "B")}, refused("no display id 3")},
      {"display-id x",
       {display(1, "Display 1")},
       refused("no source named display-id x. Closest: Display 1")},
      // Exact labels of displays, ASCII case ignored; the label itself is not trimmed.
      {"studio screen", {window(5, "Studio Screen"), display(4, "Studio Screen")}, shows_display(4)},
      {"  STUDIO SCREEN ", {display(4, "Studio Screen")}, shows_display(4)},
      {"studio screen",
       {display(4, " Studio Screen")},
       refused("no source named studio screen. Closest: Studio Screen")},
      // display N: by label, then by position.
      {"display 2", two, shows_display(2)},
      {"Display 2",
       {display(1, "Display 20"), display(5, "Display 2 \u00b7 1920\u00d71080")},
       shows_display(5)},
      {"display 2", sides, shows_display(9)},
      {"display 3", sides, refused("no source named display 3. Closest: Left, Right")},
      {"display 0", {display(0, "X11 :0")}, refused("no source named display 0. Closest: X11 :0")},
      {"display 0", {display(0, "Display 0")}, shows_display(0)},
      // Windows are only ever chosen by id.
      {"terminal",
       {window(11, "Terminal"), window(12, " Terminal ")},
       refused("several windows match terminal. Closest: Terminal (11), Terminal (12)")},
      {"Terminal",
       {window(11, "Terminal"), display(1, "Display 1")},
       refused("no source named Terminal. Closest: Terminal (11), Display 1")},
      {"nothing", {display(1, "  "), window(2, "")}, refused("no source named nothing")},
  };
  // The streamed name tags each failing row with its input.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_preview_source(c.name, c.candidates), c.expected) << "name: " << c.name;
  }
}

// A swapped pair of letters costs two edits, so "dispaly 1" is 2 from Display 1 and 3 from Display
// 2. The nearer label is listed first although it comes second in the input.
TEST(ResolvePreviewSourceTest, ClosestLabels) {
  EXPECT_EQ(closest_source_labels("dispaly 1", {display(2, "Display 2"), display(1, "Display 1")}),
            (std::vector<std::string>{"Display 1", "Display 2"}));
  EXPECT_EQ(edit_distance("dispaly 1", "display 1"), 2u);
  EXPECT_EQ(edit_distance("dispaly 1", "display 2"), 3u);
  // Equal distances keep the list order; never more than three.
  EXPECT_EQ(closest_source_labels("x", {display(1, "a"), window(7, "b"), display(3, "c"), display(4, "d")}),
            (std::vector<std::string>{"a", "b (7)", "c"}));
  // A label that contains the name counts by the letters it adds.
  EXPECT_EQ(closest_source_labels("code", {display(1, "cope"), window(2, "Visual Studio Code")}),
            (std::vector<std::string>{"cope", "Visual Studio Code (2)"}));
  // stdio is one deletion from studio, while Studio X contains it (ignoring case) and adds two
  // characters, so stdio is listed first.
  EXPECT_EQ(closest_source_labels("studio", {display(1, "stdio"), window(2, "Studio X")}),
            (std::vector<std::string>{"stdio", "Studio X (2)"}));
  // Characters, not bytes.
  EXPECT_EQ(edit_distance("caf\u00e9", "cafe"), 1u);
}

// Each test gets a fresh root, and the remembered source lives in the settings folder under it.
class NamedSourceFileTest : public ::testing::Test {
 protected:
  const fs::path& home() const { return fixture_.root(); }
  fs::path file() const { return fixture_.settings() / PREVIEW_SOURCE_FILE; }
  testing::RootFixture fixture_;
};

// With neither id the call succeeds yet writes no file. With both ids, the window id is stored and
// the display id dropped.
TEST_F(NamedSourceFileTest, RememberedCompactWindowFirst) {
  ASSERT_TRUE(remember_named_preview_source(home(), std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(remember_named_preview_source(home(), 2, std::nullopt));
  EXPECT_EQ(read_text(file()), R"({"id":2,"kind":"display"})");
  ASSERT_TRUE(remember_named_preview_source(home(), 2, 7));
  EXPECT_EQ(read_text(file()), R"({"id":7,"kind":"window"})");
  EXPECT_EQ(read_named_preview_source(home()), (SavedPreviewSource{7, "window"}));
}

// Extra keys and surrounding spaces are allowed. The kind must be lowercase display or window, and
// the id a whole number from 0 to 4294967295. Anything else, including text that is not an object,
// reads as nothing.
TEST_F(NamedSourceFileTest, ReaderAcceptsOnlyAKindAndAWholeId) {
  const std::vector<std::pair<std::string, std::optional<SavedPreviewSource>>> texts = {
      {R"({"kind":"window","id":7,"more":[1]})", SavedPreviewSource{7, "window"}},
      {R"( {"id":4294967295,"kind":"display"} )", SavedPreviewSource{4294967295u, "display"}},
      {R"({"kind":"Window","id":7})", std::nullopt},
      {R"({"kind":"window","id":-7})", std::nullopt},
      {R"({"kind":"window","id":7.0})", std::nullopt},
      {R"({"kind":"window","id":4294967296})", std::nullopt},
      {R"({"kind":"screen","id":1})", std::nullopt},
      {R"([7,"window"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, saved] : texts) {
    write_text(file(), text);
    EXPECT_EQ(read_named_preview_source(home()), saved) << text;
  }
  // A missing file also reads as nothing.
  fs::remove(file());
  EXPECT_EQ(read_named_preview_source(home()), std::nullopt);
}

// A saved source reopens as kind:id only when a listed pair has the same id and kind. The kind is
// compared without case, since listed Window still matches a saved window. Otherwise, or with
// nothing saved, the answer is display:any.
TEST(ReopenPreviewSourceTest, OnlyAListedSourceIsReopened) {
  const std::vector<std::pair<std::string, std::uint32_t>> listed = {{"display", 0}, {"Window", 7}};
  EXPECT_EQ(reopen_preview_source(SavedPreviewSource{7, "window"}, listed), "window:7");
  EXPECT_EQ(reopen_preview_source(SavedPreviewSource{0, "display"}, listed), "display:0");
  EXPECT_EQ(reopen_preview_source(SavedPreviewSource{8, "window"}, listed), "display:any");
  EXPECT_EQ(reopen_preview_source(SavedPreviewSource{7, "display"}, listed), "display:any");
  EXPECT_EQ(reopen_preview_source(std::nullopt, listed), "display:any");
}

}  // namespace
}  // namespace kestrova::preview
