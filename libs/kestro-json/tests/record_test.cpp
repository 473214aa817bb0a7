/*
 * Exercises reading and writing records: structs describe themselves with a static json_name used
 * in messages and a json_fields() tuple of field descriptors, and enums with a json_variants
 * table. from_str reads text straight into a record and reports errors with line and column;
 * from_value reads an already parsed Value and gives the same sentences without a place. to_string
 * writes fields in declaration order, while to_value builds a Value whose objects list keys
 * sorted. A record is read from an object by key or from an array by position, and the tests fix
 * how each descriptor behaves in both forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"

namespace {

using kestro::json::from_str;
using kestro::json::from_value;
using kestro::json::parse;
using kestro::json::to_string;
using kestro::json::to_string_pretty;
using kestro::json::to_value;

struct Clip {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const Clip&) const = default;

  // Messages name the record by json_name, not the C++ type: a short array gives "expected struct
  // TimelineClip with 3 elements".
  static constexpr std::string_view json_name = "TimelineClip";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &Clip::id), required("start_ms", &Clip::start_ms),
                      required("end_ms", &Clip::end_ms)};
  }
};

enum class Mode { Pip, Screen, Camera };
// Maps each enumerator to its text and names the type "Mode"; an unknown string is refused with
// every name listed in table order.
constexpr auto json_variants(Mode) {
  return kestro::json::Variants<Mode, 3>{
      "Mode", {{{Mode::Pip, "pip"}, {Mode::Screen, "screen"}, {Mode::Camera, "camera"}}}};
}

// Two required fields and seven defaulted ones; a defaulted field left out keeps its member
// initializer, such as layout "pip".
struct Take {
  std::vector<Clip> tracks;
  std::uint64_t duration_ms = 0;
  std::string layout = "pip";
  std::vector<Clip> clips;
  std::optional<Clip> chosen;
  Mode mode = Mode::Pip;
  float gain = 1.0f;
  double speed = 1.0;
  std::map<std::string, std::string> bindings;
  bool operator==(const Take&) const = default;

  static constexpr std::string_view json_name = "Take";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("tracks", &Take::tracks),       required("duration_ms", &Take::duration_ms),
                      defaulted("layout", &Take::layout),      defaulted("clips", &Take::clips),
                      defaulted("chosen", &Take::chosen),       defaulted("mode", &Take::mode),
                      defaulted("gain", &Take::gain),          defaulted("speed", &Take::speed),
                      defaulted("bindings", &Take::bindings)};
  }
};

// Narrow integer fields, so the reader checks ranges against u32 and i32 rather than the 64-bit
// kinds.
struct Small {
  std::uint32_t fps = 0;
  std::int32_t offset = 0;
  static constexpr std::string_view json_name = "Small";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{defaulted("fps", &Small::fps), defaulted("offset", &Small::offset)};
  }
};

struct ErrorCase {
  const char* input;
  const char* error;
};

class TakeErrors : public testing::TestWithParam<ErrorCase> {};

// Every input must fail, and the full sentence with its place is compared.
TEST_P(TakeErrors, FailsWithSentenceAndPlace) {
  const auto result = from_str<Take>(GetParam().input);
  ASSERT_FALSE(result.has_value()) << GetParam().input;
  EXPECT_EQ(result.error().to_string(), GetParam().error) << GetParam().input;
}

// A missing field is reported after the closing brace, so "{}" gives column 2; a duplicate key is
// reported at its closing quote, column 47 for the second "clips"; a wrong-typed scalar points at
// its last byte, so -1 ends at column 29. A number past u64 becomes a float and is refused as one,
// while 1e400 already fails while parsing. Array form needs at least the two required fields, the
// message counts all nine, and a tenth element is trailing characters at column 34.
INSTANTIATE_TEST_SUITE_P(
    Record, TakeErrors,
    testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"{}", "missing field `tracks` at line 1 column 2"},
        ErrorCase{"{\"tracks\":[]}", "missing field `duration_ms` at line 1 column 13"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":1,\"clips\":[],\"clips\":[]}",
                  "duplicate field `clips` at line 1 column 47"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":-1}",
                  "invalid value: integer `-1`, expected u64 at line 1 column 29"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":1.5}",
                  "invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":\"x\"}",
                  "invalid type: string \"x\", expected u64 at line 1 column 30"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":null}",
                  "invalid type: null, expected u64 at line 1 column 31"},
        ErrorCase{"{\"tracks\":{},\"duration_ms\":1}",
                  "invalid type: map, expected a sequence at line 1 column 10"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":1,\"mode\":\"wide\"}",
                  "unknown variant `wide`, expected one of `pip`, `screen`, `camera` at line 1 column 42"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":1}x", "trailing characters at line 1 column 30"},
        ErrorCase{"[[]]", "invalid length 1, expected struct Take with 9 elements at line 1 column 4"},
        ErrorCase{"[[],1,\"pip\",[],null,\"pip\",1,1,{},5]", "trailing characters at line 1 column 34"},
        ErrorCase{"\"take\"", "invalid type: string \"take\", expected struct Take at line 1 column 6"},
        ErrorCase{"{\"tracks\":[{\"id\":\"a\",\"start_ms\":0}],\"duration_ms\":1}",
                  "missing field `end_ms` at line 1 column 34"},
        ErrorCase{"{\"tracks\":[],\n  \"duration_ms\":18446744073709551616}",
                  "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 2 column 36"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":1e400}", "number out of range at line 1 column 32"},
        ErrorCase{"{\"tracks\":[],\"duration_ms\":1,}", "trailing comma at line 1 column 30"},
        ErrorCase{"{\"tracks\":[] \"duration_ms\":1}", "expected `,` or `}` at line 1 column 14"},
        ErrorCase{"{tracks:[]}", "key must be a string at line 1 column 2"},
        ErrorCase{"{\"tracks\" []}", "expected `:` at line 1 column 11"},
        ErrorCase{"{\"tracks\":[01]}", "invalid number at line 1 column 13"}));

TEST(Record, ObjectWithOnlyRequiredFieldsTakesDefaultsAndWritesEveryKey) {
  // The unknown key "notes" is skipped with all its nested content.
  const auto take = from_str<Take>(R"({"duration_ms": 4000, "tracks": [], "notes": {"a": [1, {"b": null}]}})");
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  EXPECT_EQ(take->layout, "pip");
  EXPECT_EQ(take->mode, Mode::Pip);
  EXPECT_FALSE(take->chosen.has_value());
  // Writing emits every field, defaults included: chosen as null and whole floats with ".0".
  EXPECT_EQ(to_string(*take),
            R"({"tracks":[],"duration_ms":4000,"layout":"pip","clips":[],"chosen":null,"mode":"pip","gain":1.0,)"
            R"("speed":1.0,"bindings":{}})");
}

TEST(Record, ArrayFormLeavesOutTrailingDefaults) {
  // The nested Clip is itself an array, and the outer array may stop after the last required
  // field, leaving the defaulted rest.
  const auto take = from_str<Take>(R"([[["clip-1", 0, 4000]], 4000])");
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  EXPECT_EQ(take->tracks, (std::vector<Clip>{{"clip-1", 0, 4000}}));
  EXPECT_EQ(take->duration_ms, 4000u);
  EXPECT_EQ(take->layout, "pip");
}

// 2^64 - 1 still reads as an integer; one more becomes a float, as the error cases show.
TEST(Record, UnsignedReadsInFull) {
  const auto take = from_str<Take>(R"({"tracks":[],"duration_ms":18446744073709551615})");
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->duration_ms, UINT64_MAX);
}

// Two spaces per level, ": " after keys, empty containers kept as [] on one line and map keys
// sorted whatever the insertion order; 0.1f prints as 0.1 through the float layout.
TEST(Record, PrettyFormMatchesTheFileLayout) {
  Take take;
  take.tracks = {{"clip-1", 0, 4000}};
  take.duration_ms = 4000;
  take.bindings = {{"b", "2"}, {"a", "1"}};
  take.gain = 0.1f;
  EXPECT_EQ(to_string_pretty(take),
            "{\n"
            "  \"tracks\": [\n"
            "    {\n"
            "      \"id\": \"clip-1\",\n"
            "      \"start_ms\": 0,\n"
            "      \"end_ms\": 4000\n"
            "    }\n"
            "  ],\n"
            "  \"duration_ms\": 4000,\n"
            "  \"layout\": \"pip\",\n"
            "  \"clips\": [],\n"
            "  \"chosen\": null,\n"
            "  \"mode\": \"pip\",\n"
            "  \"gain\": 0.1,\n"
            "  \"speed\": 1.0,\n"
            "  \"bindings\": {\n"
            "    \"a\": \"1\",\n"
            "    \"b\": \"2\"\n"
            "  }\n"
            "}");
}

TEST(Record, ValueFormSortsKeysAndWidensFloats) {
  Clip clip{"clip-1", 0, 4000};
  EXPECT_EQ(to_string(clip), R"({"id":"clip-1","start_ms":0,"end_ms":4000})");
  // to_string follows field order while to_value's object sorts keys.
  EXPECT_EQ(to_string(to_value(clip)), R"({"end_ms":4000,"id":"clip-1","start_ms":0})");
  Take take;
  take.gain = 0.1f;
  // Widened to double, 0.1f prints its full double digits.
  EXPECT_EQ(to_string(to_value(take)["gain"]), "0.10000000149011612");
}

TEST(Record, RoundTripIsByteIdentical) {
  Take take;
  take.tracks = {{"a\"b\\c\n\x01é", 1, 2}};
  take.duration_ms = UINT64_MAX;
  take.chosen = Clip{"x", 3, 4};
  take.mode = Mode::Camera;
  take.speed = 1e-7;
  take.bindings = {{"k", "v"}};
  const std::string text = to_string_pretty(take);
  const auto back = from_str<Take>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, take);
  // Reading back must give an equal Take, and writing it again the same bytes.
  EXPECT_EQ(to_string_pretty(*back), text);
}

TEST(Record, ValueReaderGivesTheSameSentencesWithoutPlace) {
  using kestro::json::Value;
  const auto missing = from_value<Clip>(Value::object({{"id", "a"}, {"start_ms", 0}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "missing field `end_ms`");

  // An array longer than the field count fails as "fewer elements"; one short of the required
  // fields names the record and its field count.
  const auto too_long = from_value<Clip>(Value::array({"a", 0, 1, 2}));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(), "invalid length 4, expected fewer elements in array");

  const auto too_short = from_value<Clip>(Value::array({"a", 0}));
  ASSERT_FALSE(too_short.has_value());
  EXPECT_EQ(too_short.error().to_string(), "invalid length 2, expected struct TimelineClip with 3 elements");

  const auto bad = from_value<Clip>(Value::object({{"id", "a"}, {"start_ms", -1}, {"end_ms", 1}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid value: integer `-1`, expected u64");

  const auto ok = from_value<Clip>(to_value(Clip{"c", 1, 2}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Clip{"c", 1, 2}));
}

// A float is refused for an integer field even when whole, as with 60.0; 4294967296 is one past
// the u32 maximum and -2147483649 one below the i32 minimum, while -2147483648 itself is accepted.
TEST(Record, IntegerRangesFollowTheFieldType) {
  EXPECT_EQ(from_str<Small>(R"({"fps":60.0})").error().to_string(),
            "invalid type: floating point `60.0`, expected u32 at line 1 column 11");
  EXPECT_EQ(from_str<Small>(R"({"fps":4294967296})").error().to_string(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 17");
  EXPECT_EQ(from_str<Small>(R"({"offset":-2147483649})").error().to_string(),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 21");
  EXPECT_EQ(from_str<Small>(R"({"offset":-2147483648})")->offset, INT32_MIN);
}

TEST(Record, FilesRefuseNonFiniteNumbers) {
  Take take;
  take.speed = std::numeric_limits<double>::infinity();
  // to_file_text refuses an infinite speed while to_string still writes it as null.
  EXPECT_FALSE(kestro::json::to_file_text(take).has_value());
  EXPECT_NE(to_string(take).find("\"speed\":null"), std::string::npos);
}

struct Strength {
  float gain = 0.0f;
  float pan = 0.0f;
  static constexpr std::string_view json_name = "Strength";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    // finite() wraps a required or defaulted descriptor and adds the check on the narrowed value.
    return std::tuple{finite(required("gain", &Strength::gain)), finite(defaulted("pan", &Strength::pan))};
  }
};

// A number that is finite in the text but not once narrowed to the field's type is refused in every form;
// an unmarked float field keeps the conversion's infinity.
TEST(Record, FiniteFieldsRefuseNumbersTheTypeCannotHold) {
  EXPECT_EQ(from_str<Strength>(R"({"gain":1e39})").error().to_string(),
            "invalid value: floating point `inf`, expected a finite f32 at line 1 column 12");
  EXPECT_EQ(from_str<Strength>(R"({"gain":1,"pan":-1e39})").error().to_string(),
            "invalid value: floating point `-inf`, expected a finite f32 at line 1 column 21");
  // The array form gives the same sentence; message holds it without the place.
  EXPECT_EQ(from_str<Strength>("[2e40]").error().message,
            "invalid value: floating point `inf`, expected a finite f32");
  kestro::json::Object o;
  o.emplace("gain", kestro::json::Value(1e300));
  EXPECT_EQ(from_value<Strength>(kestro::json::Value(std::move(o))).error().message,
            "invalid value: floating point `inf`, expected a finite f32");
  // 3.4e38 lies just under the largest float, so it narrows to a finite value and passes.
  const auto ok = from_str<Strength>(R"({"gain":3.4e38,"pan":-0.5})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->pan, -0.5f);
  EXPECT_TRUE(std::isinf(from_str<Take>(R"({"tracks":[],"duration_ms":1,"gain":1e39})")->gain));
}

}  // namespace

namespace {

struct Marker {
  std::string id;
  std::optional<std::string> key;
  std::optional<std::uint32_t> zoom;
  std::optional<std::string> note;
  static constexpr std::string_view json_name = "Marker";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    // One field of each kind: required id, optional_omitted key, optional zoom and a defaulted
    // std::optional note.
    return std::tuple{required("id", &Marker::id), optional_omitted("key", &Marker::key),
                      optional("zoom", &Marker::zoom), defaulted("note", &Marker::note)};
  }
};

TEST(Record, OptionalFieldsAreAbsentInObjectsButGivenInArrays) {
  const auto m = from_str<Marker>(R"({"id":"a"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->key || m->zoom || m->note);
  // In array form optional fields must still be given, as null when empty, and only trailing
  // defaulted fields may be left out: this stops before zoom and fails, while ["a",null,3] passes
  // with note left out.
  EXPECT_EQ(from_str<Marker>(R"(["a",null])").error().to_string(),
            "invalid length 2, expected struct Marker with 4 elements at line 1 column 10");
  const auto full = from_str<Marker>(R"(["a",null,3])");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->zoom, 3u);
}

// A record that lets its array form end before trailing optional fields; a required field after an
// optional one still must be there.
struct ShortMarker {
  std::optional<std::string> shape;
  std::uint32_t display = 0;
  std::optional<double> x;
  std::string id;
  std::optional<bool> hidden;
  static constexpr std::string_view json_name = "ShortMarker";
  // With this flag the array may also end before trailing optional fields, so here every field may
  // be left out from the end.
  static constexpr bool json_array_optional_tail = true;
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = ShortMarker;
    return std::tuple{optional("shape", &S::shape), defaulted("display", &S::display), optional("x", &S::x),
                      defaulted("id", &S::id), optional("hidden", &S::hidden)};
  }
};

// The flag does not excuse required fields: id must still be given.
struct RequiredAfterOptional {
  std::optional<double> x;
  std::string id;
  static constexpr std::string_view json_name = "RequiredAfterOptional";
  static constexpr bool json_array_optional_tail = true;
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{optional("x", &RequiredAfterOptional::x), required("id", &RequiredAfterOptional::id)};
  }
};

TEST(Record, ArrayFormMayEndBeforeTrailingOptionalsWhereTheRecordAllowsIt) {
  struct Case {
    const char* input;
    std::optional<std::string> shape;
    std::uint32_t display;
    std::optional<double> x;
    std::optional<bool> hidden;
  };
  const Case cases[] = {
      {"[]", std::nullopt, 0, std::nullopt, std::nullopt},
      {R"(["circle"])", "circle", 0, std::nullopt, std::nullopt},
      {R"(["circle",2,0.5])", "circle", 2, 0.5, std::nullopt},
      {R"([null,2,null,"a",true])", std::nullopt, 2, std::nullopt, true},
  };
  for (const Case& c : cases) {
    for (const bool as_value : {false, true}) {
      // Each input is read straight from text and also by parsing to a Value first, so both
      // readers must agree.
      const auto m = as_value ? from_value<ShortMarker>(*parse(c.input)) : from_str<ShortMarker>(c.input);
      ASSERT_TRUE(m.has_value()) << c.input << ": " << m.error().to_string();
      EXPECT_EQ(m->shape, c.shape) << c.input;
      EXPECT_EQ(m->display, c.display) << c.input;
      EXPECT_EQ(m->x, c.x) << c.input;
      EXPECT_EQ(m->hidden, c.hidden) << c.input;
    }
  }
  // Surplus values are refused in both forms.
  EXPECT_EQ(from_str<ShortMarker>(R"([null,0,null,"a",true,1])").error().to_string(),
            "trailing characters at line 1 column 23");
  // From a Value the surplus shows as an array length; from text it is trailing characters at the
  // sixth element, column 23.
  EXPECT_EQ(from_value<ShortMarker>(*parse(R"([null,0,null,"a",true,1])")).error().to_string(),
            "invalid length 6, expected fewer elements in array");
  // A required field is still required.
  EXPECT_EQ(from_str<RequiredAfterOptional>("[1.5]").error().to_string(),
            "invalid length 1, expected struct RequiredAfterOptional with 2 elements at line 1 column 5");
  // An empty array also fails, because the required id follows the optional x.
  EXPECT_FALSE(from_str<RequiredAfterOptional>("[]").has_value());
}

TEST(Record, OmittedOptionalsLeaveTheirKeyOut) {
  Marker m{"a", std::nullopt, std::nullopt, std::nullopt};
  // optional_omitted leaves the key out when empty, while optional and the defaulted optional
  // write null.
  EXPECT_EQ(to_string(m), R"({"id":"a","zoom":null,"note":null})");
  // to_value keeps the same keys, sorted.
  EXPECT_EQ(to_string(to_value(m)), R"({"id":"a","note":null,"zoom":null})");
  m.key = "k";
  EXPECT_EQ(to_string(m), R"({"id":"a","key":"k","zoom":null,"note":null})");
}

}  // namespace
