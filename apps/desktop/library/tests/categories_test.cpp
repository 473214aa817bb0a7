// The categories of the projects tab: "categories.json" in the session's library folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/sys/temp.hpp"
#include "library/library_commands.hpp"
#include "session_support.hpp"

namespace kestrova::library {
namespace {

namespace fs = std::filesystem;
using kestro::project::Category;
using Cats = std::vector<Category>;

// The whole file as bytes; a file that cannot be opened reads as the empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes exactly, replacing any old content, after making the parent folders.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class CategoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    tmp_.emplace(std::move(*dir));
    lib = tmp_->path() / "lib";  // made by the first save
    // A fresh session for each test, bound to a library folder that does not exist yet.
    owned_ = testing::fresh_session(lib);
  }
  fs::path file() const { return lib / "categories.json"; }

  std::optional<kestro::sys::TempDir> tmp_;
  fs::path lib;
  // Held by pointer so a test can swap in a session on another folder.
  std::shared_ptr<AppSession> owned_;
  AppSession& session() { return *owned_; }
};

TEST_F(CategoriesTest, CreateRenameAndDeleteKeepTheOrder) {
  EXPECT_TRUE(list_categories(session()).empty());
  // An empty id asks for a new one. The name is trimmed of spaces and tabs, and the new id is
  // "cat-" followed by digits only.
  auto first = save_category(session(), "", "  Design \t");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].name, "Design");
  EXPECT_TRUE((*first)[0].id.starts_with("cat-"));
  EXPECT_GT((*first)[0].id.size(), 4u);
  EXPECT_EQ((*first)[0].id.find_first_not_of("0123456789", 4), std::string::npos);
  const std::string design = (*first)[0].id;

  // A given id is trimmed too, so " cat-7 " is stored as "cat-7", after the existing category.
  ASSERT_TRUE(save_category(session(), " cat-7 ", "Sales"));
  auto renamed = save_category(session(), design, "Brand");
  ASSERT_TRUE(renamed);
  // A rename keeps the category's place in the list.
  EXPECT_EQ(*renamed, (Cats{{design, "Brand"}, {"cat-7", "Sales"}}));
  // The file is pretty JSON with two-space indents and no final line feed.
  EXPECT_EQ(slurp(file()), "[\n  {\n    \"id\": \"" + design +
                               "\",\n    \"name\": \"Brand\"\n  },\n  {\n    \"id\": \"cat-7\",\n    \"name\": "
                               "\"Sales\"\n  }\n]");

  // Delete does not trim the id, unlike save, so " cat-7" matches nothing.
  EXPECT_EQ(delete_category(session(), " cat-7").error(), "that category is not in the projects tab");
  EXPECT_EQ(*delete_category(session(), "cat-7"), (Cats{{design, "Brand"}}));
  EXPECT_EQ(*delete_category(session(), design), Cats{});
  // Deleting the last category writes "[]" and keeps the file.
  EXPECT_EQ(slurp(file()), "[]");
  EXPECT_EQ(list_categories(session()), Cats{});
}

TEST_F(CategoriesTest, TwinIdsRenameTheFirstAndDeleteBoth) {
  // With twin ids, save renames only the first match, while delete removes every match.
  put(file(), R"([{"id":"c","name":"one"},{"id":"d","name":"mid"},{"id":"c","name":"two"}])");
  EXPECT_EQ(*save_category(session(), "c", "renamed"), (Cats{{"c", "renamed"}, {"d", "mid"}, {"c", "two"}}));
  EXPECT_EQ(*delete_category(session(), "c"), (Cats{{"d", "mid"}}));
}

TEST_F(CategoriesTest, ABlankNameWritesNothing) {
  EXPECT_EQ(save_category(session(), "", " \n ").error(), "a category needs a name");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CategoriesTest, ADamagedFileIsKeptByteForByte) {
  const std::string damaged = R"([{"id":"c","name":"one"},)";
  put(file(), damaged);
  // Listing shows a damaged file as empty, but save and delete refuse, so the bytes survive.
  EXPECT_TRUE(list_categories(session()).empty());
  EXPECT_EQ(save_category(session(), "", "New").error(),
            "categories.json is damaged and was not replaced: EOF while parsing a value at line 1 column 25");
  EXPECT_EQ(delete_category(session(), "c").error(),
            "categories.json is damaged and was not replaced: EOF while parsing a value at line 1 column 25");
  EXPECT_EQ(slurp(file()), damaged);

  fs::remove(file());
  fs::create_directories(file());  // a folder in the file's place cannot be read
  EXPECT_EQ(save_category(session(), "", "New").error(),
            "categories.json is damaged and was not replaced: Is a directory (os error 21)");
}

TEST_F(CategoriesTest, AFolderThatCannotBeMadeAnswersTheSaveError) {
  put(tmp_->path() / "file", "x");
  // The library's parent is a regular file, so the first save cannot make the folder.
  owned_ = testing::fresh_session(tmp_->path() / "file" / "lib");
  auto saved = save_category(session(), "", "Design");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("could not create ")) << saved.error();
}

}  // namespace
}  // namespace kestrova::library
