#include "kestro/sys/lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::sys {
namespace {

using namespace std::chrono_literals;

class LockTest : public ::testing::Test {
 protected:
  TempDir dir_ = TempDir::create().value();
  std::filesystem::path lock_path_ = dir_.path() / "catalog.lock";
};

// Another process that takes the lock, says so, and lets it go when told (or is killed holding it).
class OtherHolder {
 public:
  explicit OtherHolder(const std::filesystem::path& path) {
    int ready[2];
    int release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = FileLock::acquire(path);
      char byte = lock ? 'L' : 'E';
      [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
      [[maybe_unused]] auto r = ::read(release[0], &byte, 1);
      std::this_thread::sleep_for(100ms);  // the other side is already waiting by now
      if (lock) lock->release();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'L');
    ::close(ready[0]);
    release_fd_ = release[1];
  }
  ~OtherHolder() {
    ::close(release_fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  void release_soon() { EXPECT_EQ(::write(release_fd_, "r", 1), 1); }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

TEST_F(LockTest, LockHeldByAnotherProcessExcludesUs) {
  for (const bool killed : {false, true}) {
    OtherHolder other(lock_path_);

    auto attempt = FileLock::try_acquire(lock_path_);
    ASSERT_FALSE(attempt.has_value());
    EXPECT_EQ(attempt.error(), std::errc::resource_unavailable_try_again);

    auto timed = FileLock::acquire_for(lock_path_, 50ms, 5ms);
    ASSERT_FALSE(timed.has_value());
    EXPECT_EQ(timed.error(), std::errc::timed_out);

    if (killed) {
      other.kill();  // the kernel releases the lock of a dead process
    } else {
      other.release_soon();
    }
    auto waited = FileLock::acquire_for(lock_path_, 10s, 5ms);
    EXPECT_TRUE(waited.has_value()) << killed;
  }
}

TEST_F(LockTest, TwoHoldersInOneProcessExcludeEachOther) {
  ASSERT_TRUE(write_file_atomic(lock_path_, "kept"));
  {
    auto first = FileLock::acquire(lock_path_);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(FileLock::try_acquire(lock_path_).has_value());

    // Another thread blocked in acquire() gets the lock once it is released.
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = FileLock::acquire(lock_path_).has_value(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got.load());
    FileLock moved = std::move(*first);
    moved.release();
    waiter.join();
    EXPECT_TRUE(got.load());
  }
  EXPECT_TRUE(FileLock::try_acquire(lock_path_).has_value());
  EXPECT_EQ(read_file(lock_path_).value(), "kept");  // opened without truncating; never removed

  auto missing = FileLock::try_acquire(dir_.path() / "missing" / "x.lock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST_F(LockTest, ChildProcessDoesNotKeepOurLock) {
  auto lock = FileLock::acquire(lock_path_).value();
  ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  spec.stop_grace = 1s;
  auto child = Child::spawn(spec);
  ASSERT_TRUE(child.has_value()) << error_text(child.error());
  lock.release();
  EXPECT_TRUE(FileLock::try_acquire(lock_path_).has_value());
}

TEST_F(LockTest, PlantedLinkIsNeverFollowed) {
  // A link in the lock file's place, dangling or pointing at an existing file: taking the lock fails and
  // neither the missing target is created nor the existing one locked.
  const auto missing = dir_.path() / "elsewhere";
  const auto existing = dir_.path() / "existing";
  ASSERT_TRUE(write_file_atomic(existing, "keep", 0600).has_value());
  for (const auto& target : {missing, existing}) {
    std::filesystem::remove(lock_path_);
    std::filesystem::create_symlink(target, lock_path_);
    auto waiting = FileLock::acquire(lock_path_);
    ASSERT_FALSE(waiting.has_value()) << target;
    EXPECT_EQ(waiting.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(FileLock::try_acquire(lock_path_).has_value());
    EXPECT_FALSE(FileLock::acquire_for(lock_path_, 50ms).has_value());
    EXPECT_FALSE(LockFile::create(lock_path_).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(lock_path_));
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The existing target can still be locked by its own name: nobody holds it.
  EXPECT_TRUE(FileLock::try_acquire(existing).has_value());
}

TEST_F(LockTest, LockFileIsCreatedExclusivelyAndRemoved) {
  const auto path = dir_.path() / "preview-control.lock";
  const mode_t previous_mask = ::umask(022);
  {
    auto created = LockFile::create(path);
    ASSERT_TRUE(created.has_value());
    std::optional<LockFile> first(std::move(*created));
    EXPECT_TRUE(std::filesystem::exists(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 0);

    auto second = LockFile::create(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), std::errc::file_exists);

    LockFile moved = std::move(*first);
    first.reset();  // a moved-from lock removes nothing
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  ::umask(previous_mask);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A holder whose file was replaced by someone else's does not remove theirs.
  auto stale = LockFile::create(path).value();
  std::filesystem::remove(path);
  auto current = LockFile::create(path).value();
  stale.release();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(LockTest, CreateWaitingRetriesUntilFreeOrTimeout) {
  const auto path = dir_.path() / "preview-control.lock";
  auto held = LockFile::create(path).value();

  auto timed_out = LockFile::create_waiting(path, 60ms, 5ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), std::errc::timed_out);

  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    held.release();
  });
  auto waited = LockFile::create_waiting(path, 10s, 5ms);
  releaser.join();
  EXPECT_TRUE(waited.has_value());

  // Anything but "exists" is answered at once, not retried.
  auto missing = LockFile::create_waiting(dir_.path() / "missing" / "x.lock", 10s, 5ms);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
}

}  // namespace
}  // namespace kestro::sys
