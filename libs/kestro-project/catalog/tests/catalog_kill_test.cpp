// A writer killed at any moment never leaves a catalog that fails to read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "catalog_fork.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A catalog of some tens of kilobytes.
Catalog sizeable_catalog() {
  Catalog catalog = default_catalog();
  for (int take = 0; take < 10; ++take) {
    const std::string path = "/rec/take-" + std::to_string(take) + ".mp4";
    catalog.rows.push_back(LibraryRow{.path = path,
                                      .scene = "screen",
                                      .created_unix_ms = 1700000000000u + take,
                                      .thumbnail = "",
                                      .folder_id = "",
                                      .category_id = "",
                                      .tags = {"demo"},
                                      .project_id = "",
                                      .title = "Take",
                                      .trashed = false});
    CaptionDocument& doc = catalog.captions[path];
    doc.status.state = "ready";
    doc.status.reason = "";
    for (std::uint64_t cue = 0; cue < 20; ++cue) {
      doc.status.cues.push_back(
          TranscriptCue{cue * 1000, cue * 1000 + 900, "some words spoken in this take"});
    }
  }
  return catalog;
}

TEST(CatalogKill, WriterKilledAtRandomMomentsNeverLeavesAnUnreadableCatalog) {
  auto temp = sys::TempDir::create({}, "catalog-kill-");
  ASSERT_TRUE(temp.has_value());
  const fs::path folder = temp->path() / "library";
  ASSERT_TRUE(update_catalog(folder, [](Catalog& catalog) -> std::expected<void, std::string> {
                catalog = sizeable_catalog();
                return {};
              }).has_value());

  // Kills are spread over twice the time one change takes here, so that they land in every phase of it: the
  // lock, the read, the temporary file being written and synced, the rename, and between two changes.
  const auto one_change = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(update_catalog(folder, [](Catalog& catalog) -> std::expected<void, std::string> {
                  catalog.next_id("recover");
                  return {};
                }).has_value());
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  };
  const auto change_time = std::max({one_change(), one_change(), one_change()});
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", one change " + std::to_string(change_time.count()) +
               " us");
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> delay_us(0, 2 * change_time.count());

  // A writer's whole life: one change after another until it is killed (1 only if a change fails).
  const auto save_until_killed = [&] {
    for (;;) {
      const auto saved = update_catalog(folder, [](Catalog& catalog) -> std::expected<void, std::string> {
        catalog.recovery = {RecoveryOffer{catalog.next_id("recover"), "recording", "/rec/live.mp4"}};
        return {};
      });
      if (!saved) return 1;
    }
  };

  std::uint64_t last_seq = load_catalog(folder)->seq;
  const std::uint64_t first_seq = last_seq;
  for (int round = 0; round < 200; ++round) {
    // The writer says when it is about to begin, so the kill's delay is counted from its first change and
    // not from the fork (which alone can take longer than a change under a sanitizer).
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = testing::fork_child([&] {
      ::close(ready[0]);
      if (::write(ready[1], "r", 1) != 1) return 1;
      return save_until_killed();
    });
    ASSERT_GT(writer, 0);
    ::close(ready[1]);
    const bool began = testing::read_byte(ready[0], 10s);
    ::close(ready[0]);
    ASSERT_TRUE(began) << "the writer never began in round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer, SIGKILL);
    const auto status = testing::wait_child(writer, 10s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
        << "the writer failed in round " << round;

    const auto catalog = load_catalog(folder);
    ASSERT_TRUE(catalog.has_value()) << "round " << round << ": " << catalog.error();
    ASSERT_GE(catalog->seq, last_seq) << "a saved change was lost in round " << round;
    ASSERT_EQ(catalog->rows.size(), 10u);
    last_seq = catalog->seq;
  }
  RecordProperty("saves", std::to_string(last_seq - first_seq));

  // The kernel gave up each killed writer's lock: a later writer goes on saving. On a busy machine the random
  // kills may all have come before any save finished, so this writer is killed only once it has saved.
  const pid_t writer = testing::fork_child(save_until_killed);
  ASSERT_GT(writer, 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::uint64_t seq = last_seq;
  while (seq <= last_seq && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    if (const auto catalog = load_catalog(folder)) seq = catalog->seq;
  }
  ::kill(writer, SIGKILL);
  ASSERT_TRUE(testing::wait_child(writer, 10s).has_value());
  EXPECT_GT(seq, last_seq) << "no writer saved after the killed ones";
}

}  // namespace
}  // namespace kestro::project
