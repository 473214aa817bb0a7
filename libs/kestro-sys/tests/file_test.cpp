#include "kestro/sys/file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <random>
#include <set>

#include "kestro/sys/temp.hpp"

namespace kestro::sys {
namespace {

using namespace std::chrono_literals;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FileTest : public ::testing::Test {
 protected:
  TempDir dir_ = TempDir::create().value();
};

TEST_F(FileTest, WriteReplacesAndReadGivesTheBytesBack) {
  const auto path = dir_.path() / "settings.json";
  const std::string binary("a\0b\xff\n", 5);
  for (const std::string& content :
       {std::string("first"), std::string(), binary, std::string(3 << 20, 'z')}) {
    ASSERT_TRUE(write_file_atomic(path, content));
    EXPECT_EQ(read_file(path).value(), content);
  }
  EXPECT_THAT(names_in(dir_.path()), ::testing::ElementsAre("settings.json"));

  // A relative path writes into the working folder.
  const auto previous = std::filesystem::current_path();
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
  const Case cases[] = {
      {0644, 022, 0644}, {0600, 022, 0600}, {0644, 077, 0600}, {0666, 002, 0664}, {0600, 0, 0600},
  };
  const auto path = dir_.path() / "secret.json";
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
  EXPECT_THAT(names_in(dir_.path()), ::testing::ElementsAre("a-folder", "kept"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "a-folder"));
  EXPECT_EQ(read_file(dir_.path() / "kept").value(), "old");
}

TEST_F(FileTest, ReadErrors) {
  auto missing = read_file(dir_.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");
  auto folder = read_file(dir_.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(error_text(folder.error()), "Is a directory (os error 21)");
}

TEST(ErrorTextTest, SystemErrorsCarryTheirNumber) {
  EXPECT_EQ(error_text(std::error_code(ENOENT, std::system_category())),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_text(std::error_code(EACCES, std::system_category())), "Permission denied (os error 13)");
  EXPECT_EQ(error_text(std::make_error_code(std::errc::file_exists)), "File exists (os error 17)");
  const auto other = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(error_text(other), other.message());
}

TEST_F(FileTest, CreateDirsMakesEveryMissingFolder) {
  ScopedUmask mask(022);
  const auto deep = dir_.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep, 0700));
  for (const auto& p : {dir_.path() / "a", dir_.path() / "a" / "b", deep}) EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_TRUE(create_dirs(deep));       // existing
  EXPECT_TRUE(create_dirs(deep / ""));  // trailing slash
  EXPECT_TRUE(create_dirs(""));         // nothing to do
  std::filesystem::create_directory_symlink(deep, dir_.path() / "link");
  EXPECT_TRUE(create_dirs(dir_.path() / "link"));
  EXPECT_TRUE(create_dirs(dir_.path() / "link" / "d"));
  EXPECT_TRUE(std::filesystem::is_directory(deep / "d"));

  ASSERT_TRUE(write_file_atomic(dir_.path() / "file", "x"));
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
    racers.push_back(std::async(std::launch::async, [&] { return create_dirs(deep).has_value(); }));
  }
  for (auto& racer : racers) EXPECT_TRUE(racer.get());
}

// A file that shows whether it is whole: kSize copies of one letter.
constexpr std::size_t kSize = 1u << 20;
std::string whole_file(char letter) {
  return std::string(kSize, letter);
}
bool is_whole(const std::string& text) {
  return text.size() == kSize && text.front() >= 'a' && text.front() <= 'z' &&
         std::all_of(text.begin(), text.end(), [&](char c) { return c == text.front(); });
}

TEST_F(FileTest, WriterKilledAtRandomMomentsLeavesOldOrNewFileWhole) {
  const auto target = dir_.path() / "studio-catalog.json";
  ASSERT_TRUE(write_file_atomic(target, whole_file('a')));

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(500, 8000);
  std::set<char> seen;
  int reads = 0;

  for (int round = 0; round < 40; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      for (int i = 0;; ++i)
        (void)write_file_atomic(target, whole_file(static_cast<char>('a' + (round + i) % 26)));
    }
    // Read while the writer rewrites the file, then kill it wherever it is.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
    do {
      auto text = read_file(target);
      ASSERT_TRUE(text.has_value()) << error_text(text.error()) << " seed " << seed;
      ASSERT_TRUE(is_whole(*text)) << "torn read of " << text->size() << " bytes, seed " << seed;
      seen.insert(text->front());
      ++reads;
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);

    auto after = read_file(target);
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(is_whole(*after)) << "torn file after kill, seed " << seed;
    seen.insert(after->front());
  }
  EXPECT_GE(seen.size(), 2u) << "the writer never finished a write; the test proved nothing";

  // What killed writers leave behind is recognisable by name, and the next write still works.
  const std::string prefix = ".studio-catalog.json.tmp.";
  for (const std::string& name : names_in(dir_.path())) {
    if (name == "studio-catalog.json") continue;
    const std::string_view suffix = std::string_view(name).substr(std::min(name.size(), prefix.size()));
    EXPECT_TRUE(name.starts_with(prefix) && suffix.size() == 12 &&
                suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos)
        << name;
  }
  ASSERT_TRUE(write_file_atomic(target, whole_file('q')));
  EXPECT_EQ(read_file(target).value(), whole_file('q'));
}

}  // namespace
}  // namespace kestro::sys
