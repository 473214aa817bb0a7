// Error sentences about a huge argument quote only its first characters: each command whose sentence names
// the value it was given, called through the dispatcher with a value of one megabyte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_support.hpp"
#include "ipc/command.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::ipc {
namespace {

constexpr std::size_t HUGE_BYTES = 1 << 20;

TEST(QuotedValues, ASentenceQuotesAtMostTheFirstCharactersOfAHugeArgument) {
  auto home = kestro::sys::TempDir::create();
  ASSERT_TRUE(home);
  kestro::sys::ScopedEnv env("KESTROVA_HOME", home->path().string());
  // Upper case, with blanks before it: operations quote the value trimmed or lower-cased too.
  const std::string value = "  " + std::string(HUGE_BYTES, 'Q');
  const std::string quoted = kestro::json::to_string(kestro::json::Value(value));
  struct Case {
    std::string command;
    std::string args;
    std::string words;  // the sentence's own words, before the value
    std::string after = {};  // and after it
  };
  const std::vector<Case> cases{
      {"set_default_layout", "{\"layout\":" + quoted + "}", "unknown layout: qqq"},
      {"set_capture", "{\"layout\":" + quoted + "}", "unknown layout: "},
      {"set_program", "{\"layout\":" + quoted + "}", "unknown layout: "},
      {"set_session_layout", "{\"layout\":" + quoted + "}", "unknown layout: "},
      {"studio_catalog", "{\"action\":" + quoted + "}", "unknown studio action: "},
      {"permission_request", "{\"id\":" + quoted + "}", "unknown permission "},
      {"switch_scene", "{\"scene\":" + quoted + "}", "unknown scene: "},
      {"set_source", "{\"kind\":" + quoted + ",\"id\":1}", "unknown source kind: "},
      {"clear_publish_credential", "{\"field\":" + quoted + "}", "unknown credential "},
      {"begin_desktop_auth", "{\"baseUrl\":" + quoted + "}", "could not open the sign-in page: ",
       " is not an http or https address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Answer answer = testing::call(c.command, c.args, std::chrono::seconds(30));
    ASSERT_FALSE(answer.ok);
    const auto sentence = kestro::json::from_str<std::string>(answer.body);
    ASSERT_TRUE(sentence) << answer.body.substr(0, 300);
    EXPECT_LT(sentence->size(), 600u) << sentence->substr(0, 600);
    EXPECT_TRUE(sentence->starts_with(c.words)) << sentence->substr(0, 600);
    EXPECT_TRUE(sentence->ends_with("…" + c.after)) << sentence->substr(0, 600);
    // The value's first characters are there, then the mark that the rest was left off.
    const std::size_t n = kestro::json::QUOTED_CHARS;
    const char letter = sentence->find(std::string(n, 'Q')) != std::string::npos ? 'Q' : 'q';
    EXPECT_NE(sentence->find(std::string(n, letter) + "…"), std::string::npos) << *sentence;
    EXPECT_EQ(sentence->find(std::string(n + 1, letter)), std::string::npos) << *sentence;
  }
}

TEST(QuotedValues, ShortValuesAndTheWordsAroundAQuoteStay) {
  const kestro::json::Value args = kestro::json::Value::object(
      {{"short", "abc"}, {"list", kestro::json::Value::array({std::string(300, 'b')})}});
  struct Case {
    std::string sentence;
    std::string expected;
  };
  const std::string cut = std::string(200, 'b') + "…";
  const std::vector<Case> cases{
      {"unknown thing: abc", "unknown thing: abc"},
      {"first " + std::string(300, 'b') + " then " + std::string(300, 'B') + ".",
       "first " + cut + " then " + std::string(200, 'B') + "….",},
      {std::string(250, 'z'), std::string(250, 'z')},  // long, but no argument's words
  };
  for (const Case& c : cases) EXPECT_EQ(clip_quoted_arguments(c.sentence, args), c.expected);
}

}  // namespace
}  // namespace kestrova::ipc
