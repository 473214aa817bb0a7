/*
 * Tests storage.hpp against the settings folder of a RootFixture root. It covers the fallback of
 * read_settings to the fresh record, the KESTROVA_S3_* overlay and how saving keeps it off the
 * disk, and the 0700/0600 modes under any umask. It also covers the `.bad` copy of a damaged file,
 * the refusal of relative folders, the layout name and revision, and the text comparison of
 * same_path. StorageTest clears the overlay through its ScopedEnv member, so only a test's own
 * variables reach load_settings.
 */
#include "app/storage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "kestro/json/record.hpp"
#include "kestro/sys/env.hpp"
#include "studio_files.hpp"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
// What a recording folder that is not there answers, word for word.
constexpr std::string_view kFolderMissing =
    "The recording folder is missing. Choose a folder that is still connected.";
using testing::mode_of;
using testing::read_text;
using testing::write_text;

// Each test gets its own fixture root. The five overlay variables are unset first, so results
// never depend on the machine's environment.
class StorageTest : public ::testing::Test {
 protected:
  StorageTest() {
    // The overlay must not come from the machine running the tests.
    for (const char* name : {"KESTROVA_S3_ENDPOINT", "KESTROVA_S3_BUCKET", "KESTROVA_S3_ACCESS_KEY_ID",
                             "KESTROVA_S3_SECRET_ACCESS_KEY", "KESTROVA_S3_REGION"}) {
      env_.unset(name);
    }
  }
  const fs::path& root() const { return fixture_.root(); }
  fs::path settings_json() const { return fixture_.settings() / "settings.json"; }
  // The text default_for puts into `folder`: the settings folder itself.
  std::string default_folder() const { return path_text(fixture_.settings()); }
  void write_settings(const std::string& text) const { write_text(settings_json(), text); }

  testing::RootFixture fixture_;
  kestro::sys::ScopedEnv env_;
};

// KESTROVA_HOME wins whenever it is set, even to an empty value. Only when it is unset does HOME
// apply, and "." when both are unset.
TEST(SettingsHome, FollowsKestrovaHomeThenHomeThenTheWorkingFolder) {
  struct Case {
    std::optional<std::string> kestrova_home;
    std::optional<std::string> home;
    std::string root;
  };
  const Case cases[] = {
      {"/tmp/kh", "/tmp/h", "/tmp/kh"},
      {"", "/tmp/h", ""},  // set but empty: the settings folder is ".kestrova" in the working folder
      {std::nullopt, "/tmp/h", "/tmp/h"},
      {std::nullopt, std::nullopt, "."},
  };
  for (const Case& c : cases) {
    kestro::sys::ScopedEnv env;
    c.kestrova_home ? env.set("KESTROVA_HOME", *c.kestrova_home) : env.unset("KESTROVA_HOME");
    c.home ? env.set("HOME", *c.home) : env.unset("HOME");
    EXPECT_EQ(kestro::sys::settings_home(), fs::path(c.root));
  }
  // An empty KESTROVA_HOME gives an empty root, so the settings folder becomes the relative
  // ".kestrova".
  kestro::sys::ScopedEnv env;
  env.set("KESTROVA_HOME", "");
  EXPECT_EQ(kestro::sys::settings_folder(kestro::sys::settings_home()), fs::path(".kestrova"));
}

TEST_F(StorageTest, ReadingFallsBackToTheFreshRecordAndFillsBlanks) {
  const StorageSettings fresh = StorageSettings::default_for(root());
  EXPECT_EQ(fresh.folder, default_folder());
  EXPECT_EQ(read_settings(root()), fresh) << "no file yet";

  struct Case {
    const char* text;
    bool fresh;
  };
  // Each malformed case yields the whole fresh record, not a partial one: a missing folder, null
  // for a non-optional field, a duplicate key, trailing text, a negative revision or invalid
  // UTF-8. Unknown keys and a null camera_index still read.
  const Case unreadable[] = {
      {"{}", true},                                       // no folder
      {R"({"folder":"/v","cloud_enabled":null})", true},  // null only for camera_index
      {R"({"folder":"/v","folder":"/w"})", true},         // duplicate key
      {R"({"folder":"/v"} x)", true},                     // trailing text
      {R"({"folder":"/v","layout_revision":-1})", true},
      {"{\"folder\":\"/v\xff\"}", true},  // not UTF-8
      {R"({"folder":"/v","camera_index":null,"other":[1,2]} )", false},
  };
  for (const Case& c : unreadable) {
    write_settings(c.text);
    const StorageSettings read = read_settings(root());
    if (c.fresh) {
      EXPECT_EQ(read, fresh) << c.text;
    } else {
      EXPECT_EQ(read.folder, "/v") << c.text;
      EXPECT_EQ(read.camera_index, std::nullopt);
    }
  }

  // A blank folder is replaced by the default folder, while the other fields keep the file's
  // values.
  write_settings(R"({"folder":"  \t ","camera_overlay":false,"region":"eu"})");
  StorageSettings blanks = read_settings(root());
  EXPECT_EQ(blanks.folder, default_folder());
  EXPECT_FALSE(blanks.camera_overlay);
  EXPECT_EQ(blanks.region, "eu");

  // A blank region becomes "auto", and fields the file lacks take their defaults: camera_overlay
  // true, layout_revision 0.
  write_settings(R"({"folder":"/videos","region":" "})");
  blanks = read_settings(root());
  EXPECT_EQ(blanks.folder, "/videos");
  EXPECT_EQ(blanks.region, "auto");
  EXPECT_TRUE(blanks.camera_overlay);
  EXPECT_EQ(blanks.layout_revision, 0u);
}

TEST_F(StorageTest, EnvironmentOverlayIsTrimmedAndNeverWrittenBack) {
  write_settings(
      R"({"folder":"/videos","endpoint":"https://file","bucket":"file-bucket","access_key_id":"file-id",)"
      R"("secret_access_key":"file-secret","region":"eu"})");
  // The bucket value is trimmed before use. A blank or non-UTF-8 variable is ignored, so the
  // file's value shows through, as it does for the unset endpoint.
  env_.set("KESTROVA_S3_BUCKET", "  env-bucket \t")
      .set("KESTROVA_S3_SECRET_ACCESS_KEY", "env-secret")
      .set("KESTROVA_S3_ACCESS_KEY_ID", "   ")  // blank: the file's value stays
      .set("KESTROVA_S3_REGION", "\xff");       // not UTF-8: the file's value stays

  const StorageSettings loaded = load_settings(root());
  EXPECT_EQ(loaded.bucket, "env-bucket");
  EXPECT_EQ(loaded.secret_access_key, "env-secret");
  EXPECT_EQ(loaded.access_key_id, "file-id");
  EXPECT_EQ(loaded.region, "eu");
  EXPECT_EQ(loaded.endpoint, "https://file");
  // read_settings never applies the overlay, so the stored bucket is still the file's.
  EXPECT_EQ(read_settings(root()).bucket, "file-bucket");

  // Every writer, and a caller that saves what load_settings gave it, leaves the file's own values.
  ASSERT_TRUE(remember_layout(root(), "grid"));
  ASSERT_TRUE(remember_camera(root(), 2));
  // This record carries env-bucket and env-secret from the overlay. Saving it must write the
  // file's values for any S3 field equal to the environment's.
  StorageSettings changed = load_settings(root());
  changed.cloud_enabled = true;
  ASSERT_TRUE(save_settings(root(), changed));

  const std::string text = read_text(settings_json()).value();
  // No overlay value may appear anywhere in the written text.
  EXPECT_EQ(text.find("env-"), std::string::npos) << text;
  const StorageSettings stored = read_settings(root());
  EXPECT_EQ(stored.bucket, "file-bucket");
  EXPECT_EQ(stored.secret_access_key, "file-secret");
  EXPECT_TRUE(stored.cloud_enabled);
  EXPECT_EQ(stored.default_layout, "grid");
  EXPECT_EQ(stored.camera_index, 2u);

  // A value the user sets that differs from the environment's is written.
  changed.bucket = "chosen";
  // "chosen" differs from the environment's bucket, so it is written as given.
  ASSERT_TRUE(save_settings(root(), changed));
  EXPECT_EQ(read_settings(root()).bucket, "chosen");
}

TEST_F(StorageTest, SavedFileIsPrettyInKeyOrderAndPrivate) {
  // Under umasks 022, 077 and 0 the folder still ends 0700 and the file 0600, so the modes do not
  // follow the umask.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    testing::RootFixture fixture;
    testing::ScopedUmask umask(mask);
    StorageSettings settings = StorageSettings::default_for(fixture.root());
    settings.folder = "/videos";
    settings.secret_access_key = "s";
    settings.camera_index = 0;
    ASSERT_TRUE(save_settings(fixture.root(), settings));
    EXPECT_EQ(mode_of(fixture.settings()), 0700);
    EXPECT_EQ(mode_of(fixture.settings() / "settings.json"), 0600);
    // Keys follow the json_fields order with two-space indents and no final newline. camera_index
    // 0 is written, not omitted.
    EXPECT_EQ(read_text(fixture.settings() / "settings.json").value(),
              "{\n"
              "  \"folder\": \"/videos\",\n"
              "  \"cloud_enabled\": false,\n"
              "  \"endpoint\": \"\",\n"
              "  \"bucket\": \"\",\n"
              "  \"access_key_id\": \"\",\n"
              "  \"secret_access_key\": \"s\",\n"
              "  \"region\": \"auto\",\n"
              "  \"default_layout\": \"\",\n"
              "  \"layout_revision\": 0,\n"
              "  \"camera_overlay\": true,\n"
              "  \"camera_index\": 0\n"
              "}");
  }
}

// A folder left at 0755 and a file at 0644 are both tightened by any save, here a camera save with
// none. The file's contents are kept.
TEST_F(StorageTest, SaveTightensAnOlderFileAndFolder) {
  fs::create_directories(fixture_.settings());
  fs::permissions(fixture_.settings(), fs::perms(0755));
  write_settings(R"({"folder":"/videos"})");
  fs::permissions(settings_json(), fs::perms(0644));
  ASSERT_TRUE(remember_camera(root(), std::nullopt));
  EXPECT_EQ(mode_of(settings_json()), 0600);
  EXPECT_EQ(mode_of(fixture_.settings()), 0700);  // it holds credentials
  EXPECT_EQ(read_settings(root()).folder, "/videos");

  // Any way in for group or others is closed; the contents stay.
  for (const int open_mode : {0711, 0750, 0701, 0777}) {
    // create_settings_dir alone closes every group or others bit: 0711, 0750, 0701 and 0777 each
    // become 0700.
    fs::permissions(fixture_.settings(), fs::perms(open_mode));
    ASSERT_TRUE(create_settings_dir(root()));
    EXPECT_EQ(mode_of(fixture_.settings()), 0700) << std::oct << open_mode;
  }
  EXPECT_EQ(read_settings(root()).folder, "/videos");
}

TEST_F(StorageTest, DamagedSettingsAreKeptBesideTheFileBeforeAWriterReplacesIt) {
  const fs::path bad = fixture_.settings() / "settings.json.bad";
  StorageSettings mine = StorageSettings::default_for(root());
  mine.folder = "/media/takes";
  mine.cloud_enabled = true;
  mine.secret_access_key = "s3-secret";
  ASSERT_TRUE(save_settings(root(), mine));
  EXPECT_FALSE(fs::exists(bad)) << "a file that reads is replaced without a copy";

  // Three bytes lost: readers answer the fresh record, and a writer starting from it keeps the old bytes.
  const std::string whole = read_text(settings_json()).value_or("");
  // Dropping the last three bytes leaves JSON that no longer parses.
  const std::string cut = whole.substr(0, whole.size() - 3);
  write_settings(cut);
  EXPECT_EQ(read_settings(root()), StorageSettings::default_for(root()));
  // The writer starts from the fresh record that read_settings answered. So the saved file loses
  // the old folder and secret, and only settings.json.bad still holds those bytes.
  ASSERT_TRUE(remember_layout(root(), "grid"));
  EXPECT_EQ(read_text(bad), cut);
  EXPECT_EQ(mode_of(bad), 0600);
  EXPECT_EQ(read_settings(root()).default_layout, "grid");

  // The newest damaged file is the one kept; a file that reads leaves the copy alone.
  const struct {
    std::string text;
    bool kept;
  } cases[] = {{"{\"folder\": 7}", true}, {"\xff\xfe", true}, {"{}", true}, {whole, false}};
  for (const auto& c : cases) {
    write_text(bad, "older copy");
    write_settings(c.text);
    ASSERT_TRUE(remember_camera(root(), 2));
    EXPECT_EQ(read_text(bad), c.kept ? c.text : "older copy") << c.text;
  }

  // When the copy cannot be made, the damaged file is not replaced.
  fs::remove(bad);
  // A non-empty folder in the copy's place makes the copy fail. The save then fails and
  // settings.json keeps its damaged bytes.
  fs::create_directories(bad / "taken");
  write_settings(cut);
  EXPECT_FALSE(remember_layout(root(), "pip"));
  EXPECT_EQ(read_text(settings_json()), cut);
}

TEST_F(StorageTest, FolderThatIsNotAnAbsolutePathCountsAsMissing) {
  testing::RootFixture cwd;
  const fs::path previous = fs::current_path();
  // A relative folder is refused even when a directory of that name exists below the working
  // folder, and whether it looks like an option, a pipe or a URL.
  fs::current_path(cwd.root());  // where a relative folder would land
  for (const std::string folder : {"-y", "pipe:1", "http://127.0.0.1:9/up", "relative/dir"}) {
    fs::create_directories(cwd.root() / folder);  // even a directory of that name does not count
    const auto chosen = use_folder(root(), fs::path(folder));
    ASSERT_FALSE(chosen) << folder;
    EXPECT_EQ(chosen.error(), kFolderMissing) << folder;
    EXPECT_FALSE(fs::exists(settings_json())) << folder;
    EXPECT_EQ(folder_warning(fs::path(folder)), std::string(kFolderMissing)) << folder;
    // Read from a settings file: the folder stays as written and is reported missing.
    write_settings(R"({"folder":")" + folder + R"("})");
    // recording_folder returns a relative folder read from the file unchanged; only folder_warning
    // flags it.
    EXPECT_EQ(recording_folder(root()), fs::path(folder));
    EXPECT_EQ(folder_warning(recording_folder(root())), std::string(kFolderMissing)) << folder;
    fs::remove(settings_json());
  }
  EXPECT_FALSE(fs::exists(cwd.root() / "new-relative"));
  EXPECT_FALSE(use_folder(root(), "new-relative"));
  EXPECT_FALSE(fs::exists(cwd.root() / "new-relative")) << "a refused folder is not created";
  // Restores the working folder so later tests resolve paths as before.
  fs::current_path(previous);

  // An absolute folder whose parents do not yet exist is accepted and created.
  const fs::path absolute = root() / "abs" / "ok";
  ASSERT_TRUE(use_folder(root(), absolute));
  EXPECT_EQ(folder_warning(recording_folder(root())), std::nullopt);
}

// A file in the settings folder's place fails with the bare system text (EEXIST), with no prefix
// added.
TEST_F(StorageTest, SaveReportsTheFailingStep) {
  write_text(fixture_.settings(), "not a folder");
  const auto saved = save_settings(root(), StorageSettings::default_for(root()));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File exists (os error 17)");

  testing::RootFixture other;
  // A folder where settings.json belongs fails the write with EISDIR.
  fs::create_directories(other.settings() / "settings.json");  // a folder where the file belongs
  const auto blocked = save_settings(other.root(), StorageSettings::default_for(other.root()));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
}

TEST_F(StorageTest, RememberLayoutNormalisesTheNameAndCountsRevisions) {
  EXPECT_EQ(saved_layout_revision(root()), 0u);
  // The name is trimmed and lower-cased, and the first save raises the revision from 0 to 1.
  auto stored = remember_layout(root(), "  SIDE_BY_SIDE \t");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "side_by_side");
  EXPECT_EQ(saved_layout_revision(root()), 1u);
  EXPECT_EQ(saved_default_layout(root()), "side_by_side");

  const std::string before = read_text(settings_json()).value();
  // The error names the normalised "corner view", and the file stays byte for byte as before.
  const auto unknown = remember_layout(root(), "  Corner View ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown layout: corner view");
  EXPECT_EQ(read_text(settings_json()).value(), before);

  StorageSettings settings = read_settings(root());
  // At the largest value the next save keeps the revision there instead of wrapping to 0.
  settings.layout_revision = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(save_settings(root(), settings));
  ASSERT_TRUE(remember_layout(root(), "pip"));
  EXPECT_EQ(saved_layout_revision(root()), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(StorageTest, SavedDefaultLayoutAnswersOnlyKnownLayoutsAsStored) {
  struct Case {
    const char* stored;
    std::optional<std::string> answer;
  };
  // The name is trimmed and matched against known layouts regardless of case
  // ("Picture-In-Picture"), but answered in its stored case. Blank and unknown names give none.
  const Case cases[] = {
      {"", std::nullopt},       {"   ", std::nullopt},
      {"corner", std::nullopt}, {"  Picture-In-Picture ", "Picture-In-Picture"},
      {"grid", "grid"},
  };
  for (const Case& c : cases) {
    write_settings(std::string(R"({"folder":"/v","default_layout":")") + c.stored + "\"}");
    EXPECT_EQ(saved_default_layout(root()), c.answer) << c.stored;
  }
}

TEST_F(StorageTest, UseFolderCreatesChecksAndSavesTheFolder) {
  // An empty path gets its own sentence. A plain file answers EEXIST after the missing-folder
  // sentence, and a path below a file answers ENOTDIR. No failure writes settings.json.
  const auto empty = use_folder(root(), fs::path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "choose a folder");

  write_text(root() / "plain-file", "x");
  const auto file = use_folder(root(), root() / "plain-file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), std::string(kFolderMissing) + " File exists (os error 17)");
  const auto below_file = use_folder(root(), root() / "plain-file" / "takes");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), std::string(kFolderMissing) + " Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(settings_json()));

  const fs::path chosen = root() / "videos" / "takes";
  // Parents are created, and the returned record equals what read_settings then finds.
  const auto used = use_folder(root(), chosen);
  ASSERT_TRUE(used) << used.error();
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(used->folder, chosen.string());
  EXPECT_EQ(read_settings(root()), *used);
  EXPECT_EQ(recording_folder(root()), chosen);

  EXPECT_EQ(folder_warning(chosen), std::nullopt);
  EXPECT_EQ(folder_warning(root() / "plain-file"), std::string(kFolderMissing));
  EXPECT_EQ(folder_warning(root() / "gone"), std::string(kFolderMissing));
}

TEST_F(StorageTest, EnsureDefaultFolderCreatesOnlyTheDefaultPrivately) {
  // With umask 022 the default folder still comes out 0700.
  testing::ScopedUmask umask(022);
  ASSERT_TRUE(ensure_default_folder(root()));
  EXPECT_EQ(mode_of(fixture_.settings()), 0700);

  const fs::path other = root() / "other" / "takes";
  // The file names another folder, so nothing is created.
  write_settings("{\"folder\":\"" + other.string() + "\"}");
  ASSERT_TRUE(ensure_default_folder(root()));
  EXPECT_FALSE(fs::exists(other)) << "another recording folder is left alone";

  // Surrounding blanks and a trailing "/" still match the default through same_path, so the
  // default counts as named.
  write_settings("{\"folder\":\"  " + default_folder() + "/ \"}");
  ASSERT_TRUE(ensure_default_folder(root()));

  // The settings folder's place is taken by a file: the default cannot be made.
  testing::RootFixture blocked;
  // A file where the settings folder belongs makes creating the default fail with EEXIST.
  write_text(blocked.settings(), "");
  const auto made = ensure_default_folder(blocked.root());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "File exists (os error 17)");
}

TEST(SamePath, ComparesTrimmedTextWithoutTrailingSeparators) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Any run of trailing "/" and "\" is stripped after trimming. "." segments are not resolved and
  // case matters. "/" strips to empty, so it equals "".
  const Case cases[] = {
      {"/a/b", "/a/b/", true},   {" /a/b \t", "/a/b", true}, {"/a/b\\\\/", "/a/b", true},
      {"/a/./b", "/a/b", false}, {"/A/b", "/a/b", false},    {"/a/b", "/a/bc", false},
      {"/", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

}  // namespace
}  // namespace kestrova::app
