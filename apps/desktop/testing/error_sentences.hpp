#pragma once
// Checks a feature's error kinds as a table made from the enumeration itself: every kind the enumeration
// names answers a sentence, made with recognisable parameters. A sentence must say something besides its
// parameters, must keep no unfilled "{}" mark, must hold each parameter it takes once and in the order given,
// and no two kinds may answer the same sentence.

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

namespace detail {

// The compiler's spelling of a value given as a template argument: "E::Name" for an enumerator, "(E)7" for a
// value the enumeration does not name.
template <auto V>
constexpr std::string_view value_spelling() {
  constexpr std::string_view text = __PRETTY_FUNCTION__;
  constexpr std::string_view key = "V = ";
  constexpr std::size_t start = text.find(key) + key.size();
  return text.substr(start, text.find_first_of(";]", start) - start);
}

// The enumerator's own name, or "" for a value it does not name.
template <auto V>
constexpr std::string_view enumerator_name() {
  constexpr std::string_view spelled = value_spelling<V>();
  if (spelled.empty() || spelled.front() == '(') return {};
  return spelled.substr(spelled.rfind("::") + 2);
}

template <class E, std::size_t... I>
std::vector<std::pair<std::string, E>> named_values(std::index_sequence<I...>) {
  std::vector<std::pair<std::string, E>> out;
  (
      [&] {
        constexpr std::string_view name = enumerator_name<static_cast<E>(I)>();
        if (!name.empty()) out.emplace_back(std::string(name), static_cast<E>(I));
      }(),
      ...);
  return out;
}

}  // namespace detail

// Every value of a one-byte enumeration that has a name, in order, with its name.
template <class E>
requires(std::is_enum_v<E> && sizeof(E) == 1) std::vector<std::pair<std::string, E>> named_values() {
  return detail::named_values<E>(std::make_index_sequence<256>{});
}

// Checks the sentences of every kind of `E`: `sentence` is the feature's sentence function, taking the kind
// and up to two parameters. Each kind is given the parameters "<first>" and "<second>"; those it shows are
// the ones it takes.
template <class E, class Sentence>
void expect_sound_sentences_of(Sentence&& sentence) {
  const std::string first = "<first>";
  const std::string second = "<second>";
  std::vector<SentenceCase> cases;
  for (const auto& [name, kind] : named_values<E>()) {
    std::string text;
    if constexpr (std::is_invocable_v<Sentence, E, std::string_view, std::string_view>) {
      text = sentence(kind, first, second);
    } else if constexpr (std::is_invocable_v<Sentence, E, std::string_view>) {
      text = sentence(kind, first);
    } else {
      text = sentence(kind);
    }
    std::vector<std::string> shown;
    std::string rest = text;
    for (const std::string& parameter : {first, second}) {
      if (text.find(parameter) == std::string::npos) continue;
      shown.push_back(parameter);
      for (std::size_t at = rest.find(parameter); at != std::string::npos; at = rest.find(parameter)) {
        rest.erase(at, parameter.size());
      }
    }
    EXPECT_NE(rest.find_first_not_of(" .:()"), std::string::npos)
        << name << " says nothing of its own: " << text;
    cases.push_back({name, std::move(text), std::move(shown)});
  }
  EXPECT_FALSE(cases.empty());
  expect_sound_sentences(cases);
}

}  // namespace kestrova::testing
