// Take records and the library listing on real folders with the real studio catalog.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/temp.hpp"
#include "library/library_listing.hpp"
#include "library/take_records.hpp"

namespace kestrova::library {
namespace {

namespace fs = std::filesystem;
using kestro::project::Catalog;
using kestro::project::LibraryRow;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A record with the three required keys. `extra` must begin with a comma, because it is spliced in
// before the closing brace. record_text("/a", 5) gives {"path": "/a", "scene": "screen",
// "created_unix_ms": 5}.
std::string record_text(std::string_view path, std::uint64_t created, std::string_view extra = "") {
  return "{\"path\": \"" + std::string(path) + "\", \"scene\": \"screen\", \"created_unix_ms\": " +
         std::to_string(created) + std::string(extra) + "}";
}

// A row's scene is "camera" and a record's is "screen", so a test can tell which source a listed
// field came from.
LibraryRow row(std::string path, std::uint64_t created = 0) {
  LibraryRow r;
  r.path = std::move(path);
  r.scene = "camera";
  r.created_unix_ms = created;
  return r;
}

std::vector<std::string> paths_of(const std::vector<SessionEntry>& list) {
  std::vector<std::string> paths;
  for (const auto& e : list) paths.push_back(e.path);
  return paths;
}

class LibraryTest : public ::testing::Test {
 protected:
  // Takes live in "videos", apart from "lib", which shows that records are found by file name,
  // whatever folder holds the take.
  void SetUp() override {
    auto dir = kestro::sys::TempDir::create();
    ASSERT_TRUE(dir);
    tmp_.emplace(std::move(*dir));
    lib = tmp_->path() / "lib";
    videos = tmp_->path() / "videos";
    fs::create_directories(lib);
    fs::create_directories(videos);
  }
  void save(const Catalog& catalog) { ASSERT_TRUE(kestro::project::save_catalog(lib, catalog)); }
  // Writes a take file with the given bytes, which need not be real media, and answers its path.
  std::string take(std::string_view name, std::string_view bytes = "media") {
    put(videos / name, bytes);
    return (videos / name).string();
  }

  std::optional<kestro::sys::TempDir> tmp_;
  fs::path lib;
  fs::path videos;
};

// --- Indexing

TEST_F(LibraryTest, IndexingWritesTheElevenKeyRecordAndTheCatalogRow) {
  const std::string a = take("a.mp4");
  auto entry = index_recording(lib, a, "screen_and_camera");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->path, a);
  EXPECT_EQ(entry->scene, "screen_and_camera");
  // The time comes from the wall clock; more than 1.6e12 rules out zero and seconds.
  EXPECT_GT(entry->created_unix_ms, 1'600'000'000'000u);
  EXPECT_EQ(entry->project_id, "");

  const std::string text = slurp(lib / "a.mp4.json");
  // The exact pretty text: all eleven keys with their defaults written, and no final line feed.
  EXPECT_EQ(text, "{\n  \"path\": \"" + a + "\",\n  \"scene\": \"screen_and_camera\",\n  \"created_unix_ms\": " +
                      std::to_string(entry->created_unix_ms) +
                      ",\n  \"thumbnail\": \"\",\n  \"folder_id\": \"\",\n  \"category_id\": \"\",\n"
                      "  \"tags\": [],\n  \"project_id\": \"\",\n  \"title\": \"\",\n  \"transcript\": \"\",\n"
                      "  \"trashed\": false\n}");
  auto catalog = kestro::project::load_catalog(lib);
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->rows.size(), 1u);
  EXPECT_EQ(catalog->rows[0].path, a);
  EXPECT_EQ(catalog->rows[0].scene, "screen_and_camera");
  EXPECT_EQ(catalog->rows[0].created_unix_ms, entry->created_unix_ms);
  EXPECT_EQ(catalog->rows[0].project_id, "");
}

TEST_F(LibraryTest, IndexingFilesTheTakeUnderTheCurrentProject) {
  Catalog catalog;
  kestro::project::NamedProject project;
  project.id = "proj-1";
  project.name = "Launch";
  catalog.projects.push_back(project);
  // The current project must be saved before indexing, because index_recording reads it from the
  // catalog.
  catalog.current_project = "proj-1";
  save(catalog);

  const std::string a = take("a.mp4");
  auto entry = index_recording(lib, a, "screen");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->project_id, "proj-1");
  auto record = read_take_record(slurp(lib / "a.mp4.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->project_id, "proj-1");
  auto after = kestro::project::load_catalog(lib);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->rows.size(), 1u);
  // The assign dispatch reaches the catalog's row as well as the record.
  EXPECT_EQ(after->rows[0].project_id, "proj-1");
}

TEST_F(LibraryTest, IndexingAPathWithoutFileNameNotesTheRowButWritesNoRecord) {
  // "/" has no file name, but the catalog row is noted before the record path is worked out.
  auto entry = index_recording(lib, "/", "screen");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "recording path has no file name");
  auto catalog = kestro::project::load_catalog(lib);
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->rows.size(), 1u);
  EXPECT_EQ(catalog->rows[0].path, "/");
  // The only JSON file left in the library is the catalog's own, so no record was written.
  for (const auto& item : fs::directory_iterator(lib)) {
    if (item.path().extension() == ".json") {
      EXPECT_EQ(item.path().filename(), "studio-catalog.json");
    }
  }
}

TEST_F(LibraryTest, IndexingReplacesBadBytesInPathAndRecordName) {
  // "\xff" is not valid UTF-8. The lossy conversion turns it into U+FFFD (EF BF BD) in the stored
  // path and in the record's file name, while the take on disk keeps the raw byte.
  const std::string bad = (videos / "t\xff.mp4").string();
  put(bad, "x");
  auto entry = index_recording(lib, bad, "screen");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->path, (videos / "t\xEF\xBF\xBD.mp4").string());
  EXPECT_TRUE(fs::exists(lib / "t\xEF\xBF\xBD.mp4.json"));
  // The listing finds the record under its replaced name and answers the stored text path.
  const auto list = list_library(lib);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, entry->path);
}

TEST_F(LibraryTest, IndexingIntoAFolderThatCannotBeMadeFails) {
  put(tmp_->path() / "file", "x");
  auto entry = index_recording(tmp_->path() / "file" / "lib", take("a.mp4"), "screen");
  ASSERT_FALSE(entry);
  // The error is the system's text for making a folder under a regular file.
  EXPECT_EQ(entry.error(), "Not a directory (os error 20)");
}

// --- Reading record files

TEST(TakeRecordReading, AcceptsObjectsAndArraysOfTheRecordAndNothingElse) {
  struct Case {
    std::string text;
    bool reads;
  };
  // Objects need the three required keys with well-typed values. Arrays hold three to eleven
  // values by position. Trailing text, a negative time, a repeated key, or a wrong type refuses
  // the text.
  const std::vector<Case> cases = {
      {R"({"path":"/a","scene":"screen","created_unix_ms":5})", true},
      {R"({"path":"/a","scene":"screen","created_unix_ms":5,"extra":{"x":[1,2]}})", true},
      {R"({"path":"/a","scene":"screen"})", false},                                 // no time
      {R"({"path":"/a","path":"/b","scene":"screen","created_unix_ms":5})", false},  // key given twice
      {R"({"path":"/a","scene":"screen","created_unix_ms":-1})", false},
      {R"({"path":"/a","scene":"screen","created_unix_ms":5,"trashed":"no"})", false},
      {R"({"path":"/a","scene":"screen","created_unix_ms":5,"tags":[1]})", false},
      {R"({"path":"/a","scene":"screen","created_unix_ms":5} x)", false},
      {R"({"p\u0061th":"/a","scene":"screen","created_unix\u005fms":5})", true},  // escaped keys
      {R"(["/a","screen",5])", true},
      {R"(["/a","screen",5,"t","f","c",["x"],"p","T","words",true])", true},
      {R"(["/a","screen"])", false},
      {R"(["/a","screen",5,"t","f","c",["x"],"p","T","words",true,1])", false},
      {"[]", false},
      {"", false},
      {"17", false},
  };
  for (const Case& c : cases) {
    // Only the one-way promise of the quick look is checked: it may accept text that then fails to
    // read.
    const bool fast = may_be_take_record(c.text);
    const bool reads = read_take_record(c.text).has_value();
    EXPECT_EQ(reads, c.reads) << c.text;
    // The quick look never turns away what reads.
    if (reads) {
      EXPECT_TRUE(fast) << c.text;
    }
  }
  // Array positions follow key order: the seventh value is tags, the ninth title, the eleventh
  // trashed.
  auto full = read_take_record(R"(["/a","screen",5,"t","f","c",["x"],"p","T","words",true])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(full->title, "T");
  EXPECT_TRUE(full->trashed);
}

// --- Listing

TEST_F(LibraryTest, RowValuesAreLaidOverRecordsEvenWhenEmpty) {
  const std::string a = take("a.mp4");
  // The record holds stale values for every field the catalog row overrides.
  put(lib / "a.mp4.json",
      record_text(a, 100,
                  R"(, "title": "Old", "tags": ["old"], "folder_id": "f0", "category_id": "c0",
                     "project_id": "p0", "thumbnail": "/x.jpg", "transcript": "stale words")"));
  Catalog catalog;
  LibraryRow r = row(a, 999);
  // An empty value in the row still wins: title "" replaces "Old".
  r.title = "";
  r.tags = {"new"};
  r.folder_id = "f1";
  r.category_id = "";
  r.project_id = "p1";
  r.thumbnail = "";
  catalog.rows.push_back(r);
  // Ready captions become the transcript, their cue texts joined with a space, replacing the
  // record's words.
  kestro::project::CaptionDocument doc;
  doc.status.state = "ready";
  doc.status.cues = {{0, 10, "hello"}, {10, 20, "there"}};
  catalog.captions.emplace(a, doc);
  save(catalog);

  const auto list = list_library(lib);
  ASSERT_EQ(list.size(), 1u);
  const SessionEntry& e = list[0];
  EXPECT_EQ(e.scene, "screen");          // the record's
  EXPECT_EQ(e.created_unix_ms, 100u);   // the record's
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(e.tags, std::vector<std::string>{"new"});
  EXPECT_EQ(e.folder_id, "f1");
  EXPECT_EQ(e.category_id, "");
  EXPECT_EQ(e.project_id, "p1");
  EXPECT_EQ(e.transcript, "hello there");
  EXPECT_EQ(e.thumbnail, "");
}

TEST_F(LibraryTest, HiddenTakesAndFilesThatAreNotRecordsAreLeftOut) {
  const std::string kept = take("kept.mp4");
  const std::string discarded = take("discarded.mp4");
  const std::string trashed_row = take("trashed-row.mp4");
  const std::string trashed_record = take("trashed-record.mp4");
  put(lib / "kept.mp4.json", record_text(kept, 10));
  put(lib / "discarded.mp4.json", record_text(discarded, 11));
  put(lib / "trashed-row.mp4.json", record_text(trashed_row, 12));
  put(lib / "trashed-record.mp4.json", record_text(trashed_record, 13, ", \"trashed\": true"));
  // Not records: an upper-case ".JSON" extension, a record whose text holds invalid UTF-8, JSON of
  // another shape, and a folder named like a record.
  put(lib / "notes.JSON", record_text(take("upper.mp4"), 14));
  put(lib / "latin1.json", record_text(take("l\xe9.mp4"), 15));
  put(lib / "timeline.json", R"({"tracks": [], "clips": []})");
  put(lib / "wave.json", "[1,2,3]");
  put(lib / "dir.json" / "inner", "x");

  Catalog catalog;
  // Hidden takes: a discarded path, a row marked trashed (even though its record is not), and a
  // record marked trashed itself.
  catalog.discarded.push_back(discarded);
  LibraryRow t = row(trashed_row, 12);
  t.trashed = true;
  catalog.rows.push_back(t);
  save(catalog);

  EXPECT_EQ(paths_of(list_library(lib)), std::vector<std::string>{kept});
}

TEST_F(LibraryTest, RowsWithoutRecordsAreListedWhenTheirTakeIsOnDisk) {
  // A record is listed even when its take file is gone. A row, though, needs a regular file on
  // disk.
  const std::string record_only = (videos / "gone.mp4").string();  // never made: still listed
  put(lib / "gone.mp4.json", record_text(record_only, 30));
  const std::string row_only = take("row-only.mp4");
  Catalog catalog;
  LibraryRow r = row(row_only, 20);
  r.title = "From the catalog";
  r.tags = {"a", "b"};
  catalog.rows.push_back(r);
  catalog.rows.push_back(row((videos / "missing.mp4").string(), 40));  // no file: not listed
  catalog.rows.push_back(row(videos.string(), 41));                      // a folder: not listed
  catalog.rows.push_back(row(row_only, 50));                             // the same path again: once
  save(catalog);

  const auto list = list_library(lib);
  // Newest first: the record at 30 comes before the row at 20. The duplicate row at 50 is dropped,
  // because the first row for a path wins.
  ASSERT_EQ(paths_of(list), (std::vector<std::string>{record_only, row_only}));
  // Without a record, every field comes from the row.
  EXPECT_EQ(list[1].scene, "camera");
  EXPECT_EQ(list[1].created_unix_ms, 20u);
  EXPECT_EQ(list[1].title, "From the catalog");
  EXPECT_EQ(list[1].tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(list[1].trashed);
}

TEST_F(LibraryTest, NewestFirstAndEqualTimesKeepRecordsBeforeRows) {
  const std::string old_take = take("old.mp4");
  const std::string new_take = take("new.mp4");
  const std::string tie_record = take("tie-record.mp4");
  const std::string tie_row = take("tie-row.mp4");
  put(lib / "old.mp4.json", record_text(old_take, 1));
  put(lib / "new.mp4.json", record_text(new_take, 9));
  put(lib / "tie-record.mp4.json", record_text(tie_record, 5));
  Catalog catalog;
  catalog.rows.push_back(row(tie_row, 5));
  save(catalog);
  // Sorted by created time, newest first; at the equal time 5, the record comes before the row.
  EXPECT_EQ(paths_of(list_library(lib)), (std::vector<std::string>{new_take, tie_record, tie_row, old_take}));
}

TEST_F(LibraryTest, ThumbnailsBesideTheTakeAreFilledOnlyWhenNotEmpty) {
  const std::string a = take("a.mp4");
  const std::string b = take("b.mp4");
  const std::string c = take("c.mp4");
  put(lib / "a.mp4.json", record_text(a, 3));
  put(lib / "b.mp4.json", record_text(b, 2));
  put(lib / "c.mp4.json", record_text(c, 1));
  // The file beside the take is the take path plus ".jpg"; an empty one counts as absent. A
  // thumbnail named by a row is kept without looking at the disk.
  put(videos / "a.mp4.jpg", "jpeg");
  put(videos / "b.mp4.jpg", "");
  put(videos / "c.mp4.jpg", "jpeg");
  Catalog catalog;
  LibraryRow named = row(c, 1);
  named.thumbnail = "/elsewhere/none.jpg";  // named by the row: kept even though it does not exist
  catalog.rows.push_back(named);
  save(catalog);

  const auto list = list_library(lib);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].thumbnail, (videos / "a.mp4.jpg").string());
  EXPECT_EQ(list[1].thumbnail, "");
  EXPECT_EQ(list[2].thumbnail, "/elsewhere/none.jpg");
  EXPECT_EQ(thumbnail_path("/videos/a.mp4"), fs::path("/videos/a.mp4.jpg"));
  // A path with no file name falls back to "take.jpg" in its folder.
  EXPECT_EQ(thumbnail_path("/"), fs::path("/take.jpg"));
}

TEST_F(LibraryTest, AnUnreadableCatalogCountsAsEmptyAndAMissingFolderListsNothing) {
  const std::string a = take("a.mp4");
  put(lib / "a.mp4.json", record_text(a, 3));
  // A damaged catalog only drops the rows; records are still listed. A missing folder and an empty
  // one both list nothing.
  put(lib / "studio-catalog.json", "{ not json");
  EXPECT_EQ(paths_of(list_library(lib)), std::vector<std::string>{a});
  EXPECT_TRUE(list_library(tmp_->path() / "nowhere").empty());
  const auto empty = tmp_->path() / "empty";
  fs::create_directories(empty);
  EXPECT_TRUE(list_library(empty).empty());
}

TEST_F(LibraryTest, TheReplyCarriesTheElevenKeysInOrder) {
  SessionEntry e;
  e.path = "/a.mp4";
  e.scene = "screen";
  e.created_unix_ms = 7;
  e.tags = {"x"};
  // Compact output keeps the order of json_fields, defaults included.
  EXPECT_EQ(kestro::json::to_string(std::vector<SessionEntry>{e}),
            R"([{"path":"/a.mp4","scene":"screen","created_unix_ms":7,"thumbnail":"","folder_id":"",)"
            R"("category_id":"","tags":["x"],"project_id":"","title":"","transcript":"","trashed":false}])");
}

}  // namespace
}  // namespace kestrova::library
