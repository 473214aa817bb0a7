/*
 * Tests the file-based preview control that outside clients use to drive the studio's preview. It
 * covers parsing one action line into a word, a number, an optional fit word and the remaining
 * words, and taking the control file under a lock file that is waited for briefly and cleared once
 * stale. It also covers accepting or dismissing holder requests by their number, writing and
 * strictly reading the watch and match JSON records, and building the start toast and attaching it
 * as a "toast:" part of a "|"-separated token string. Each fixture test runs in a fresh
 * RootFixture, where home() is the root and file() names a path in its settings folder.
 */
#include "preview/preview_control.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestro/sys/lock.hpp"
#include "studio_files.hpp"

namespace kestrova::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

class PreviewControlTest : public ::testing::Test {
 protected:
  const fs::path& home() const { return fixture_.root(); }
  // Every control, lock, holder, watch and match file sits in the settings folder, so the tests
  // write and inspect those files directly through this path.
  fs::path file(std::string_view name) const { return fixture_.settings() / name; }
  testing::RootFixture fixture_;
};

// Sets a file's modification time `age` into the past.
void age_file(const fs::path& path, std::chrono::seconds age) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  // utimensat takes the access time first and the modification time second, so only the
  // modification time moves back; an age of 65s leaves it 65 seconds before now.
  times[1].tv_sec -= age.count();
  // A failing ASSERT inside this void helper ends the helper, not the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// One parse case: the input line and the expected result, where nullopt means the line holds no
// action.
struct ActionCase {
  std::string text;
  std::optional<PreviewAction> action;
};

TEST(PreviewActionTest, WordsNumberFitAndRest) {
  // Words split on any ASCII or Unicode white space, and the rest is rejoined with single spaces.
  // The second word always fills the number slot: a non-number ("x", "fill"), a sign other than a
  // leading plus, or a value past 2^64-1 all give 0 and the word is dropped. The fit word is
  // matched case-sensitively, so "Fill" stays in the rest.
  const std::vector<ActionCase> cases = {
      {" \t start  7\t stretch   Studio \t Display \n",
       PreviewAction{"start", 7, "stretch", "Studio Display"}},
      {"start 1712 fill Display 1", PreviewAction{"start", 1712, "fill", "Display 1"}},
      {"start 1712 Display 1", PreviewAction{"start", 1712, std::nullopt, "Display 1"}},
      {"stop", PreviewAction{"stop", 0, std::nullopt, std::nullopt}},
      {"fit 9 wide", PreviewAction{"fit", 9, std::nullopt, "wide"}},
      {"fit 9 fit", PreviewAction{"fit", 9, "fit", std::nullopt}},
      // The fit word counts only third, and only after "fit" and "start".
      {"pick 3 fill", PreviewAction{"pick", 3, std::nullopt, "fill"}},
      {"start fill", PreviewAction{"start", 0, std::nullopt, std::nullopt}},
      {"start x Display", PreviewAction{"start", 0, std::nullopt, "Display"}},
      {"start -4", PreviewAction{"start", 0, std::nullopt, std::nullopt}},
      {"start +5 Fill", PreviewAction{"start", 5, std::nullopt, "Fill"}},
      {"start 18446744073709551616 a", PreviewAction{"start", 0, std::nullopt, "a"}},
      {"start 18446744073709551615",
       PreviewAction{"start", 18446744073709551615ull, std::nullopt, std::nullopt}},
      // Unicode white space separates words too (no-break space, ideographic space).
      {"change\u00a042\u3000Display\u2003One", PreviewAction{"change", 42, std::nullopt, "Display One"}},
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
  };
  // The input text is printed with each mismatch so the failing row can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(parse_preview_action(c.text), c.action) << "text: " << c.text;
}

TEST_F(PreviewControlTest, TakingAnActionConsumesTheFileUnlessItIsNotText) {
  write_text(file(PREVIEW_CONTROL_FILE), "snapshot 42");
  EXPECT_EQ(take_preview_action(home()), (PreviewAction{"snapshot", 42, std::nullopt, std::nullopt}));
  EXPECT_FALSE(fs::exists(file(PREVIEW_CONTROL_FILE)));
  // A successful take leaves no lock file behind.
  EXPECT_FALSE(fs::exists(file(PREVIEW_CONTROL_LOCK_FILE)));
  EXPECT_EQ(take_preview_action(home()), std::nullopt);  // nothing left

  // Blank: removed, no action.
  write_text(file(PREVIEW_CONTROL_FILE), "  \n ");
  // A blank file is removed without yielding an action.
  EXPECT_EQ(take_preview_action(home()), std::nullopt);
  EXPECT_FALSE(fs::exists(file(PREVIEW_CONTROL_FILE)));

  // Not UTF-8: left for the next poll, which still takes nothing.
  write_text(file(PREVIEW_CONTROL_FILE), "start \xff\xfe 1");
  // Text that is not UTF-8 is neither parsed nor removed, so every later poll finds the same file
  // and still takes nothing.
  EXPECT_EQ(take_preview_action(home()), std::nullopt);
  EXPECT_EQ(take_preview_action(home()), std::nullopt);
  EXPECT_TRUE(fs::exists(file(PREVIEW_CONTROL_FILE)));
}

TEST_F(PreviewControlTest, AFreshLockMakesEveryLockedStepGiveUp) {
  write_text(file(PREVIEW_CONTROL_FILE), "stop 1");
  write_text(file(PREVIEW_HOLDER_REQUEST_FILE), "1 cli");
  write_text(file(PREVIEW_CONTROL_LOCK_FILE), "");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(take_preview_action(home()), std::nullopt);
  // The elapsed time exceeding CONTROL_LOCK_WAIT shows that the take waited out the whole wait
  // before giving up, rather than failing at once.
  EXPECT_GT(std::chrono::steady_clock::now() - started, CONTROL_LOCK_WAIT);
  // Accept and dismiss do not wait silently like the take; they report the busy lock as an error
  // sentence.
  EXPECT_EQ(accept_preview_holder(home(), 1), std::unexpected(std::string("preview control is busy")));
  EXPECT_EQ(dismiss_preview_holder(home(), 1), std::unexpected(std::string("preview control is busy")));

  // Nothing was consumed, and the lock belongs to whoever made it.
  EXPECT_EQ(read_text(file(PREVIEW_CONTROL_FILE)), "stop 1");
  EXPECT_EQ(read_text(file(PREVIEW_HOLDER_REQUEST_FILE)), "1 cli");
  EXPECT_FALSE(fs::exists(file(PREVIEW_HOLDER_FILE)));
  // None of the three steps removes a lock that is younger than the stale age.
  EXPECT_TRUE(fs::exists(file(PREVIEW_CONTROL_LOCK_FILE)));
}

TEST_F(PreviewControlTest, AStaleLockOfADeadClientIsRemoved) {
  write_text(file(PREVIEW_CONTROL_FILE), "change 5 Display 1");
  write_text(file(PREVIEW_CONTROL_LOCK_FILE), "");
  // The 5s margin puts the lock clearly past CONTROL_LOCK_STALE.
  age_file(file(PREVIEW_CONTROL_LOCK_FILE), CONTROL_LOCK_STALE + 5s);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(take_preview_action(home()), (PreviewAction{"change", 5, std::nullopt, "Display 1"}));
  // Finishing under CONTROL_LOCK_WAIT shows that the stale lock was removed at once instead of
  // being waited on.
  EXPECT_LT(std::chrono::steady_clock::now() - started, CONTROL_LOCK_WAIT);
  EXPECT_FALSE(fs::exists(file(PREVIEW_CONTROL_LOCK_FILE)));

  // A lock just short of stale still holds the control.
  write_text(file(PREVIEW_CONTROL_FILE), "stop 6");
  write_text(file(PREVIEW_CONTROL_LOCK_FILE), "");
  // A lock 3 seconds younger than the stale age counts as fresh, so the take gives up and the
  // control file stays.
  age_file(file(PREVIEW_CONTROL_LOCK_FILE), CONTROL_LOCK_STALE - 3s);
  EXPECT_EQ(take_preview_action(home()), std::nullopt);
  EXPECT_TRUE(fs::exists(file(PREVIEW_CONTROL_FILE)));
}

// Two outside clients, each taking the lock the protocol's way before writing its action, and the studio's
// poll consuming them: every action arrives whole, none is read twice, and no two parties ever hold the lock
// at once.
TEST_F(PreviewControlTest, TwoClientsAndThePollShareTheLock) {
  ASSERT_TRUE(write_preview_holder(home(), "studio"));  // makes the settings folder
  constexpr int kPerClient = 40;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> clients_done{0};
  const auto client = [&](int who) {
    for (int i = 0; i < kPerClient; ++i) {
      // The number encodes the client and the item, for example client 2, item 7 gives 2007. The
      // poll splits it back with /1000 and %1000, which stays unique while kPerClient is under
      // 1000.
      const std::uint64_t number = static_cast<std::uint64_t>(who) * 1000 + i;
      for (;;) {
        auto lock = kestro::sys::LockFile::create_waiting(file(PREVIEW_CONTROL_LOCK_FILE), 5s, 1ms);
        ASSERT_TRUE(lock) << lock.error().message();
        // Only the clients count themselves in inside, so this catches two clients holding the
        // lock at once. An overlap with the poll would show up as a torn or repeated action
        // instead.
        if (inside.fetch_add(1) != 0) overlap = true;
        // Write only when the previous action was taken, as a careful client does.
        const bool free = !fs::exists(file(PREVIEW_CONTROL_FILE));
        // A client writes only when the previous action is gone, so each write never overwrites
        // one the poll has not yet taken.
        if (free) {
          write_text(file(PREVIEW_CONTROL_FILE), fmt::format("change {} client {} item {}", number, who, i));
        }
        // The count drops before the release, so the next holder's fetch_add cannot see this
        // client as still inside.
        inside.fetch_sub(1);
        lock->release();
        if (free) break;
        // When the file is still waiting, the client releases the lock and retries after 1ms,
        // which gives the poll a chance to take the lock and consume the file.
        std::this_thread::sleep_for(1ms);
      }
    }
    ++clients_done;
  };
  std::thread a(client, 1);
  std::thread b(client, 2);

  std::set<std::uint64_t> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The poll runs until both clients are done and their last file is taken, with 60s as a bound so
  // a hang fails the test instead of blocking it.
  while ((clients_done < 2 || fs::exists(file(PREVIEW_CONTROL_FILE))) &&
         std::chrono::steady_clock::now() < deadline) {
    if (auto action = take_preview_action(home())) {
      EXPECT_EQ(action->word, "change");
      const std::uint64_t who = action->number / 1000;
      const std::uint64_t item = action->number % 1000;
      EXPECT_EQ(action->rest, fmt::format("client {} item {}", who, item));
      // insert returns false as second for a number already in the set, which means the same
      // action was read twice.
      EXPECT_TRUE(seen.insert(action->number).second) << "read twice: " << action->number;
    }
  }
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
  // All 40 actions of each client arrived, so none was lost to an overwrite.
  EXPECT_EQ(seen.size(), 2u * kPerClient);
  EXPECT_FALSE(fs::exists(file(PREVIEW_CONTROL_LOCK_FILE)));
}

TEST_F(PreviewControlTest, HolderWordAndHolderRequests) {
  const std::vector<std::pair<std::string, std::string>> holders = {
      {"  cli ", "cli"}, {"mcp", "mcp"}, {"CLI", "studio"}, {"", "studio"}, {"admin", "studio"}};
  for (const auto& [given, stored] : holders) {
    ASSERT_TRUE(write_preview_holder(home(), given));
    EXPECT_EQ(read_text(file(PREVIEW_HOLDER_FILE)), stored) << given;
  }

  // Accepted with another number: nothing changes.
  write_text(file(PREVIEW_HOLDER_REQUEST_FILE), " 12\tmcp extra\n");
  EXPECT_EQ(read_holder_request(fixture_.settings()), (std::pair<std::uint64_t, std::string>{12, "mcp"}));
  // Accepting with a number other than the request's leaves both the holder and the request file
  // untouched.
  ASSERT_TRUE(accept_preview_holder(home(), 13));
  EXPECT_EQ(read_text(file(PREVIEW_HOLDER_FILE)), "studio");
  EXPECT_TRUE(fs::exists(file(PREVIEW_HOLDER_REQUEST_FILE)));
  // With its number: the holder changes and the request is gone.
  ASSERT_TRUE(accept_preview_holder(home(), 12));
  EXPECT_EQ(read_text(file(PREVIEW_HOLDER_FILE)), "mcp");
  EXPECT_FALSE(fs::exists(file(PREVIEW_HOLDER_REQUEST_FILE)));

  // A request for a word that is no client: removed, the holder kept.
  write_text(file(PREVIEW_HOLDER_REQUEST_FILE), "12 admin");
  ASSERT_TRUE(accept_preview_holder(home(), 12));
  EXPECT_EQ(read_text(file(PREVIEW_HOLDER_FILE)), "mcp");
  EXPECT_FALSE(fs::exists(file(PREVIEW_HOLDER_REQUEST_FILE)));

  // Dismissed only with its own number; the holder is never touched.
  write_text(file(PREVIEW_HOLDER_REQUEST_FILE), "+7 cli");
  ASSERT_TRUE(dismiss_preview_holder(home(), 8));
  EXPECT_TRUE(fs::exists(file(PREVIEW_HOLDER_REQUEST_FILE)));
  ASSERT_TRUE(dismiss_preview_holder(home(), 7));
  EXPECT_FALSE(fs::exists(file(PREVIEW_HOLDER_REQUEST_FILE)));
  EXPECT_EQ(read_text(file(PREVIEW_HOLDER_FILE)), "mcp");

  // Requests that hold none stay where they are.
  for (const std::string bad : {"-3 cli", "12", "x cli", "99999999999999999999 cli"}) {
    write_text(file(PREVIEW_HOLDER_REQUEST_FILE), bad);
    EXPECT_EQ(read_holder_request(fixture_.settings()), std::nullopt) << bad;
    ASSERT_TRUE(dismiss_preview_holder(home(), 12));
    EXPECT_TRUE(fs::exists(file(PREVIEW_HOLDER_REQUEST_FILE))) << bad;
  }
}

TEST_F(PreviewControlTest, WatchFileIsCompactAndReadStrictly) {
  PreviewWatch watch;
  watch.watching = true;
  watch.has_frame = true;
  watch.note = "Waiting for screen pick";
  watch.shared = "Screen share \u00b7 node 57";
  watch.at_ms = 1712000000123;
  watch.applied_ms = 5;
  watch.fit = "fill";
  watch.source = "X11 :1";
  watch.width = 1920;
  watch.height = 1080;
  watch.replaced = true;
  ASSERT_TRUE(write_preview_watch(home(), watch));
  // The record is written with fixed key order and no spaces, and non-ASCII text is kept raw.
  // Unset crop and aspect are written as empty strings, and unavailable is written as false.
  EXPECT_EQ(
      read_text(file(PREVIEW_WATCH_FILE)),
      "{\"watching\":true,\"has_frame\":true,\"unavailable\":false,\"note\":\"Waiting for screen pick\","
      "\"shared\":\"Screen share \u00b7 node 57\",\"at_ms\":1712000000123,\"applied_ms\":5,\"fit\":\"fill\","
      "\"crop\":\"\",\"aspect\":\"\",\"source\":\"X11 "
      ":1\",\"width\":1920,\"height\":1080,\"replaced\":true}");
  EXPECT_EQ(read_preview_watch(home()), watch);

  const std::string required =
      R"("watching":true,"has_frame":false,"unavailable":false,"shared":"","at_ms":1,"applied_ms":2)";
  // The reader allows surrounding white space and unknown keys, but rejects a missing note, a
  // width that is negative or beyond 32 bits, a fractional at_ms, a top-level array, trailing text
  // and empty input.
  const std::vector<std::pair<std::string, bool>> texts = {
      {"{" + required + R"(,"note":"")" + "}", true},  // the optional keys take their defaults
      {"{" + required + "}", false},                   // no note
      {"  {" + required + R"(,"note":"","extra":[1]})" + " \n", true},
      {"{" + required + R"(,"note":"","width":-1})", false},
      {"{" + required + R"(,"note":"","width":4294967296})", false},
      {"{" + required + R"(,"note":"","at_ms":1.0})", false},
      {R"([true,false,false,"","",1,2])", false},  // an array is no record here
      {"{" + required + R"(,"note":""}{})", false},
      {"", false},
  };
  for (const auto& [text, reads] : texts) {
    write_text(file(PREVIEW_WATCH_FILE), text);
    EXPECT_EQ(read_preview_watch(home()).has_value(), reads) << text;
  }
  // Optional string keys that are absent read as empty, and an absent width reads as nullopt.
  write_text(file(PREVIEW_WATCH_FILE), "{" + required + R"(,"note":"n","fit":"stretch"})");
  const auto read = read_preview_watch(home());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->crop, "");
  EXPECT_EQ(read->fit, "stretch");
  EXPECT_EQ(read->width, std::nullopt);
}

TEST_F(PreviewControlTest, PresentationIsNormalisedIntoTheWatchFile) {
  // Without a status file a new record is made that is not watching.
  ASSERT_TRUE(remember_preview_presentation(home(), "zoom", "bottom", "4:3"));
  auto watch = read_preview_watch(home());
  ASSERT_TRUE(watch);
  EXPECT_FALSE(watch->watching);
  EXPECT_EQ(std::tie(watch->fit, watch->crop, watch->aspect), std::tie("fit", "center", "16:9"));

  PreviewWatch polled;
  polled.watching = true;
  polled.applied_ms = 77;
  polled.source = "X11 :0";
  ASSERT_TRUE(write_preview_watch(home(), polled));
  // On an existing record only fit, crop and aspect change; watching, applied_ms and source are
  // kept.
  ASSERT_TRUE(remember_preview_presentation(home(), "stretch", "left", "9:16"));
  watch = read_preview_watch(home());
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->watching);
  EXPECT_EQ(watch->applied_ms, 77u);
  EXPECT_EQ(watch->source, "X11 :0");
  EXPECT_EQ(std::tie(watch->fit, watch->crop, watch->aspect), std::tie("stretch", "left", "9:16"));
}

TEST_F(PreviewControlTest, MatchFile) {
  // Quotes in the sentence are escaped in the written JSON.
  ASSERT_TRUE(remember_preview_match(home(), true, "Preview matches \"the take\""));
  EXPECT_EQ(read_text(file(PREVIEW_MATCH_FILE)),
            R"({"matches":true,"sentence":"Preview matches \"the take\""})");
}

TEST(PreviewToastTest, StartToast) {
  // The size is added as "W×H" only when both sides are nonzero and the trimmed name does not
  // already contain it written with "x" or "×". A blank or missing name gives no toast.
  EXPECT_EQ(preview_start_toast("Display 1", 1920, 1080), "Previewing Display 1 \u00b7 1920\u00d71080");
  EXPECT_EQ(preview_start_toast("  Screen 1920x1080 ", 1920, 1080), "Previewing Screen 1920x1080");
  EXPECT_EQ(preview_start_toast("Screen 1920\u00d71080", 1920, 1080), "Previewing Screen 1920\u00d71080");
  EXPECT_EQ(preview_start_toast("Camera", std::nullopt, std::nullopt), "Previewing Camera");
  EXPECT_EQ(preview_start_toast("Display 1", 0, 1080), "Previewing Display 1");
  EXPECT_EQ(preview_start_toast(" \t", 1920, 1080), std::nullopt);
  EXPECT_EQ(preview_start_toast(std::nullopt, 1920, 1080), std::nullopt);
}

TEST(PreviewToastTest, ToastTokenIsPercentEncodedAndAddedOnce) {
  // The toast is trimmed, and '%', '|' and the control character U+0085 are percent-encoded, while
  // printable non-ASCII such as "·" and "×" stays raw. Empty or missing tokens give "toast:"
  // alone, and other tokens get it appended after a '|'.
  EXPECT_EQ(attach_preview_start_toast(std::nullopt, "50% | done"), "toast:50%25 %7C done");
  EXPECT_EQ(attach_preview_start_toast("", " a\u0085b\n "), "toast:a%C2%85b");
  EXPECT_EQ(attach_preview_start_toast("fill|held", "Previewing X \u00b7 1\u00d72"),
            "fill|held|toast:Previewing X \u00b7 1\u00d72");
  // A part that already begins with "toast:" keeps the old toast, and a blank new toast leaves the
  // tokens as they are.
  EXPECT_EQ(attach_preview_start_toast("held|toast:old", "new"), "held|toast:old");
  EXPECT_EQ(attach_preview_start_toast("held", "  "), "held");
  EXPECT_EQ(attach_preview_start_toast(std::nullopt, std::nullopt), std::nullopt);
  // "toast:" must begin a part; a part that merely contains it does not count.
  EXPECT_EQ(attach_preview_start_toast("xtoast:y", "t"), "xtoast:y|toast:t");
}

}  // namespace
}  // namespace kestrova::preview
