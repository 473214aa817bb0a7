// The editor's timeline summary, clock times and take identity.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <optional>
#include <string>

#include "editor_support.hpp"
#include "kestro/project/editor/editor.hpp"

namespace {

using namespace kestro::project;
using namespace kestro::project::testing;

TEST(EditorSummary, OneLineOfLengthTracksAndClips) {
  Timeline fresh = quick_timeline("/rec/t.mp4", 10000, {});
  fresh.tracks.push_back({"audio", "Audio", "audio", "/rec/t.mp4"});
  fresh.tracks.push_back({"input", "Inputs", "input", ""});
  // summary writes "duration N ms.", then the tracks as id:kind:label and the clips as id
  // start-end, each list joined with ", ". An empty timeline still gives every section, with
  // nothing in it.
  EXPECT_EQ(summary(fresh),
            "duration 10000 ms. tracks quick:video:Quick, audio:audio:Audio, input:input:Inputs. clips clip-1 0-10000.");

  Timeline two = quick_timeline("/rec/t.mp4", 8000, {});
  two.clips = {clip("clip-1", 0, 3000), clip("clip-2", 3000, 8000)};
  EXPECT_EQ(summary(two), "duration 8000 ms. tracks quick:video:Quick. clips clip-1 0-3000, clip-2 3000-8000.");

  EXPECT_EQ(summary(Timeline{}), "duration 0 ms. tracks . clips .");
}

TEST(EditorClock, ReadsMillisecondsMinutesAndHours) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> ms;
  };
  // Plain digits are milliseconds up to the uint64 maximum, with no sign or fraction. With colons,
  // m:s or h:m:s is read. Only the last part may carry a fraction or exponent. The seconds, and
  // the minutes in h:m:s, must be below 60. "+" is accepted only before a clock form. Fractions
  // round to the nearest millisecond. Outer spaces are trimmed, but a space inside a part is
  // refused.
  const Case cases[] = {
      {"1500", 1500},
      {" 0 ", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},  // overflow
      {"1.5", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"1:30", 90000},
      {"0:05.5", 5500},
      {"0:59.999", 59999},
      {"+1:00", 60000},
      {"90:0", 5400000},  // minutes have no upper bound with two parts
      {"0:0.0005", 1},    // halves round away from zero
      {"0:5.", 5000},
      {"0:.5", 500},
      {"0:1e1", 10000},
      {"1:02:03", 3723000},
      {"1:02:03.25", 3723250},
      {"1:60", std::nullopt},
      {"1:2:60", std::nullopt},
      {"1:60:0", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"1:-5", std::nullopt},
      {"1:inf", std::nullopt},
      {"1:nan", std::nullopt},
      {"1: 5", std::nullopt},
      {":5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clock_ms(c.text), c.ms);
  }
}

class TakeIdentity : public TakeFolder {};

TEST_F(TakeIdentity, SizeAndModificationTimeInMilliseconds) {
  // A missing file has no identity.
  EXPECT_EQ(video_identity(dir() / "missing.mp4"), std::nullopt);

  // UTIME_OMIT leaves the access time alone, so only the modification time is set. The take's text
  // is 9 bytes, and 123999999 ns truncates to 123 ms.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, take().c_str(), times, 0), 0);
  EXPECT_EQ(video_identity(take()), (VideoIdentity{.bytes = 9, .modified_ms = 1'700'000'000'123}));

  // A modification time a day before the epoch comes out as 0, not as a wrapped-around huge value.
  const timespec before_epoch[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, take().c_str(), before_epoch, 0), 0);
  EXPECT_EQ(video_identity(take()), (VideoIdentity{.bytes = 9, .modified_ms = 0}));

  std::filesystem::create_symlink(take(), dir() / "link.mp4");  // links are followed
  EXPECT_EQ(video_identity(dir() / "link.mp4"), (VideoIdentity{.bytes = 9, .modified_ms = 0}));
}

}  // namespace
