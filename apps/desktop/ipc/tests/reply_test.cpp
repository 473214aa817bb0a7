// The reply path: bodies, error sentences and writer failures.

#include "ipc/reply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "dispatch_support.hpp"
#include "kestro/json/json.hpp"

namespace kestrova::ipc {
namespace {

// json_fields lists the members in declaration order, and a written record follows that order;
// note is optional and is written as null when empty.
struct FrameDto {
  std::uint64_t generation = 0;
  std::string jpeg;
  double scale = 1;
  std::optional<std::string> note;
  static constexpr std::string_view json_name = "FrameDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("generation", &FrameDto::generation), required("jpeg", &FrameDto::jpeg),
                      required("scale", &FrameDto::scale), optional("note", &FrameDto::note)};
  }
};

// Both helpers build the expected Answer: the ok flag plus the exact body text.
Answer ok(std::string body) {
  return Answer{true, std::move(body)};
}
Answer err(std::string body) {
  return Answer{false, std::move(body)};
}

TEST(ReplyBodies, ValuesAreWrittenCompactly) {
  // Answering nothing and a successful void call both give null. The largest uint32 is written as
  // plain digits.
  EXPECT_EQ(answer_nothing(), ok("null"));
  EXPECT_EQ(answer_call(std::expected<void, std::string>()), ok("null"));
  EXPECT_EQ(answer_call(true), ok("true"));
  EXPECT_EQ(answer_call(std::uint32_t{4294967295}), ok("4294967295"));
  EXPECT_EQ(answer_call(std::optional<std::uint32_t>()), ok("null"));
  EXPECT_EQ(answer_call(std::string()), ok(R"("")"));
  EXPECT_EQ(answer_call(std::string("tab\there \"q\" \\ é")), ok(R"("tab\there \"q\" \\ é")"));
  EXPECT_EQ(answer_call(std::vector<std::string>()), ok("[]"));
  EXPECT_EQ(answer_call(std::vector<FrameDto>()), ok("[]"));
  // A record keeps its declared key order; a JSON value has its keys by name.
  EXPECT_EQ(answer_call(FrameDto{3, "AAAA", 0.1, std::nullopt}),
            ok(R"({"generation":3,"jpeg":"AAAA","scale":0.1,"note":null})"));
  // Keys given as z then a come out as a then z.
  EXPECT_EQ(
      answer_call(kestro::json::Value::object({{"z", 1}, {"a", kestro::json::Value::array({1.5, "x"})}})),
      ok(R"({"a":[1.5,"x"],"z":1})"));
  // An empty optional record is null, not an object with null members.
  EXPECT_EQ(answer_call(std::optional<FrameDto>()), ok("null"));
}

// NaN and both infinities in scale become null while the other members stay as they are, and the
// answer is still ok.
TEST(ReplyBodies, NonFiniteFloatsInsideARecordAreNull) {
  for (double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(answer_call(FrameDto{1, "", bad, "n"}),
              ok(R"({"generation":1,"jpeg":"","scale":null,"note":"n"})"));
  }
}

// The list includes an empty sentence and one with quotes, a backslash and a newline. They are
// checked by reading the body back, not by comparing escapes.
TEST(ReplyErrors, SentencesArriveWordForWord) {
  const std::string sentences[] = {"Stop the recording before changing the source.",
                                   "poisoned lock: another task failed inside", "unknown layout: sideways",
                                   "", "a \"quoted\" path\\with\nbreak"};
  for (const std::string& sentence : sentences) {
    const Answer answer = answer_call(std::expected<std::string, std::string>(std::unexpected(sentence)));
    EXPECT_FALSE(answer.ok);
    // The body is a JSON string that reads back to exactly the sentence.
    const auto back = kestro::json::from_str<std::string>(answer.body);
    ASSERT_TRUE(back) << answer.body;
    EXPECT_EQ(*back, sentence);
  }
  // answer_error takes the sentence itself, and its body is that sentence as a JSON string.
  EXPECT_EQ(answer_error("Stop the recording before changing the source."),
            err(R"("Stop the recording before changing the source.")"));
}

TEST(ReplyErrors, TextThatIsNotUtf8) {
  // A file name from the disk is any bytes: a reply carrying one cannot be written, and says so.
  EXPECT_EQ(answer_call(std::string("/takes/caf\xE9.mp4")), err(R"("a reply text is not valid UTF-8")"));
  // A bad byte inside one member fails the whole record, not just that member.
  EXPECT_EQ(answer_call(FrameDto{1, "\xC0\xAF", 1, std::nullopt}),
            err(R"("a reply text is not valid UTF-8")"));
  // An error sentence is always sent, its stray bytes replaced.
  EXPECT_EQ(answer_error("could not open /takes/caf\xE9.mp4"),
            err("\"could not open /takes/caf\xEF\xBF\xBD.mp4\""));
}

TEST(ReplyErrors, Utf8CheckAgreesWithTheTextHelpers) {
  // Sequences around every rule of the check, placed across the eight-byte steps of its ASCII path.
  const std::string pieces[] = {"a",
                                "\xC3\xA9",
                                "\xC2\x80",
                                "\xC1\xBF",
                                "\xE0\x9F\x80",
                                "\xE0\xA0\x80",
                                "\xED\x9F\xBF",
                                "\xED\xA0\x80",
                                "\xEF\xBF\xBF",
                                "\xF0\x8F\xBF\xBF",
                                "\xF0\x90\x80\x80",
                                "\xF4\x8F\xBF\xBF",
                                "\xF4\x90\x80\x80",
                                "\xF5\x80\x80\x80",
                                "\x80",
                                "\xE2\x82",
                                "\xFF"};
  for (const std::string& piece : pieces) {
    // The padding of 0 to 8 bytes puts each piece at every offset within an eight-byte block. The
    // second text adds eight ASCII bytes, so each piece is checked both at the end of the text and
    // with more text after it.
    for (std::size_t pad = 0; pad < 9; ++pad) {
      for (const std::string& text :
           {std::string(pad, 'x') + piece, std::string(pad, 'x') + piece + "yyyyyyyy"}) {
        const bool valid = kestro::json::is_valid_utf8(text);
        // The reply must succeed exactly when is_valid_utf8 accepts the text. A mismatch prints
        // the padding and the piece's length.
        EXPECT_EQ(answer_call(text).ok, valid) << pad << " " << piece.size();
      }
    }
  }
}

// A value whose writer fails half way.
struct Exploding {};

}  // namespace
}  // namespace kestrova::ipc

// The writer opens an object and then throws, leaving it part way through a value.
template <>
struct kestro::json::Codec<kestrova::ipc::Exploding> {
  static void write(Writer& w, const kestrova::ipc::Exploding&) {
    w.begin_object();
    throw std::runtime_error("value cannot be written");
  }
};

namespace kestrova::ipc {
namespace {

TEST(ReplyErrors, AWriterFailureBecomesTheError) {
  // The exception's message becomes the error body, so the half-written object never reaches the
  // reply.
  EXPECT_EQ(answer_call(Exploding{}), err(R"("value cannot be written")"));
}

}  // namespace
}  // namespace kestrova::ipc
