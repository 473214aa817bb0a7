// The catalog store: loading, the write sequence, saving, the lock and the three repairs, on real files.

#include "kestro/project/catalog/catalog_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own temporary directory. folder_ names a library folder inside it that is not
// created, so every test starts from an absent catalog folder. temp_ is optional because the
// directory can only be made, with ASSERT, inside SetUp.
class CatalogStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = sys::TempDir::create({}, "catalog-store-");
    ASSERT_TRUE(dir.has_value());
    temp_.emplace(std::move(*dir));
    folder_ = temp_->path() / "library";
  }

  // Where the catalog itself lives inside the library folder.
  fs::path file() const { return folder_ / CATALOG_FILE; }

  // Writes raw bytes to a path, making its parent folders first. The stream is closed at the end
  // of the statement, so the bytes are on disk before the next line runs.
  void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file that cannot be read compares as the marker text, so checks fail with a readable value
  // instead of stopping.
  std::string bytes(const fs::path& path) const {
    auto text = sys::read_file(path);
    return text ? *text : std::string("<unreadable>");
  }
  // Names in the folder other than the catalog and its lock: temporary files that a save left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // directory_iterator throws when folder_ is absent, so this is called only after a save has
    // made the folder.
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != CATALOG_FILE && name != CATALOG_LOCK_FILE) names.push_back(name);
    }
    return names;
  }

  std::optional<sys::TempDir> temp_;
  fs::path folder_;
};

// The error text of a result, for readable failures.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("<no error>") : result.error();
}

// Adds one recovery offer under update_catalog and answers its id, which is drawn from the
// catalog's seq counter. From seq 0 the id is recover-1; from seq 4 it is recover-5.
std::expected<std::string, std::string> add_offer(const fs::path& folder, std::string path) {
  return update_catalog(folder, [&](Catalog& catalog) -> std::expected<std::string, std::string> {
    std::string id = catalog.next_id("recover");
    catalog.recovery.push_back(RecoveryOffer{id, "recording", std::move(path)});
    return id;
  });
}

// Reading an absent folder answers the default catalog and creates nothing. The first write makes
// the folder, the lock file and the catalog, and leaves no temporary file behind.
TEST_F(CatalogStore, AbsentFolderReadsAsTheDefaultAndOnlyAWriteCreatesFiles) {
  EXPECT_EQ(load_catalog(folder_), default_catalog());
  EXPECT_EQ(load_ready(folder_), default_catalog());
  EXPECT_FALSE(fs::exists(folder_));

  ASSERT_EQ(add_offer(folder_, "/rec/a.mp4"), "recover-1");
  EXPECT_TRUE(fs::is_regular_file(folder_ / CATALOG_LOCK_FILE));
  auto catalog = load_catalog(folder_);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(catalog->seq, 1u);
  EXPECT_EQ(catalog->kits.size(), 1u);  // the default catalog was the start
  ASSERT_EQ(catalog->recovery.size(), 1u);
  EXPECT_EQ(catalog->recovery[0].path, "/rec/a.mp4");
  // The file holds exactly what write_catalog gives for the catalog read back.
  EXPECT_EQ(bytes(file()), *write_catalog(*catalog));
  EXPECT_TRUE(leftovers().empty());

  // Files are made with 0666 and folders with 0777, less the creation mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // umask can only be read by setting it, so it was set to 0 and then put back. With a mask of
  // 022, the file must be 0644 and the folder 0755.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(CatalogStore, ReadFailuresAreReportedWithTheReadersText) {
  struct Case {
    std::string name;
    std::string content;  // "<dir>": a folder in the file's place
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "could not read the studio catalog: EOF while parsing a value at line 1 column 0"},
      {"not utf-8", "{\"current_project\": \"\xff\"}",
       "could not read the studio catalog: stream did not contain valid UTF-8"},
      {"folder", "<dir>", "could not read the studio catalog: Is a directory (os error 21)"},
      {"cut short", "{\"seq\": 1",
       "could not read the studio catalog: EOF while parsing an object at line 1 column 9"},
      {"nested", "{\n  \"rows\": [\n    {\"path\": \"/a\", \"scene\": \"screen\"}\n  ]\n}",
       "could not read the studio catalog: missing field `created_unix_ms` at line 3 column 37"},
      {"huge number", "{\"presets\": [{\"id\": \"p\", \"name\": \"n\", \"mix\": {\"mic\": 1e400}}]}",
       "could not read the studio catalog: number out of range at line 1 column 58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    if (c.content == "<dir>") {
      // create_directories on the catalog's own path puts a folder where the file should be.
      fs::create_directories(file());
    } else {
      put(file(), c.content);
    }
    EXPECT_EQ(error_of(load_catalog(folder_)), c.error);
    EXPECT_EQ(error_of(load_ready(folder_)), c.error);
    // A catalog that does not read is never overwritten: the write sequence stops before the change.
    bool changed = false;
    const auto written = update_catalog(folder_, [&](Catalog&) -> std::expected<void, std::string> {
      changed = true;
      return {};
    });
    EXPECT_EQ(error_of(written), c.error);
    // The change was never called, so the failure came from the read that precedes it.
    EXPECT_FALSE(changed);
    // A folder cannot be read back as bytes, so only file contents are compared.
    if (c.content != "<dir>") {
      EXPECT_EQ(bytes(file()), c.content);
    }
  }
}

// A dangling link and a path under a plain file both read as the default catalog, unlike a folder
// in the file's place, which is an error in the test above.
TEST_F(CatalogStore, UnreachableFileStandsInAsTheDefault) {
  fs::create_directories(folder_);
  fs::create_symlink(folder_ / "nowhere.json", file());  // a link that points nowhere
  EXPECT_EQ(load_catalog(folder_), default_catalog());
  put(temp_->path() / "plain", "x");  // a file where a folder should be
  EXPECT_EQ(load_catalog(temp_->path() / "plain" / "library"), default_catalog());
}

// Save failures carry the prefix could not save, followed by the system's message and its number.
// lock_catalog, save_catalog and update_catalog all give it for a folder under a plain file.
TEST_F(CatalogStore, SaveAndLockFailuresLeaveThePreviousCatalogWhole) {
  // The folder cannot be made: a file stands in its way.
  put(temp_->path() / "plain", "x");
  const fs::path blocked = temp_->path() / "plain" / "library";
  EXPECT_EQ(lock_catalog(blocked).error(), "could not save: Not a directory (os error 20)");
  EXPECT_EQ(save_catalog(blocked, Catalog{}),
            std::unexpected(std::string("could not save: Not a directory (os error 20)")));
  EXPECT_EQ(add_offer(blocked, "/a").error(), "could not save: Not a directory (os error 20)");

  // The lock file cannot be opened.
  fs::create_directories(folder_ / CATALOG_LOCK_FILE);
  // A folder at the lock file's name fails the lock with the system's Is a directory message.
  EXPECT_EQ(lock_catalog(folder_).error(), "could not save: Is a directory (os error 21)");
  // Removed so that later saves in this test can lock.
  fs::remove(folder_ / CATALOG_LOCK_FILE);

  // The rename fails: a folder holds the catalog's name. Nothing is left beside it.
  fs::create_directories(file() / "inside");
  EXPECT_EQ(save_catalog(folder_, Catalog{}),
            std::unexpected(std::string("could not save: Is a directory (os error 21)")));
  // The folder holding the name has content, so the rename cannot replace it and it stays. The
  // temporary file written before the rename is gone.
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
  EXPECT_TRUE(leftovers().empty());
  // Cleared so that the next add_offer can save.
  fs::remove_all(file());

  // A number that is not finite: the writer's text alone, and the old file stays.
  ASSERT_TRUE(add_offer(folder_, "/a").has_value());
  const std::string before = bytes(file());
  const auto refused = update_catalog(folder_, [](Catalog& catalog) -> std::expected<void, std::string> {
    catalog.projects.emplace_back().id = "proj-9";
    catalog.projects.back().mix.mic = std::numeric_limits<double>::quiet_NaN();
    return {};
  });
  // The writer's refusal comes back without the could not save prefix, and neither the file nor
  // any temporary file changes.
  EXPECT_EQ(refused, std::unexpected(std::string("a number is not finite")));
  EXPECT_EQ(bytes(file()), before);
  EXPECT_TRUE(leftovers().empty());
}

// The change bumps seq with next_id and then fails. Neither that change nor the repair of the
// empty bindings reaches the file.
TEST_F(CatalogStore, FailedChangeSavesNothingAndReleasesTheLock) {
  // A catalog whose repair would change it: the repair is not saved when the change fails.
  const std::string text = R"({"seq": 4, "shortcuts": {"bindings": {}}})";
  put(file(), text);
  const auto failed = update_catalog(folder_, [](Catalog& catalog) -> std::expected<int, std::string> {
    catalog.next_id("proj");
    return std::unexpected(std::string("that project is not in the list"));
  });
  EXPECT_EQ(failed, std::unexpected(std::string("that project is not in the list")));
  EXPECT_EQ(bytes(file()), text);
  // The lock can be taken again, so the failed change did not keep it.
  EXPECT_TRUE(sys::FileLock::try_acquire(folder_ / CATALOG_LOCK_FILE).has_value());

  // A change that succeeds saves the repair with it.
  ASSERT_EQ(add_offer(folder_, "/a"), "recover-5");
  // seq was 4, so the offer above got recover-5. The repair of the empty bindings, saved with it,
  // adds only go_live.
  EXPECT_EQ(load_catalog(folder_)->shortcuts.bindings,
            (decltype(ShortcutMap::bindings){{"go_live", "CommandOrControl+Shift+L"}}));
  EXPECT_TRUE(sys::FileLock::try_acquire(folder_ / CATALOG_LOCK_FILE).has_value());
}

// A second acquire of the lock file fails even inside the process that holds it; release frees it.
TEST_F(CatalogStore, TwoLocksInOneProcessExcludeEachOther) {
  auto first = lock_catalog(folder_);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(sys::FileLock::try_acquire(folder_ / CATALOG_LOCK_FILE).has_value());
  first->release();
  EXPECT_TRUE(sys::FileLock::try_acquire(folder_ / CATALOG_LOCK_FILE).has_value());
}

// load_catalog answers the file as it is, while load_ready runs the repair and saves it. record,
// which sat on the go-live chord, returns to CommandOrControl+Shift+R, go_live takes that chord,
// and stop stays on F2.
TEST_F(CatalogStore, ReadyLoadSavesARepairOnceThenTakesNoLock) {
  const std::string text =
      R"({"shortcuts": {"bindings": {"record": "CommandOrControl+Shift+L", "stop": "F2"}}})";
  put(file(), text);
  EXPECT_EQ(load_catalog(folder_)->shortcuts.bindings.at("record"),
            "CommandOrControl+Shift+L");  // unrepaired

  auto ready = load_ready(folder_);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  EXPECT_EQ(
      ready->shortcuts.bindings,
      (decltype(ShortcutMap::bindings){
          {"go_live", "CommandOrControl+Shift+L"}, {"record", "CommandOrControl+Shift+R"}, {"stop", "F2"}}));
  EXPECT_EQ(load_catalog(folder_), ready);  // saved
  const std::string saved = bytes(file());

  // Nothing left to repair: no lock is taken (this one is held meanwhile) and nothing is written.
  auto held = lock_catalog(folder_);
  ASSERT_TRUE(held.has_value());
  // Runs on another thread while the lock is held. It must finish within ten seconds, which it
  // could not do if it waited for the lock.
  auto again = std::async(std::launch::async, [&] { return load_ready(folder_); });
  const bool finished = again.wait_for(10s) == std::future_status::ready;
  // Released before the ASSERT so that a load_ready stuck on the lock can end; otherwise the
  // future's destructor, which waits for its async task, would block the test.
  held->release();
  ASSERT_TRUE(finished) << "load_ready waited for the lock";
  EXPECT_EQ(again.get(), ready);
  EXPECT_EQ(bytes(file()), saved);
}

// Each case: a catalog before the repair, whether the repair changes it, and the catalog after it.
struct RepairCase {
  std::string name;
  std::string before;
  // What prepare_catalog must answer for before.
  bool changed;
  std::string after;  // empty: unchanged
};

// Default bindings with some entries replaced; the empty chord removes an entry.
std::string bindings(std::map<std::string, std::string> changes) {
  // Starts from the defaults, so each case states only what differs.
  ShortcutMap map = default_shortcut_map();
  for (auto& [action, chord] : changes) {
    // An empty chord removes the action instead of binding it.
    if (chord.empty()) {
      map.bindings.erase(action);
    } else {
      map.bindings.insert_or_assign(action, chord);
    }
  }
  // The map's JSON, placed by the cases under a shortcuts key.
  return json::to_string(map);
}

// proj-b is listed before proj-a. The fragment has no braces, so it can be spliced into a catalog
// text.
const std::string kTwoProjects =
    R"("projects": [{"id": "proj-b", "name": "B"}, {"id": "proj-a", "name": "A"}])";

// A row's JSON with the three required fields plus the given folder and project.
std::string row(std::string path, std::string folder, std::string project) {
  return R"({"path": ")" + path + R"(", "scene": "screen", "created_unix_ms": 1, "folder_id": ")" + folder +
         R"(", "project_id": ")" + project + R"("})";
}

std::vector<RepairCase> repair_cases() {
  // The go-live chord, which the cases below put on other actions.
  const std::string L = "CommandOrControl+Shift+L";
  // Binds thirteen made-up actions, x0 to x12, to CommandOrControl+Shift with Y, B, G and the ten
  // digits, so none of those chords is free.
  std::map<std::string, std::string> spares_taken;
  int n = 0;
  for (const char* chord : {"Y", "B", "G", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}) {
    spares_taken["x" + std::to_string(n++)] = std::string("CommandOrControl+Shift+") + chord;
  }
  std::map<std::string, std::string> library_stuck = spares_taken;
  // library sits on the go-live chord with no such chord free, and must end on Alt+Shift+library.
  library_stuck["library"] = L;
  std::map<std::string, std::string> library_moved = spares_taken;
  library_moved["library"] = "Alt+Shift+library";

  // From seq 7, proj-b's rows in the shared loose folder go to a new folder-8, folder-1 passes to
  // proj-a, and seq becomes 8. When that folder also holds a row of no project, folder-1 stays
  // loose with that row. proj-a then gets folder-8 and proj-b folder-9, though proj-b is listed
  // first, and seq ends at 9. go_live on F5, or on the right chord in other letter case, repairs
  // back to the default catalog, which the text {} stands for.
  return {
      {"default bindings", "{}", false, ""},
      {"record on the go-live chord, go_live missing",
       R"({"shortcuts": )" + bindings({{"record", L}, {"go_live", ""}}) + "}", true,
       R"({"shortcuts": )" + bindings({}) + "}"},
      {"record and stop move together", R"({"shortcuts": )" + bindings({{"record", L}, {"stop", L}}) + "}",
       true, R"({"shortcuts": )" + bindings({}) + "}"},
      {"stop alone goes back beside record", R"({"shortcuts": )" + bindings({{"stop", L}}) + "}", true,
       R"({"shortcuts": )" + bindings({}) + "}"},
      {"own default taken: first free spare",
       R"({"shortcuts": )" + bindings({{"editor", L}, {"x", "CommandOrControl+Shift+E"}}) + "}", true,
       R"({"shortcuts": )" +
           bindings({{"editor", "CommandOrControl+Shift+B"}, {"x", "CommandOrControl+Shift+E"}}) + "}"},
      {"no spare free", R"({"shortcuts": )" + bindings(library_stuck) + "}", true,
       R"({"shortcuts": )" + bindings(library_moved) + "}"},
      {"an action outside the table", R"({"shortcuts": {"bindings": {"custom": ")" + L + R"("}}})", true,
       R"({"shortcuts": {"bindings": {"custom": "CommandOrControl+Shift+Y", "go_live": ")" + L + R"("}}})"},
      {"go_live elsewhere", R"({"shortcuts": )" + bindings({{"go_live", "F5"}}) + "}", true, "{}"},
      {"go_live differs only in case",
       R"({"shortcuts": )" + bindings({{"go_live", "commandorcontrol+shift+l"}}) + "}", true, "{}"},

      {"loose folder with rows of two projects",
       R"({"seq": 7, )" + kTwoProjects + R"(, "folders": [{"id": "folder-1", "name": "Shared"}], "rows": [)" +
           row("/1", "folder-1", "proj-b") + "," + row("/2", "folder-1", "proj-a") + "," +
           row("/3", "folder-1", "proj-b") + "]}",
       true,
       R"({"seq": 8, "projects": [{"id": "proj-b", "name": "B", "folders": ["Shared"]},)"
       R"( {"id": "proj-a", "name": "A", "folders": ["Shared"]}],)"
       R"( "folders": [{"id": "folder-1", "name": "Shared", "project_id": "proj-a"},)"
       R"( {"id": "folder-8", "name": "Shared", "project_id": "proj-b"}], "rows": [)" +
           row("/1", "folder-8", "proj-b") + "," + row("/2", "folder-1", "proj-a") + "," +
           row("/3", "folder-8", "proj-b") + "]}"},
      {"loose folder also holding a row of no project",
       R"({"seq": 7, )" + kTwoProjects + R"(, "folders": [{"id": "folder-1", "name": "Shared"}], "rows": [)" +
           row("/1", "folder-1", "proj-b") + "," + row("/2", "folder-1", "proj-a") + "," +
           row("/3", "folder-1", "") + "]}",
       true,
       R"({"seq": 9, "projects": [{"id": "proj-b", "name": "B", "folders": ["Shared"]},)"
       R"( {"id": "proj-a", "name": "A", "folders": ["Shared"]}],)"
       R"( "folders": [{"id": "folder-1", "name": "Shared"}, {"id": "folder-8", "name": "Shared", "project_id": "proj-a"},)"
       R"( {"id": "folder-9", "name": "Shared", "project_id": "proj-b"}], "rows": [)" +
           row("/1", "folder-9", "proj-b") + "," + row("/2", "folder-8", "proj-a") + "," +
           row("/3", "folder-1", "") + "]}"},
      {"loose folder emptied into an existing folder of its project is removed",
       R"({"projects": [{"id": "proj-a", "name": "A", "folders": ["Shared"]}],)"
       R"( "folders": [{"id": "folder-1", "name": "Shared"}, {"id": "folder-2", "name": "Shared", "project_id": "proj-a"}],)"
       R"( "rows": [)" +
           row("/1", "folder-1", "proj-a") + "]}",
       true,
       R"({"projects": [{"id": "proj-a", "name": "A", "folders": ["Shared"]}],)"
       R"( "folders": [{"id": "folder-2", "name": "Shared", "project_id": "proj-a"}], "rows": [)" +
           row("/1", "folder-2", "proj-a") + "]}"},
      {"a trashed row moves with its project's rows",
       R"({"seq": 3, )" + kTwoProjects + R"(, "folders": [{"id": "folder-1", "name": "F"}], "rows": [)" +
           row("/1", "folder-1", "proj-a") +
           R"(], "trash": [{"id": "trash-2", "kind": "take", "path": "/2", "row": )" +
           row("/2", "folder-1", "proj-b") + "}]}",
       true,
       R"({"seq": 4, "projects": [{"id": "proj-b", "name": "B", "folders": ["F"]}, {"id": "proj-a", "name": "A", "folders": ["F"]}],)"
       R"( "folders": [{"id": "folder-1", "name": "F", "project_id": "proj-a"}, {"id": "folder-4", "name": "F", "project_id": "proj-b"}],)"
       R"( "rows": [)" +
           row("/1", "folder-1", "proj-a") +
           R"(], "trash": [{"id": "trash-2", "kind": "take", "path": "/2", "row": )" +
           row("/2", "folder-4", "proj-b") + "}]}"},
      {"loose folders left alone: rows of no project, of a lost project, no rows, a blank name",
       R"({"projects": [{"id": "proj-a", "name": "A"}], "folders": [{"id": "folder-1", "name": "Loose"},)"
       R"( {"id": "folder-2", "name": "Gone"}, {"id": "folder-3", "name": "Empty"}, {"id": "folder-4", "name": " "}], "rows": [)" +
           row("/1", "folder-1", "") + "," + row("/2", "folder-2", "proj-lost") + "," +
           row("/3", "folder-4", "proj-a") + "]}",
       false, ""},
      {"a listed folder name gets its record",
       R"({"seq": 2, "projects": [{"id": "proj-a", "name": "A", "folders": ["Drafts", "Finals"]}],)"
       R"( "folders": [{"id": "folder-1", "name": "Drafts", "project_id": "proj-a"}, {"id": "folder-2", "name": "Finals"}]})",
       true,
       R"({"seq": 3, "projects": [{"id": "proj-a", "name": "A", "folders": ["Drafts", "Finals"]}],)"
       R"( "folders": [{"id": "folder-1", "name": "Drafts", "project_id": "proj-a"}, {"id": "folder-2", "name": "Finals"},)"
       R"( {"id": "folder-3", "name": "Finals", "project_id": "proj-a"}]})"},
  };
}

// For each case the repair must report the expected change and give the expected catalog. Pretty
// text is compared so that a failure shows the difference, and an empty after means the catalog
// must equal its state before.
TEST(CatalogRepair, Table) {
  for (const auto& c : repair_cases()) {
    SCOPED_TRACE(c.name);
    auto catalog = read_catalog(c.before);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
    const Catalog before = *catalog;
    const auto changed = prepare_catalog(*catalog);
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(*changed, c.changed);
    if (c.after.empty()) {
      EXPECT_EQ(*catalog, before);
    } else {
      auto expected = read_catalog(c.after);
      ASSERT_TRUE(expected.has_value()) << expected.error().to_string();
      EXPECT_EQ(json::to_string_pretty(*catalog), json::to_string_pretty(*expected));
    }
    // The repair converges.
    const Catalog repaired = *catalog;
    // A second repair must find nothing to change and leave the catalog as the first left it.
    EXPECT_EQ(prepare_catalog(*catalog), false);
    EXPECT_EQ(*catalog, repaired);
  }
}

// These two catalogs stay outside the table because its convergence check would not hold for them:
// one fails, and the other reports a change on every pass.
TEST(CatalogRepair, ProjectFolderNames) {
  // A blank listed name fails every repaired load.
  auto blank = read_catalog(R"({"projects": [{"id": "proj-a", "name": "A", "folders": ["  "]}]})");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(prepare_catalog(*blank), std::unexpected(std::string("a folder needs a name")));

  // A listed name found only after trimming counts as a change on every load, and makes nothing.
  auto padded =
      read_catalog(R"({"projects": [{"id": "proj-a", "name": "A", "folders": [" Drafts"]}],)"
                   R"( "folders": [{"id": "folder-1", "name": "Drafts", "project_id": "proj-a"}]})");
  ASSERT_TRUE(padded.has_value());
  const Catalog before = *padded;
  EXPECT_EQ(prepare_catalog(*padded), true);
  EXPECT_EQ(prepare_catalog(*padded), true);
  EXPECT_EQ(*padded, before);
}

// add_folder trims spaces, here including the ideographic space U+3000, and draws ids from seq, so
// from 5 the first folder is folder-6. The trimmed name is added to the project's list.
TEST(CatalogRepair, AddFolderAndRepoint) {
  auto catalog = *read_catalog(R"({"seq": 5, "projects": [{"id": "proj-a", "name": "A"}]})");
  EXPECT_EQ(add_folder(catalog, " Drafts\u3000", "proj-a"), "folder-6");
  EXPECT_EQ(catalog.projects[0].folders, std::vector<std::string>{"Drafts"});
  EXPECT_EQ(add_folder(catalog, "Drafts", "proj-a"), "folder-6");  // found: the counter stays
  EXPECT_EQ(add_folder(catalog, "Drafts", ""), "folder-7");        // a library-wide folder of the same name
  EXPECT_EQ(catalog.seq, 7u);
  // Blank names and unknown projects are refused, and the checks after show they leave seq at 7
  // and the folder count at two.
  EXPECT_EQ(add_folder(catalog, " \t", ""), std::unexpected(std::string("a folder needs a name")));
  EXPECT_EQ(add_folder(catalog, "X", "proj-z"),
            std::unexpected(std::string("that project is not in the list")));
  EXPECT_EQ(catalog.seq, 7u);
  EXPECT_EQ(catalog.folders.size(), 2u);

  // The rows are in folder-6 of proj-a, folder-6 of proj-b and folder-7 of proj-a; a trashed
  // proj-a row in folder-6 is added below.
  catalog.rows = {*json::from_str<LibraryRow>(row("/1", "folder-6", "proj-a")),
                  *json::from_str<LibraryRow>(row("/2", "folder-6", "proj-b")),
                  *json::from_str<LibraryRow>(row("/3", "folder-7", "proj-a"))};
  catalog.trash.push_back(TrashEntry{"trash-8", "take", "/4", std::nullopt,
                                     *json::from_str<LibraryRow>(row("/4", "folder-6", "proj-a")),
                                     std::nullopt});
  // repoint moves only rows in folder-6 that belong to proj-a, live or trashed, here to no folder.
  // The proj-b row and the folder-7 row keep their folders.
  repoint(catalog, "folder-6", "proj-a", "");
  EXPECT_EQ(catalog.rows[0].folder_id, "");
  EXPECT_EQ(catalog.rows[1].folder_id, "folder-6");
  EXPECT_EQ(catalog.rows[2].folder_id, "folder-7");
  EXPECT_EQ(catalog.trash[0].row->folder_id, "");
}

}  // namespace
}  // namespace kestro::project
