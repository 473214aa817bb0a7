#include "ipc/reply.hpp"

#include <cstdint>
#include <cstring>

#include "kestro/json/text.hpp"

namespace kestrova::shell {
namespace {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). Runs of
// ASCII, which make up nearly every reply (base64 images above all), are skipped eight bytes at a time.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace

Answer answer_error(std::string_view sentence) {
  Answer answer;
  answer.ok = false;
  if (valid_utf8(sentence)) {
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
  if (!valid_utf8(body)) return answer_error(REPLY_NOT_UTF8);
  return Answer{true, std::move(body)};
}

}  // namespace detail

}  // namespace kestrova::shell
