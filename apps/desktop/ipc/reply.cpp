/*
 * Builds the Answer values that go back to the front end. An error sentence becomes a JSON string,
 * with non-UTF-8 bytes replaced. A call without a result answers "null". A written body that fails
 * the UTF-8 check becomes the writer's error.
 */
#include "ipc/reply.hpp"

#include "kestro/json/text.hpp"

namespace kestrova::ipc {

Answer answer_error(std::string_view sentence) {
  Answer answer;
  answer.ok = false;
  if (kestro::json::is_valid_utf8(sentence)) {
    kestro::json::append_string(answer.body, sentence);
  } else {
    kestro::json::append_string(answer.body, kestro::json::from_utf8_lossy(sentence));
  }
  return answer;
}

Answer answer_nothing() {
  return Answer{true, "null"};
}

namespace detail {

Answer finish_body(std::string body) {
  if (!kestro::json::is_valid_utf8(body)) return answer_error(REPLY_NOT_UTF8);
  return Answer{true, std::move(body)};
}

}  // namespace detail

}  // namespace kestrova::ipc
