/*
 * Checks how temporary locations are chosen and created. temp_folder is tried with TMPDIR unset,
 * empty, absolute and relative, expecting /tmp for the first two and an absolute path otherwise.
 * TempDir::create is expected to make a 0700 directory whose name starts with the given prefix,
 * and to remove it with all its content only when its final owner is destroyed. make_temp_file
 * returns a descriptor and path pair: each call makes a distinct 0600 file with close-on-exec set,
 * and a missing parent gives ENOENT.
 */
#include "kestro/sys/temp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "kestro/sys/env.hpp"

namespace kestro::sys {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 drops the file-type bits and keeps permission, setuid, setgid and sticky
  // bits, so a directory compares equal to 0700 rather than 040700.
  return st.st_mode & 07777;
}

TEST(TempTest, TempFolderIsTmpdirMadeAbsoluteElseTmp) {
  const std::filesystem::path here = std::filesystem::current_path();
  const struct {
    const char* name;
    std::optional<std::string> tmpdir;
    std::filesystem::path folder;
  } cases[] = {
      {"unset", std::nullopt, "/tmp"},
      {"empty", "", "/tmp"},
      {"absolute", "/var/tmp", "/var/tmp"},
      {"relative", "scratch", here / "scratch"},
  };
  // Each case below sets or unsets TMPDIR through this object before calling temp_folder.
  ScopedEnv env;
  for (const auto& c : cases) {
    if (c.tmpdir) {
      env.set("TMPDIR", *c.tmpdir);
    } else {
      env.unset("TMPDIR");
    }
    EXPECT_EQ(temp_folder(), c.folder) << c.name;
  }
}

TEST(TempTest, TempDirIsPrivateAndRemovedWithItsContent) {
  std::filesystem::path kept;
  {
    auto created = TempDir::create({}, "sys-test-");
    ASSERT_TRUE(created.has_value());
    // The optional lets reset() destroy the moved-from TempDir inside the block, so the check that
    // follows shows that destroying it leaves the directory in place.
    std::optional<TempDir> dir(std::move(*created));
    kept = dir->path();
    EXPECT_EQ(kept.filename().native().rfind("sys-test-", 0), 0u);
    EXPECT_EQ(mode_of(kept), 0700u);
    std::filesystem::create_directories(kept / "a" / "b");
    std::ofstream(kept / "a" / "b" / "file") << "x";

    TempDir moved = std::move(*dir);  // the moved-from one must not remove it
    dir.reset();
    EXPECT_TRUE(std::filesystem::exists(kept / "a" / "b" / "file"));
  }
  // moved went out of scope at the brace, so the directory and its nested file must be gone.
  EXPECT_FALSE(std::filesystem::exists(kept));

  auto two = TempDir::create().value();
  auto three = TempDir::create(two.path(), "inner").value();
  EXPECT_EQ(three.path().parent_path(), two.path());
  // A parent that does not exist must produce an error with a nonzero code.
  EXPECT_NE(TempDir::create("/nonexistent-kestro").error().value(), 0);
}

TEST(TempTest, TempFileIsNewPrivateAndCloseOnExec) {
  auto dir = TempDir::create().value();
  auto first = make_temp_file(dir.path(), "part-");
  auto second = make_temp_file(dir.path(), "part-");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->second, second->second);
  EXPECT_EQ(first->second.parent_path(), dir.path());
  EXPECT_EQ(mode_of(first->second), 0600u);
  // Only the FD_CLOEXEC bit of the descriptor flags is compared.
  EXPECT_EQ(::fcntl(first->first, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::write(first->first, "abc", 3), 3);
  // The three bytes go straight to the file, so its size on disk is 3.
  EXPECT_EQ(std::filesystem::file_size(first->second), 3u);
  ::close(first->first);
  ::close(second->first);

  auto missing = make_temp_file(dir.path() / "missing", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
}

}  // namespace
}  // namespace kestro::sys
