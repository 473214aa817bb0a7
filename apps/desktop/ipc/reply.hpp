#pragma once
// The reply path: how a command's outcome becomes the one Answer of its call.
//
// A reply value is written as compact JSON (records in their declared key order, a JSON value with its keys
// by name, non-finite floats as null, "null" for nothing and for an absent optional). An error sentence
// becomes a JSON string holding the sentence word for word. A value that cannot be written (a text that is
// not UTF-8, a writer that throws) turns the answer into an error with the writer's text; the front end never
// sees a partial body. Any thread; answering takes no lock.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "ipc/dispatcher.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/writer.hpp"

namespace kestrova::ipc {

// The writer's text when a reply holds bytes that are not UTF-8 (a file name from the disk, most often).
inline constexpr std::string_view REPLY_NOT_UTF8 = "a reply text is not valid UTF-8";

// An error answer: the sentence as a JSON string literal (bytes that are not UTF-8 replaced by U+FFFD, so
// that an error can always be sent).
Answer answer_error(std::string_view sentence);

// The success answer of an operation without a result: "null".
Answer answer_nothing();

namespace detail {
// Turns a written body into the answer: a body that is not UTF-8 becomes the writer's error.
Answer finish_body(std::string body);
}  // namespace detail

// The body of a reply value, or the writer's error text.
template <class T>
Answer answer_value(const T& value) {
  std::string body;
  try {
    kestro::json::Writer writer(body, kestro::json::Style::Compact);
    kestro::json::Codec<T>::write(writer, value);
  } catch (const std::exception& e) {
    return answer_error(e.what());
  } catch (...) {
    return answer_error("the reply could not be written");
  }
  return detail::finish_body(std::move(body));
}

// `answer_call`: the one answering operation. A plain value answers its body; a value-or-sentence outcome
// answers the value's body or the sentence.
template <class T>
Answer answer_call(const T& value) {
  return answer_value(value);
}

template <class T>
Answer answer_call(const std::expected<T, std::string>& outcome) {
  if (!outcome) return answer_error(outcome.error());
  if constexpr (std::is_void_v<T>) {
    return answer_nothing();
  } else {
    return answer_value(*outcome);
  }
}

}  // namespace kestrova::ipc
