/*
 * Tests the book of remembered bubble positions per display and layout, stored as
 * `bubble-layout-positions.json` under the root's settings folder. Names are folded into slot
 * keys, and nothing is stored or checked while the remember switch is off. Once the switch is on,
 * positions are clamped, refusals leave the file untouched, and a file that cannot be read in full
 * counts as empty and is replaced on the next write.
 */
#include "camera/layout_book.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "studio_files.hpp"

namespace kestrova::camera {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A non-finite position, used to check that bad numbers are refused only while remembering is on.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class LayoutBook : public ::testing::Test {
 protected:
  const fs::path& root() const { return fixture_.root(); }
  fs::path file() const { return fixture_.settings() / "bubble-layout-positions.json"; }
  testing::RootFixture fixture_;
};

TEST(LayoutSlotKey, LayoutNamesFoldAndOtherNamesKeepTheirText) {
  // Known layout names, in any case and with blanks or hyphens between words, fold to one key.
  // Other names are only trimmed, including non-breaking and em spaces, and lowercased in their
  // ASCII letters, so "Écran-Large" keeps its É and its hyphen.
  const std::pair<const char*, const char*> cases[] = {
      {"pip", "pip"},
      {" Picture-In-Picture ", "pip"},
      {"Side By-Side", "side_by_side"},
      {"FULL SCREEN", "full"},
      {"presenter-slides", "presenter_slides"},
      {"Smart", "smart"},
      {"Studio A", "studio a"},
      {"Full\tScreen", "full\tscreen"},  // only blanks and hyphens join words
      {"\u00a0Écran-Large ", "Écran-large"},
      {"", ""},
      {" \t\u2003", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(layout_slot_key(text), key) << text;
}

TEST_F(LayoutBook, NothingIsStoredWhileTheSwitchIsOff) {
  EXPECT_FALSE(remember_bubble_layouts(root()));
  EXPECT_TRUE(layout_bubble_slots(root(), 1).empty());
  EXPECT_TRUE(save_layout_bubble(root(), 1, "pip", 0.5, 0.5));
  // An empty name with NaN positions still succeeds, because the switch being off skips every
  // check.
  EXPECT_TRUE(save_layout_bubble(root(), 1, "", NaN, NaN));  // off: nothing is even checked
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LayoutBook, RememberingStoresAndUpdatesCompactSlots) {
  // Turning the switch on stores the given position as the first slot.
  ASSERT_TRUE(set_remember_bubble_layouts(root(), true, 1, "pip", 1, 1));
  EXPECT_EQ(read_text(file()),
            R"({"remember":true,"slots":[{"display_id":1,"layout":"pip","x":1.0,"y":1.0}]})");
  EXPECT_TRUE(remember_bubble_layouts(root()));

  // Display 0 is stored as display 1, and "Picture-In-Picture" updates the existing pip slot
  // rather than adding one. The y of 2 is clamped to 1.0.
  ASSERT_TRUE(save_layout_bubble(root(), 0, "Picture-In-Picture", 0.25, 2));
  // The x of -1 is clamped to 0.0, and the name keeps its text lowercased as "studio a".
  ASSERT_TRUE(save_layout_bubble(root(), 1, "Studio A", -1, 0.5));
  ASSERT_TRUE(save_layout_bubble(root(), 2, "pip", 0.75, 0.5));
  EXPECT_EQ(read_text(file()),
            R"({"remember":true,"slots":[{"display_id":1,"layout":"pip","x":0.25,"y":1.0},)"
            R"({"display_id":1,"layout":"studio a","x":0.0,"y":0.5},)"
            R"({"display_id":2,"layout":"pip","x":0.75,"y":0.5}]})");
  EXPECT_EQ(layout_bubble_slots(root(), 2), (std::vector<LayoutBubbleSlot>{{2, "pip", 0.75, 0.5}}));
  // Display 0 reads display 1's slots.
  EXPECT_EQ(layout_bubble_slots(root(), 0),
            (std::vector<LayoutBubbleSlot>{{1, "pip", 0.25, 1.0}, {1, "studio a", 0.0, 0.5}}));

  // Refusals leave the file as it was.
  const auto before = read_text(file());
  EXPECT_EQ(save_layout_bubble(root(), 1, "  ", 0.5, 0.5).error(), "layout name is empty");
  EXPECT_EQ(save_layout_bubble(root(), 1, "pip", 0.5, NaN).error(),
            "camera position must be a finite number");
  EXPECT_EQ(set_remember_bubble_layouts(root(), true, 1, "", 0.5, 0.5).error(), "layout name is empty");
  EXPECT_EQ(set_remember_bubble_layouts(root(), true, 1, "grid", NaN, 0.5).error(),
            "camera position must be a finite number");
  EXPECT_EQ(read_text(file()), before);

  // Turning the switch off keeps the slots and checks nothing.
  ASSERT_TRUE(set_remember_bubble_layouts(root(), false, 9, "", NaN, NaN));
  EXPECT_FALSE(remember_bubble_layouts(root()));
  EXPECT_EQ(layout_bubble_slots(root(), 1).size(), 2u);
  EXPECT_TRUE(read_text(file())->starts_with(R"({"remember":false,"slots":[{"display_id":1,)"));
}

TEST_F(LayoutBook, ABookThatDoesNotReadWholeIsEmptyAndReplaced) {
  // Any part that fails to read makes the whole book empty, and the next write replaces the file
  // with only the new slot.
  const char* damaged[] = {
      R"({"remember":true,"slots":[{"display_id":1,"layout":"pip","x":0.5}]})",  // a slot without "y"
      R"({"remember":"yes","slots":[]})",
      R"({"remember":true,"slots":[{"display_id":-1,"layout":"pip","x":0.5,"y":0.5}]})",
      R"([true,5])",  // the list form with slots that are no list
      "not json",
  };
  for (const char* text : damaged) {
    write_text(file(), text);
    EXPECT_EQ(load_bubble_layout_book(root()), BubbleLayoutBook{}) << text;
    ASSERT_TRUE(set_remember_bubble_layouts(root(), true, 3, "grid", 0.5, 0.5)) << text;
    EXPECT_EQ(read_text(file()),
              R"({"remember":true,"slots":[{"display_id":3,"layout":"grid","x":0.5,"y":0.5}]})")
        << text;
  }
  // An empty object, a one-element list, and object keys in any order all read, with missing parts
  // taking their defaults.
  write_text(file(), "{}");
  EXPECT_EQ(load_bubble_layout_book(root()), BubbleLayoutBook{});
  write_text(file(), "[true]");  // the list form; missing slots take their default
  EXPECT_EQ(load_bubble_layout_book(root()), (BubbleLayoutBook{true, {}}));
  write_text(file(), R"({"slots":[{"y":0.5,"x":0.25,"layout":"pip","display_id":2}]})");
  EXPECT_EQ(load_bubble_layout_book(root()), (BubbleLayoutBook{false, {{2, "pip", 0.25, 0.5}}}));
}

TEST_F(LayoutBook, FolderErrorsAreReported) {
  // A plain file stands where the root folder should be, so creating the settings folder fails
  // with the operating system's message.
  const fs::path file_root = root() / "a-file";
  write_text(file_root, "x");
  EXPECT_EQ(set_remember_bubble_layouts(file_root, true, 1, "pip", 0.5, 0.5).error(),
            "File exists (os error 17)");
}

}  // namespace
}  // namespace kestrova::camera
