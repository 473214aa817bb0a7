// The project store on real folders: project.json, timeline.json, categories.json and face paths.

#include "kestro/project/model/store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/model/first_cut.hpp"

namespace {

using namespace kestro::project;
namespace fs = std::filesystem;

// Each test gets its own new folder under the system temp directory, and the whole folder is
// removed afterwards, so no test sees files left by another.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the pattern must live in a writable string passed
    // through data(). A null result means no folder was made, and the test stops before root_ is
    // set.
    std::string pattern = (fs::temp_directory_path() / "kestro-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing when the folder is already gone or
    // cannot be fully removed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Binary mode writes the bytes exactly as given, with no newline translation, so tests can plant
  // malformed JSON in place of a store file.
  static void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Reads the whole file as raw bytes, so it can be compared exactly with the expected serialized
  // text.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make the comparison
    // deterministic.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Fields get values other than their defaults (a two-line purpose, two layout changes, two
  // regions), so a round trip checks more than the defaults.
  static Project sample_project() {
    Project p;
    p.id = "session-1700000000000";
    p.name = "Launch";
    p.purpose = "Launch\nwith a demo";
    p.brand_kit = default_brand_kit();
    p.people = {{.id = "host", .name = "Ann Lee", .role = "CEO", .face_path = ""}};
    p.category_id = "c1";
    p.layout = "grid";
    p.layout_changes = {{.at_ms = 0, .layout = "pip"}, {.at_ms = 4200, .layout = "grid"}};
    p.started_unix_ms = 1700000000000;
    p.regions = {{.x = 0, .y = 0, .width = 6000, .height = 10000},
                 {.x = 6000, .y = 0, .width = 4000, .height = 5000}};
    return p;
  }

  fs::path root_;
};

TEST_F(Store, ProjectRoundTripsThroughAFolderThatDidNotExist) {
  // Neither "library" nor the session folder exists yet, so save_project must create the whole
  // chain of folders.
  const fs::path folder = root_ / "library" / "session-1700000000000";
  const Project p = sample_project();
  ASSERT_TRUE(save_project(folder, p));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"project.json"});  // no temporary file left behind
  // The file must equal the pretty JSON form byte for byte, not merely parse back to an equal
  // value.
  EXPECT_EQ(slurp(folder / "project.json"), kestro::json::to_string_pretty(p));
  const auto loaded = load_project(folder);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(*loaded, p);
}

TEST_F(Store, TimelineRoundTripsAndReplacesTheOldFileWhole) {
  // The first-cut timeline serializes longer than the quick one saved after it. An exact match
  // afterwards shows that no tail of the older, longer text is left in the file.
  const Timeline first =
      first_cut("Demo", {{.id = "d", .label = "Screen", .kind = "display", .path = "/x"}}, {}, 20000);
  ASSERT_TRUE(save_timeline(root_, first));
  const Timeline second = quick_timeline("a.mp4", 1, {});
  ASSERT_TRUE(save_timeline(root_, second));
  EXPECT_EQ(slurp(root_ / "timeline.json"), kestro::json::to_string_pretty(second));
  EXPECT_EQ(load_timeline(root_), second);
}

TEST_F(Store, NewFilesFollowTheUmask) {
  // Under umask 027 the new file must come out as 0640. The old mask is restored before any
  // assertion, so a failing check cannot leave 027 set for later tests.
  const mode_t old = umask(027);
  const auto saved = save_categories(root_, {});
  umask(old);
  ASSERT_TRUE(saved);
  struct stat st {};
  ASSERT_EQ(stat((root_ / "categories.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Store, LoadErrorsCarryTheirTexts) {
  // root_ starts empty, so there is no timeline.json. The error text carries the OS message and
  // its errno.
  EXPECT_EQ(load_timeline(root_).error().to_string(), "io: No such file or directory (os error 2)");
  EXPECT_EQ(load_project(root_ / "missing").error().to_string(),
            "io: No such file or directory (os error 2)");

  // A folder sitting at project.json makes the open fail with "Is a directory" rather than "No
  // such file".
  fs::create_directory(root_ / "project.json");
  EXPECT_EQ(load_project(root_).error().to_string(), "io: Is a directory (os error 21)");

  write(root_ / "timeline.json", R"({"tracks":[],"duration_ms":5})");
  const auto bad = load_timeline(root_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ProjectError::Kind::Json);
  // Column 29 is the closing brace of {"tracks":[],"duration_ms":5}, the point where the reader
  // knows that graphics never came.
  EXPECT_EQ(bad.error().to_string(), "json: missing field `graphics` at line 1 column 29");

  write(root_ / "timeline.json", "{\"tracks\":[],\"graphics\":[],\"duration_ms\":5}\n{}");
  EXPECT_EQ(load_timeline(root_).error().to_string(), "json: trailing characters at line 2 column 1");

  // A trailing CR LF and spaces count as whitespace, so the timeline still loads.
  write(root_ / "timeline.json", "{\"tracks\":[],\"graphics\":[],\"duration_ms\":5}\r\n  ");
  EXPECT_TRUE(load_timeline(root_));
}

TEST_F(Store, SaveErrorsCarryTheirTexts) {
  write(root_ / "plain", "not a folder");
  // A regular file stands where the project folder should be. This gives the CreateFolder kind,
  // and the message names the path with "File exists".
  const auto into_file = save_project(root_ / "plain", sample_project());
  ASSERT_FALSE(into_file);
  EXPECT_EQ(into_file.error().kind, ProjectError::Kind::CreateFolder);
  EXPECT_EQ(into_file.error().to_string(),
            "could not create " + (root_ / "plain").string() + ": File exists (os error 17)");

  // A folder asked for below a regular file fails with "Not a directory". The message names the
  // deepest folder requested.
  const auto below_file = save_timeline(root_ / "plain" / "deeper", Timeline{});
  EXPECT_EQ(below_file.error().to_string(),
            "could not create " + (root_ / "plain" / "deeper").string() + ": Not a directory (os error 20)");

  fs::create_directory(root_ / "categories.json");
  // The folder exists, so the failure comes while writing the file itself. That is why the kind is
  // Io, not CreateFolder.
  const auto over_folder = save_categories(root_, {{.id = "a", .name = "A"}});
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().kind, ProjectError::Kind::Io);
  EXPECT_TRUE(over_folder.error().to_string().starts_with("io: ")) << over_folder.error().to_string();
  EXPECT_EQ(over_folder.error().to_string(), "io: Is a directory (os error 21)");
}

TEST_F(Store, ANumberThatIsNotFiniteIsRefusedAndTheOldFileKept) {
  Timeline good = quick_timeline("a.mp4", 10, {});
  ASSERT_TRUE(save_timeline(root_, good));
  Timeline bad = good;
  // A NaN in a bubble's x cannot be written as JSON. The save is refused, and loading afterwards
  // still returns the earlier good timeline unchanged.
  bad.bubbles.push_back({.id = "bubble-1",
                         .start_ms = 0,
                         .end_ms = 1,
                         .x = std::nan(""),
                         .y = 0,
                         .size = 0.2,
                         .shape = "circle",
                         .border = false,
                         .mirror = false,
                         .hidden = false,
                         .look = SEGMENT_DEFAULT_LOOK});
  const auto saved = save_timeline(root_, bad);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "json: a number is not finite");
  EXPECT_EQ(load_timeline(root_), good);
}

TEST_F(Store, EnsureParent) {
  // A bare file name has no parent part, so nothing is created and the call still succeeds.
  EXPECT_TRUE(ensure_parent("bare.json"));
  EXPECT_TRUE(ensure_parent(root_ / "a" / "b" / "c.mp4"));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
  EXPECT_TRUE(ensure_parent(root_ / "a" / "b" / "c.mp4"));  // an existing folder is fine

  write(root_ / "file", "x");
  // The failure records the folder that could not be made (the plain file) and file_exists as its
  // code, not the full target path.
  const auto refused = ensure_parent(root_ / "file" / "take.mp4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().folder, (root_ / "file").string());
  EXPECT_EQ(refused.error().code, std::errc::file_exists);
  EXPECT_EQ(refused.error().to_string(),
            "could not create " + (root_ / "file").string() + ": File exists (os error 17)");
}

TEST_F(Store, CategoriesLoadTolerantlyAndSaveAsAPrettyArray) {
  // load_categories returns an empty list instead of an error, whether the file is missing or
  // unreadable.
  EXPECT_TRUE(load_categories(root_).empty());  // no file

  // The cases are an object, trailing junk, an entry without a name, empty text, an unclosed array
  // and null. Each one yields an empty list.
  for (const char* bad : {"{}", "[] x", R"([{"id":"a"}])", "", "[{\"id\":\"a\",\"name\":\"b\"}", "null"}) {
    write(root_ / "categories.json", bad);
    EXPECT_TRUE(load_categories(root_).empty()) << bad;
  }

  ASSERT_TRUE(save_categories(root_, {}));
  // An empty list is written as "[]" with nothing inside and no final newline.
  EXPECT_EQ(slurp(root_ / "categories.json"), "[]");

  const std::vector<Category> list{{.id = "c1", .name = "Tutorials"}, {.id = "c2", .name = "Démos"}};
  ASSERT_TRUE(save_categories(root_, list));
  // Entries are indented by two spaces, non-ASCII text is written raw, and there is no trailing
  // newline.
  EXPECT_EQ(slurp(root_ / "categories.json"),
            "[\n  {\n    \"id\": \"c1\",\n    \"name\": \"Tutorials\"\n  },\n"
            "  {\n    \"id\": \"c2\",\n    \"name\": \"Démos\"\n  }\n]");
  EXPECT_EQ(load_categories(root_), list);

  // The positional form, an array of [id, name] pairs followed by a space, is also accepted on
  // reading.
  write(root_ / "categories.json", R"([["c3","Array form"]] )");
  EXPECT_EQ(load_categories(root_), (std::vector<Category>{{.id = "c3", .name = "Array form"}}));
}

// Letters, digits, underscore and hyphen are kept. Every other character becomes one hyphen,
// including space, dot and slash, and an empty name becomes "person". So "../up" stays a single
// file name inside the faces folder.
TEST(FaceJpegPath, MapsEachCharacter) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"Ann Lee", "Ann-Lee.jpg"},
      {"", "person.jpg"},
      {"   ", "---.jpg"},
      {"Jos\xC3\xA9", "Jos-.jpg"},    // one hyphen for a two-byte letter
      {"\xE2\x9C\x93ok", "-ok.jpg"},  // and for a three-byte one
      {"\xF0\x9F\x98\x80", "-.jpg"},  // and for a four-byte one
      {"host_1-a", "host_1-a.jpg"},
      {"../up", "---up.jpg"},
      {"a\xFF"
       "b",
       "a-b.jpg"},  // a stray byte counts as one character
  };
  for (const auto& c : cases) {
    // Streaming the name labels each failure with the case that broke.
    EXPECT_EQ(face_jpeg_path("/p/session-1", c.name), fs::path("/p/session-1/faces") / c.file) << c.name;
  }
}

TEST(RememberFace, StoresThePathAsText) {
  Person p{.id = "host", .name = "A", .role = "B", .face_path = "/old.jpg"};
  // An existing face path is overwritten, not kept.
  remember_face(p, "/p/faces/host.jpg");
  EXPECT_EQ(p.face_path, "/p/faces/host.jpg");
  remember_face(p, "/p/faces/h\xFFst.jpg");
  // The stray 0xFF byte is not stored as it is. The stored text has a three-byte sequence in its
  // place, so face_path always holds valid text.
  EXPECT_EQ(p.face_path, "/p/faces/h\xEF\xBF\xBDst.jpg");
}

TEST(ProjectErrorText, EachKind) {
  // io and json messages get a prefix. create_folder names the folder, and OS errors end with "(os
  // error N)".
  EXPECT_EQ(ProjectError::io(std::make_error_code(std::errc::permission_denied)).to_string(),
            "io: Permission denied (os error 13)");
  EXPECT_EQ(ProjectError::json("missing field `id` at line 1 column 2").to_string(),
            "json: missing field `id` at line 1 column 2");
  EXPECT_EQ(
      ProjectError::create_folder("/x/y", std::make_error_code(std::errc::read_only_file_system)).to_string(),
      "could not create /x/y: Read-only file system (os error 30)");
}

}  // namespace
