// Writers in several processes at once, serialised by the lock on catalog.lock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "catalog_fork.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/lock.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "kestro/testing/require.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fork_child;
using testing::read_byte;
using testing::wait_child;

// Each offer is added inside update_catalog and takes its id from next_id; the tests expect
// "recover-N" counting from 1.
std::expected<std::string, std::string> add_offer(const fs::path& folder, const std::string& path) {
  return update_catalog(folder, [&](Catalog& catalog) -> std::expected<std::string, std::string> {
    std::string id = catalog.next_id("recover");
    catalog.recovery.push_back(RecoveryOffer{id, "recording", path});
    return id;
  });
}

class CatalogConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary directory; the library folder inside it is not created
    // here.
    auto dir = sys::TempDir::create({}, "catalog-race-");
    ASSERT_TRUE(dir.has_value());
    temp_.emplace(std::move(*dir));
    folder_ = temp_->path() / "library";
  }
  std::optional<sys::TempDir> temp_;
  fs::path folder_;
};

TEST_F(CatalogConcurrency, EightProcessesMakingFiftyChangesEachLoseNone) {
  constexpr int kProcesses = 8;
  constexpr int kChanges = 50;
  // The pipe is a start barrier: every child blocks reading until the parent closes the write end
  // and the read returns at end of file.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork_child([&, p] {
      ::close(start[1]);
      read_byte(start[0], 10s);  // all start together once the parent closes its end
      for (int i = 0; i < kChanges; ++i) {
        // A child exits 1 at its first failed update, and the parent reports that as a failed
        // writer.
        if (!add_offer(folder_, "p" + std::to_string(p) + "-" + std::to_string(i))) return 1;
      }
      return 0;
    });
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t pid : children) {
    const auto status = wait_child(pid, 120s);
    ASSERT_TRUE(status.has_value()) << "writer " << pid << " did not finish";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "writer " << pid << " failed";
  }

  const auto catalog = load_catalog(folder_);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  // Eight processes times fifty changes is 400, and seq must count each of them once.
  EXPECT_EQ(catalog->seq, static_cast<std::uint64_t>(kProcesses * kChanges));
  ASSERT_EQ(catalog->recovery.size(), static_cast<std::size_t>(kProcesses * kChanges));
  std::set<std::string> ids;
  std::vector<int> next(kProcesses, 0);
  for (const auto& offer : catalog->recovery) {
    ids.insert(offer.id);
    // Each process's changes stand in the order it made them.
    const auto dash = offer.path.find('-');
    const int p = std::stoi(offer.path.substr(1, dash - 1));
    EXPECT_EQ(std::stoi(offer.path.substr(dash + 1)), next[p]++) << offer.path;
  }
  // All 400 ids must be distinct, and the first and last numbers must both be present.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses * kChanges));
  EXPECT_TRUE(ids.contains("recover-1") && ids.contains("recover-400"));
}

// The lock taken by util-linux's flock(1), as any other program would: a write waits until it is given up.
TEST_F(CatalogConcurrency, WriteWaitsWhileAnotherProgramHoldsTheLock) {
  const auto flock_program = sys::find_program("flock");
  KESTRO_REQUIRE(flock_program) << "flock(1) is not installed";
  fs::create_directories(folder_);
  const fs::path lock_path = folder_ / CATALOG_LOCK_FILE;

  sys::ProcessSpec spec;
  spec.program = flock_program->string();
  // flock holds the lock while cat runs, and cat runs until its piped input ends.
  spec.args = {lock_path.string(), "cat"};  // holds the lock until its input ends
  spec.in = sys::ProcessSpec::Io::Pipe;
  spec.out = sys::ProcessSpec::Io::Null;
  auto holder = sys::Child::spawn(spec);
  ASSERT_TRUE(holder.has_value()) << holder.error().message();

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool held = false;
  // The loop polls until try_acquire fails, which shows that flock holds the lock. A probe that
  // did get the lock is released so flock can take it.
  while (!held && std::chrono::steady_clock::now() < deadline) {
    auto probe = sys::FileLock::try_acquire(lock_path);
    held = !probe.has_value();
    if (!held) {
      probe->release();
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_TRUE(held) << "flock(1) did not take the lock";

  auto write = std::async(std::launch::async, [&] { return add_offer(folder_, "/rec/waited.mp4"); });
  // After 300 ms the write is still blocked on the lock and has not yet created the catalog file.
  EXPECT_EQ(write.wait_for(300ms), std::future_status::timeout) << "the write did not wait for the lock";
  EXPECT_FALSE(fs::exists(folder_ / CATALOG_FILE));

  // Closing stdin ends cat, so flock exits and gives up the lock.
  holder->close_stdin();
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(write.get(), "recover-1");
  const auto status = holder->wait_for(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(load_catalog(folder_)->recovery.size(), 1u);
}

// A writer that waited for the lock loads what the holder saved, so neither change is lost.
TEST_F(CatalogConcurrency, SecondWriterLoadsTheFirstWritersResult) {
  // `locked` tells the parent that the child is inside its update; `go` lets the child finish.
  int locked[2];
  int go[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t first = fork_child([&] {
    const auto done = update_catalog(folder_, [&](Catalog& catalog) -> std::expected<void, std::string> {
      // The byte is written from inside the update callback, so the lock is already held when the
      // parent reads it.
      if (::write(locked[1], "x", 1) != 1) return std::unexpected(std::string("pipe"));
      read_byte(go[0], 10s);
      catalog.recovery.push_back(RecoveryOffer{catalog.next_id("recover"), "edit", "first"});
      return {};
    });
    return done ? 0 : 1;
  });
  ASSERT_GT(first, 0);
  ASSERT_TRUE(read_byte(locked[0], 10s)) << "the first writer did not take the lock";

  // The second writer runs on a thread of the parent and has to wait for the child's lock.
  auto second = std::async(std::launch::async, [&] { return add_offer(folder_, "second"); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "the second writer did not wait";
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  // The second writer gets "recover-2" because it loaded the catalog the first writer saved.
  EXPECT_EQ(second.get(), "recover-2");
  const auto status = wait_child(first, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  for (int fd : {locked[0], locked[1], go[0], go[1]}) ::close(fd);

  const auto catalog = load_catalog(folder_);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->recovery, (std::vector<RecoveryOffer>{{"recover-1", "edit", "first"},
                                                           {"recover-2", "recording", "second"}}));
}

}  // namespace
}  // namespace kestro::project
