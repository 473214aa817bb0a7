/*
 * Tests the file helpers against real files in a fresh temporary folder. write_file_atomic
 * replaces a whole file through a hidden temporary file beside it, sets the requested mode less
 * the umask, and leaves nothing behind when it fails. read_file reads only regular files, never
 * waits on a pipe, and follows a link in the final component only with FinalLink::Follow.
 * error_text and create_dirs are checked too. PendingFile gives a temporary file that replaces its
 * target only on commit, and a new PendingFile sweeps leftovers of killed writers.
 */
#include "kestro/sys/file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <vector>

#include "kestro/sys/temp.hpp"
#include "kestro/testing/require.hpp"
#include "kestro/testing/small_fs.hpp"
#include "posix.hpp"

namespace kestro::sys {
namespace {

using namespace std::chrono_literals;

// stat follows links; masking with 07777 drops the file-type bits so the result compares directly
// with a value such as 0644. EXPECT rather than ASSERT is used because gtest's ASSERT needs a void
// function.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// directory_iterator order is unspecified, so sorting lets ElementsAre compare in a fixed order;
// hidden names are listed as well, which exposes leftover temporary files.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// umask is process-wide, so the previous mask is restored at scope end and one case's mask does
// not carry into the next.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FileTest : public ::testing::Test {
 protected:
  // Each test gets a folder of its own, so names_in sees only what that test made.
  TempDir dir_ = TempDir::create().value();
};

TEST_F(FileTest, WriteReplacesAndReadGivesTheBytesBack) {
  const auto path = dir_.path() / "settings.json";
  // The length argument keeps the embedded NUL and the bytes after it, which construction from a
  // plain pointer would cut off.
  const std::string binary("a\0b\xff\n", 5);
  for (const std::string& content :
       {std::string("first"), std::string(), binary, std::string(3 << 20, 'z')}) {
    ASSERT_TRUE(write_file_atomic(path, content));
    EXPECT_EQ(read_file(path).value(), content);
  }
  // After successful writes only the target remains, so no temporary file is left.
  EXPECT_THAT(names_in(dir_.path()), ::testing::ElementsAre("settings.json"));

  // A relative path writes into the working folder.
  const auto previous = std::filesystem::current_path();
  // The working folder is process-wide; it is put back at once so the rest of the test uses full
  // paths.
  std::filesystem::current_path(dir_.path());
  EXPECT_TRUE(write_file_atomic("relative.txt", "here"));
  std::filesystem::current_path(previous);
  EXPECT_EQ(read_file(dir_.path() / "relative.txt").value(), "here");
}

TEST_F(FileTest, FileGetsItsModeLessTheUmask) {
  struct Case {
    mode_t mode;
    mode_t umask;
    mode_t expected;
  };
  // Each expected mode is mode & ~umask, for example 0644 & ~077 = 0600 and 0666 & ~002 = 0664.
  const Case cases[] = {
      {0644, 022, 0644}, {0600, 022, 0600}, {0644, 077, 0600}, {0666, 002, 0664}, {0600, 0, 0600},
  };
  const auto path = dir_.path() / "secret.json";
  // The old file's 0666 proves that each case's mode comes from the argument and not from the file
  // being replaced.
  ASSERT_TRUE(write_file_atomic(path, "old", 0666));  // replacing does not keep the old file's mode
  for (const Case& c : cases) {
    ScopedUmask mask(c.umask);
    ASSERT_TRUE(write_file_atomic(path, "x", c.mode));
    EXPECT_EQ(mode_of(path), c.expected) << std::oct << c.mode << " umask " << c.umask;
  }
}

TEST_F(FileTest, FailedWritesLeaveNothingBehind) {
  ASSERT_TRUE(create_dirs(dir_.path() / "a-folder"));
  ASSERT_TRUE(write_file_atomic(dir_.path() / "kept", "old"));
  struct Case {
    std::filesystem::path path;
    int error;
  };
  // Each path fails at a different step, and its error must carry the given errno; ".." names the
  // parent folder, hence EISDIR.
  const Case cases[] = {
      {dir_.path() / "missing" / "file", ENOENT},
      {dir_.path() / "a-folder", EISDIR},  // rename over a folder
      {dir_.path() / "kept" / "under-a-file", ENOTDIR},
      {dir_.path() / "..", EISDIR},
  };
  for (const Case& c : cases) {
    auto written = write_file_atomic(c.path, "new");
    ASSERT_FALSE(written.has_value()) << c.path;
    EXPECT_EQ(written.error().value(), c.error) << c.path << ": " << error_text(written.error());
  }
  // Only the two prepared entries remain, and the kept file still has its old content, so no
  // failure left a temporary file or a partial write.
  EXPECT_THAT(names_in(dir_.path()), ::testing::ElementsAre("a-folder", "kept"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "a-folder"));
  EXPECT_EQ(read_file(dir_.path() / "kept").value(), "old");
}

TEST_F(FileTest, ReadErrors) {
  auto missing = read_file(dir_.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  // error_text gives the system message followed by "(os error N)".
  EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");
  auto folder = read_file(dir_.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(error_text(folder.error()), "Is a directory (os error 21)");
}

// What stands where a file is expected: only a regular file is read, and no open waits (a named pipe with no
// writer would hold a plain open for ever). A link in the final component is followed only when asked.
TEST_F(FileTest, OnlyARegularFileIsReadAndNoOpenWaits) {
  const auto at = [&](const char* name) { return dir_.path() / name; };
  ASSERT_TRUE(write_file_atomic(at("plain"), "bytes"));
  // A named pipe with no writer is what would hold a plain open for reading for ever.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(at("plain"), at("link-to-plain"));
  std::filesystem::create_symlink(at("pipe"), at("link-to-pipe"));
  std::filesystem::create_symlink("/dev/zero", at("link-to-device"));
  struct Case {
    std::filesystem::path path;
    FinalLink link;
    std::expected<std::string, int> read;  // the bytes, or errno
  };
  // Pipes and devices give EINVAL whether or not a link leads to them, a folder gives EISDIR, and
  // a link refused in the final component gives ELOOP.
  const std::vector<Case> cases{
      {at("plain"), FinalLink::Refuse, "bytes"},
      {at("pipe"), FinalLink::Refuse, std::unexpected(EINVAL)},
      {at("pipe"), FinalLink::Follow, std::unexpected(EINVAL)},
      {"/dev/zero", FinalLink::Follow, std::unexpected(EINVAL)},
      {dir_.path(), FinalLink::Follow, std::unexpected(EISDIR)},
      {at("link-to-plain"), FinalLink::Refuse, std::unexpected(ELOOP)},
      {at("link-to-plain"), FinalLink::Follow, "bytes"},
      {at("link-to-pipe"), FinalLink::Follow, std::unexpected(EINVAL)},
      {at("link-to-device"), FinalLink::Follow, std::unexpected(EINVAL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.link == FinalLink::Follow ? " followed" : ""));
    // On a thread of its own, so that an open that waits fails the case instead of holding the test.
    auto reading = std::async(std::launch::async, [&] { return read_file(c.path, c.link); });
    if (reading.wait_for(30s) != std::future_status::ready) {
      // Opening the pipe for writing lets a waiting open for reading go on; this matters because
      // the future from std::async waits for its task when it is destroyed at continue.
      const int writer = ::open(at("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read waited";
      continue;
    }
    const auto got = reading.get();
    // c.read holds either the expected bytes or the expected errno.
    if (c.read) {
      EXPECT_EQ(got, *c.read);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().value(), c.read.error()) << error_text(got.error());
    }
  }
}

TEST(ErrorTextTest, SystemErrorsCarryTheirNumber) {
  EXPECT_EQ(error_text(std::error_code(ENOENT, std::system_category())),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_text(std::error_code(EACCES, std::system_category())), "Permission denied (os error 13)");
  EXPECT_EQ(error_text(std::make_error_code(std::errc::file_exists)), "File exists (os error 17)");
  // An error outside the system categories gets its message alone, without the os error suffix.
  const auto other = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(error_text(other), other.message());
  EXPECT_EQ(errno_text(EACCES), "Permission denied (os error 13)");
}

TEST_F(FileTest, CreateDirsMakesEveryMissingFolder) {
  // A umask of 022 leaves 0700 whole, so the check shows that each level, including the
  // intermediate ones, gets the requested mode.
  ScopedUmask mask(022);
  const auto deep = dir_.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep, 0700));
  for (const auto& p : {dir_.path() / "a", dir_.path() / "a" / "b", deep}) EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_TRUE(create_dirs(deep));       // existing
  // A trailing separator, an empty path and an existing tree all succeed without change.
  EXPECT_TRUE(create_dirs(deep / ""));  // trailing slash
  EXPECT_TRUE(create_dirs(""));         // nothing to do
  std::filesystem::create_directory_symlink(deep, dir_.path() / "link");
  // A link to a folder counts as an existing folder, and folders can be made through it.
  EXPECT_TRUE(create_dirs(dir_.path() / "link"));
  EXPECT_TRUE(create_dirs(dir_.path() / "link" / "d"));
  EXPECT_TRUE(std::filesystem::is_directory(deep / "d"));

  ASSERT_TRUE(write_file_atomic(dir_.path() / "file", "x"));
  // A file where the last folder should be gives EEXIST; a file in the middle of the path gives
  // ENOTDIR.
  auto at_end = create_dirs(dir_.path() / "file");
  ASSERT_FALSE(at_end.has_value());
  EXPECT_EQ(error_text(at_end.error()), "File exists (os error 17)");
  auto in_between = create_dirs(dir_.path() / "file" / "x" / "y");
  ASSERT_FALSE(in_between.has_value());
  EXPECT_EQ(error_text(in_between.error()), "Not a directory (os error 20)");
}

TEST_F(FileTest, CreateDirsFromManyThreadsAtOnce) {
  // Racing creators of the same tree must all succeed.
  const auto deep = dir_.path() / "p" / "q" / "r" / "s";
  std::vector<std::future<bool>> racers;
  for (int i = 0; i < 8; ++i) {
    // All eight threads make the same tree, so each level may already exist when a thread gets to
    // it, and every result must still be true.
    racers.push_back(std::async(std::launch::async, [&] { return create_dirs(deep).has_value(); }));
  }
  for (auto& racer : racers) EXPECT_TRUE(racer.get());
}

// A file that shows whether it is whole: kSize copies of one letter.
constexpr std::size_t kSize = 1u << 20;
std::string whole_file(char letter) {
  return std::string(kSize, letter);
}
// Only a file of exactly kSize (1,048,576) bytes of one lowercase letter passes, so a mix of two
// writes or a short file fails.
bool is_whole(const std::string& text) {
  return text.size() == kSize && text.front() >= 'a' && text.front() <= 'z' &&
         std::all_of(text.begin(), text.end(), [&](char c) { return c == text.front(); });
}

TEST_F(FileTest, WriterKilledAtRandomMomentsLeavesOldOrNewFileWhole) {
  const auto target = dir_.path() / "studio-catalog.json";
  ASSERT_TRUE(write_file_atomic(target, whole_file('a')));

  std::random_device seed_source;
  // The seed is printed with every failure so that the same delays can be replayed.
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(500, 8000);
  std::set<char> seen;
  int reads = 0;

  for (int round = 0; round < 40; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child never returns: it rewrites the target for ever with letters starting at 'a' +
    // round and cycling through 26, so round 3 writes 'd', 'e' and so on, until SIGKILL stops it.
    if (writer == 0) {
      for (int i = 0;; ++i)
        (void)write_file_atomic(target, whole_file(static_cast<char>('a' + (round + i) % 26)));
    }
    // Read while the writer rewrites the file, then kill it wherever it is.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
    // do-while makes every round read at least once, however short its delay.
    do {
      auto text = read_file(target);
      ASSERT_TRUE(text.has_value()) << error_text(text.error()) << " seed " << seed;
      ASSERT_TRUE(is_whole(*text)) << "torn read of " << text->size() << " bytes, seed " << seed;
      seen.insert(text->front());
      ++reads;
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    // Reaping the child makes the kill final before the file is checked again.
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);

    auto after = read_file(target);
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(is_whole(*after)) << "torn file after kill, seed " << seed;
    seen.insert(after->front());
  }
  // The first letter 'a' counts too, so two letters seen means at least one rewrite finished.
  EXPECT_GE(seen.size(), 2u) << "the writer never finished a write; the test proved nothing";

  // What killed writers leave behind is recognisable by name, and the next write still works.
  const std::string prefix = ".studio-catalog.json.tmp.";
  for (const std::string& name : names_in(dir_.path())) {
    if (name == "studio-catalog.json") continue;
    // std::min keeps substr in range when a name is shorter than the prefix.
    const std::string_view suffix = std::string_view(name).substr(std::min(name.size(), prefix.size()));
    // A leftover is the hidden target name, ".tmp." and 12 lowercase hex digits.
    EXPECT_TRUE(name.starts_with(prefix) && suffix.size() == 12 &&
                suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos)
        << name;
  }
  // Leftovers from killed writers do not stop the next write from replacing the target.
  ASSERT_TRUE(write_file_atomic(target, whole_file('q')));
  EXPECT_EQ(read_file(target).value(), whole_file('q'));
}

}  // namespace
}  // namespace kestro::sys

namespace kestro::sys {
namespace {

// What a link, a file or nothing at a path is: "link:<target>", "file:<content>" or "none".
std::string what_is_at(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow the link, so a link is reported as itself; the error code turns
  // a missing path into "none", and an unreadable file shows as "file:?".
  const auto status = std::filesystem::symlink_status(path, ec);
  if (std::filesystem::is_symlink(status)) return "link:" + std::filesystem::read_symlink(path).string();
  if (std::filesystem::is_regular_file(status)) return "file:" + read_file(path).value_or("?");
  return "none";
}

class PendingFileTest : public FileTest {
 protected:
  std::filesystem::path at(const std::string& name) const { return dir_.path() / name; }
};

TEST_F(PendingFileTest, TheTargetIsReplacedOnlyByACommittedWholeFile) {
  ScopedUmask mask(022);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> before;  // what is at the target first
    bool commit;
    mode_t committed_mode;
  };
  // The mode is set with chmod after writing, so the old file has exactly that mode whatever the
  // umask gives.
  const auto old_file = [](mode_t mode) {
    return [mode](const std::filesystem::path& p) {
      ASSERT_TRUE(write_file_atomic(p, "old"));
      ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
  };
  const auto link_to = [this](const std::string& target) {
    return [this, target](const std::filesystem::path& p) { std::filesystem::create_symlink(at(target), p); };
  };
  // A new file gets 0644 (0666 less umask 022), a replaced file keeps its mode, a link becomes a
  // regular file, and every dropped case leaves the target as it was; committed_mode is unused
  // when commit is false.
  const Case cases[] = {
      {"nothing there, committed", [](const auto&) {}, true, 0644},
      {"nothing there, dropped", [](const auto&) {}, false, 0},
      {"a private file keeps its mode", old_file(0600), true, 0600},
      {"a shared file keeps its mode", old_file(0664), true, 0664},
      {"a file, dropped", old_file(0600), false, 0},
      {"a link to an outside file is replaced", link_to("outside"), true, 0644},
      {"a link, dropped", link_to("outside"), false, 0},
      {"a dangling link is replaced", link_to("nowhere"), true, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file_atomic(at("outside"), "outside"));
    const auto target = at("clip.mp4");
    c.before(target);
    const std::string before = what_is_at(target);
    {
      auto pending = PendingFile::for_output(target);
      ASSERT_TRUE(pending) << error_text(pending.error());
      const std::string temp = pending->path().filename();
      EXPECT_EQ(pending->path().parent_path(), dir_.path());
      // ".clip.mp4.tmp." is 14 characters, plus 12 and the kept ".mp4" suffix gives 30.
      EXPECT_TRUE(temp.starts_with(".clip.mp4.tmp.") && temp.ends_with(".mp4") && temp.size() == 30) << temp;
      ASSERT_TRUE(detail::write_all(pending->fd(), "new"));
      EXPECT_EQ(pending->size().value_or(0), 3u);
      // Writing goes only to the temporary file, so the target is unchanged until commit.
      EXPECT_EQ(what_is_at(target), before) << "written before the commit";
      if (c.commit) {
        ASSERT_TRUE(pending->commit());
        EXPECT_EQ(what_is_at(target), "file:new");
        EXPECT_EQ(mode_of(target), c.committed_mode);
      }
    }
    // The PendingFile was destroyed without commit, so the target must be as it was before.
    if (!c.commit) {
      EXPECT_EQ(what_is_at(target), before);
    }
    // Replacing a link must never write into the file it points at.
    EXPECT_EQ(read_file(at("outside")).value(), "outside") << "written through a link";
    std::filesystem::remove(target);
    std::filesystem::remove(at("outside"));
    // With the target and outside removed, an empty folder shows the temporary file was renamed on
    // commit or removed when dropped.
    EXPECT_TRUE(names_in(dir_.path()).empty()) << "a temporary file was left";
  }
}

TEST_F(PendingFileTest, LeftoversOfKilledWritersAreSweptAndLiveOnesKept) {
  const auto target = at("clip.mp4");
  ASSERT_TRUE(write_file_atomic(target, "good"));
  ASSERT_TRUE(write_file_atomic(at("outside"), "outside"));

  // A writer killed in the middle of its file.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child writes part of a file, sends its temporary name up the pipe, then pauses until it is
  // killed; "!" is sent if for_output failed.
  if (writer == 0) {
    auto pending = PendingFile::for_output(target);
    if (pending) (void)detail::write_all(pending->fd(), "half");
    (void)detail::write_all(ready[1], pending ? pending->path().filename().native() : std::string("!"));
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char name[256] = {};
  // More than one byte rules out the "!" failure mark; name was zeroed and at most 255 bytes are
  // read, so it ends in a NUL.
  ASSERT_GT(::read(ready[0], name, sizeof name - 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  const std::string killed = name;
  ASSERT_TRUE(std::filesystem::exists(at(killed))) << killed;

  // A writer still at work, and names that are not this target's leftovers.
  auto live = PendingFile::for_output(target);
  ASSERT_TRUE(live);
  const std::string kept[] = {
      ".clip.mp4.tmp.0123456789ab",             // a killed write_file_atomic's, but a link: not followed
      ".other.mp4.tmp.0123456789ab.mp4",        // another target's
      ".clip.mp4.tmp.0123456789a.mp4",          // eleven digits: not this naming
      "clip.mp4.tmp.0123456789ab.mp4",          // not hidden
      ".clip.mp4.tmp.0123456789AB.mp4",         // capitals: not this naming
  };
  std::filesystem::create_symlink(at("outside"), at(kept[0]));
  for (std::size_t i = 1; i < std::size(kept); ++i) ASSERT_TRUE(write_file_atomic(at(kept[i]), "other"));
  // A leftover without the kept extension, made by write_file_atomic, must still be swept.
  ASSERT_TRUE(write_file_atomic(at(".clip.mp4.tmp.ba9876543210"), "dead json"));  // a killed write without lock

  // Creating the next PendingFile for the target does the sweep: the killed writer's file and the
  // dead leftover go, while the live file and the names in kept stay.
  auto next = PendingFile::for_output(target);
  ASSERT_TRUE(next);
  EXPECT_FALSE(std::filesystem::exists(at(killed))) << "the killed writer's file stayed";
  EXPECT_FALSE(std::filesystem::exists(at(".clip.mp4.tmp.ba9876543210")));
  EXPECT_TRUE(std::filesystem::exists(live->path())) << "a live writer's file was taken away";
  for (const std::string& k : kept) {
    EXPECT_NE(std::filesystem::symlink_status(at(k)).type(), std::filesystem::file_type::not_found) << k;
  }
  EXPECT_EQ(read_file(at("outside")).value(), "outside");
  EXPECT_EQ(read_file(target).value(), "good");

  ASSERT_TRUE(detail::write_all(live->fd(), "live"));
  // Both pending files still commit, and the last commit decides the target's content.
  ASSERT_TRUE(live->commit());
  EXPECT_EQ(read_file(target).value(), "live");
  ASSERT_TRUE(detail::write_all(next->fd(), "next"));
  ASSERT_TRUE(next->commit());
  EXPECT_EQ(read_file(target).value(), "next");
}

TEST_F(PendingFileTest, AFullFileSystemLeavesTheOldFile) {
  // A 256 KiB file system lets the test run out of space without filling a real disk.
  testing::SmallFs small(dir_.path(), 256 * 1024);
  KESTRO_REQUIRE(small.mounted()) << small.error();
  const auto target = small.path() / "talk.srt";
  ASSERT_TRUE(write_file_atomic(target, std::string(64 * 1024, 'o')));
  // With 32 KiB free, the 128 KiB write below cannot fit.
  small.fill_leaving(32 * 1024);

  auto written = write_file_atomic(target, std::string(128 * 1024, 'n'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().value(), ENOSPC) << error_text(written.error());
  EXPECT_EQ(read_file(target).value(), std::string(64 * 1024, 'o'));
  // Only the filler and the old target remain, so the failed write left no temporary file.
  EXPECT_THAT(names_in(small.path()), ::testing::ElementsAre("filler", "talk.srt"));
}

}  // namespace
}  // namespace kestro::sys
