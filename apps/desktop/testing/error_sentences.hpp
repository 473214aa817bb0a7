#pragma once
// Checks a feature's error kinds as a table: each row is one kind's sentence made with recognisable
// parameters. A sentence must not be empty, must keep no unfilled "{}" mark, must hold each parameter it was
// given once and in the order given, and no two kinds may answer the same sentence.

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kestrova::testing {

struct SentenceCase {
  std::string name;                     // the kind, for the failure message
  std::string sentence;                 // what the kind answered
  std::vector<std::string> parameters;  // what it was given, in order
};

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

inline void expect_sound_sentences(const std::vector<SentenceCase>& cases) {
  std::set<std::string> seen;
  for (const SentenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.sentence.empty());
    EXPECT_EQ(c.sentence.find("{}"), std::string::npos) << c.sentence;
    std::size_t after = 0;
    for (const std::string& parameter : c.parameters) {
      EXPECT_EQ(occurrences(c.sentence, parameter), 1U) << c.sentence << " / " << parameter;
      const std::size_t at = c.sentence.find(parameter);
      EXPECT_TRUE(at != std::string::npos && at >= after) << "parameter out of order: " << c.sentence;
      if (at != std::string::npos) after = at + parameter.size();
    }
    EXPECT_TRUE(seen.insert(c.sentence).second) << "another kind answers the same sentence: " << c.sentence;
  }
}

}  // namespace kestrova::testing
