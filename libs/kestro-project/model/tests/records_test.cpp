// The records a timeline and a project are made of: what each reader accepts and how each is written.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/model/click_event.hpp"
#include "kestro/project/model/placed_region.hpp"
#include "kestro/project/model/project.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/project/model/tracks.hpp"
#include "kestro/project/model/transcript.hpp"
#include "record_cases.hpp"

namespace {

using namespace kestro::project;
using kestro::json::from_str;
using kestro::json::from_value;
using kestro::json::to_string;
using kestro::json::to_string_pretty;
using kestro::project::testing::expect_errors;
using kestro::project::testing::read;
using kestro::project::testing::value_text;

// ---------------------------------------------------------------------------------------------
// Tracks, graphics, layout changes

TEST(Track, ReaderRefusals) {
  // A track reads from an object with named keys or from an array of its four fields in field
  // order. A repeated key is refused rather than letting one copy win, every field is required,
  // and null does not stand for an empty string. Too few array elements names the count expected,
  // too many fails as trailing characters, and any other JSON type names the struct wanted.
  expect_errors<TimelineTrack>({
      {R"({"id":"a","label":"b","kind":"video","kind":"audio","path":""})", "duplicate field `kind`"},
      {R"({"id":"a","label":"b","kind":"video"})", "missing field `path`"},
      {R"({"id":"a","kind":"video"})", "missing field `label`"},
      {R"({"id":"a","label":null,"kind":"video","path":""})", "invalid type: null, expected a string"},
      {R"(["a","b","c"])", "invalid length 3, expected struct TimelineTrack with 4 elements"},
      {R"(["a","b","c","d","e"])", "trailing characters"},
      {R"("quick")", "invalid type: string \"quick\", expected struct TimelineTrack"},
  });
}

TEST(Track, UnknownKeyIsDroppedAndFormsKeepTheirOrder) {
  // Keys may come in any order, and an unknown key is skipped along with everything nested under
  // it.
  const auto track =
      read<TimelineTrack>(R"({"hidden":{"a":[1]},"path":"","kind":"camera","label":"Cam","id":"cam-0"})");
  // The compact writer follows field order, not the order the keys were read in.
  EXPECT_EQ(to_string(track), R"({"id":"cam-0","label":"Cam","kind":"camera","path":""})");
  // The value form (catalog replies) orders keys by name.
  EXPECT_EQ(value_text(track), R"({"id":"cam-0","kind":"camera","label":"Cam","path":""})");
  // The array form of the same four values reads to an equal track.
  EXPECT_EQ(read<TimelineTrack>(R"(["cam-0","Cam","camera",""])"), track);
}

TEST(Graphic, BindingsAreASortedMapWhoseLaterKeyWins) {
  // Inside bindings a repeated key is not refused as a duplicate field. The later value replaces
  // the earlier, so "text" ends up "b".
  const auto g = read<TimelineGraphic>(
      R"({"id":"opener","kind":"opener","start_ms":0,"duration_ms":4000,
          "bindings":{"title":"First","text":"a","text":"b","prefer_screen":"true"}})");
  EXPECT_EQ(g.bindings.at("text"), "b");
  // The map writes its keys sorted, prefer_screen before text before title, whatever order they
  // were read in.
  EXPECT_EQ(to_string(g), R"({"id":"opener","kind":"opener","start_ms":0,"duration_ms":4000,)"
                          R"("bindings":{"prefer_screen":"true","text":"b","title":"First"}})");

  // An array form with an empty map gives empty bindings, and the pretty writer prints that map as
  // {} on the key's own line.
  const auto empty = read<TimelineGraphic>(R"(["x","caption",1,2,{}])");
  EXPECT_TRUE(empty.bindings.empty());
  EXPECT_EQ(to_string_pretty(empty),
            "{\n  \"id\": \"x\",\n  \"kind\": \"caption\",\n  \"start_ms\": 1,\n  \"duration_ms\": 2,\n"
            "  \"bindings\": {}\n}");
}

// Keys compare as raw bytes. "Z" is 0x5A and sorts before every lowercase letter, and the UTF-8
// lead byte of "é" is above 0x7F, so it sorts after all ASCII.
TEST(Graphic, BindingsAreOrderedByBytesNotByInsertion) {
  TimelineGraphic g{.id = "end_card", .kind = "end_card", .start_ms = 0, .duration_ms = 1, .bindings = {}};
  g.bindings["headline"] = "Thanks";
  g.bindings["cta"] = "Go";
  g.bindings["\xC3\xA9"] = "accent";  // a non-ASCII key sorts after every ASCII one
  g.bindings["Z"] = "upper";
  EXPECT_EQ(to_string(g.bindings), R"({"Z":"upper","cta":"Go","headline":"Thanks","é":"accent"})");
}

TEST(Graphic, ReaderRefusals) {
  // Bindings are required and must be a map. Every value must be a string, so a number, null or
  // nested map is refused with the type found. The array form needs all five elements.
  expect_errors<TimelineGraphic>({
      {R"({"id":"a","kind":"b","start_ms":0,"duration_ms":1})", "missing field `bindings`"},
      {R"({"id":"a","kind":"b","start_ms":0,"duration_ms":1,"bindings":{"text":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","kind":"b","start_ms":0,"duration_ms":1,"bindings":{"text":null}})",
       "invalid type: null, expected a string"},
      {R"({"id":"a","kind":"b","start_ms":0,"duration_ms":1,"bindings":{"t":{"x":"y"}}})",
       "invalid type: map, expected a string"},
      {R"({"id":"a","kind":"b","start_ms":0,"duration_ms":1,"bindings":null})",
       "invalid type: null, expected a map"},
      {R"(["a","b",0,1])", "invalid length 4, expected struct TimelineGraphic with 5 elements"},
      {R"(["a","b",0,1,{},6])", "trailing characters"},
  });
}

// Equality compares every field, and the bindings map by key and value. A trailing space in a
// value, a duration 1 ms longer or an extra key with an empty value each make the copies unequal.
TEST(Graphic, EqualityIsFieldByField) {
  const TimelineGraphic a{
      .id = "caption-1", .kind = "caption", .start_ms = 10, .duration_ms = 5, .bindings = {{"text", "Hi"}}};
  auto b = a;
  EXPECT_EQ(a, b);
  b.bindings["text"] = "Hi ";
  EXPECT_NE(a, b);
  b = a;
  b.duration_ms = 6;
  EXPECT_NE(a, b);
  b = a;
  b.bindings["extra"] = "";
  EXPECT_NE(a, b);
}

TEST(LayoutChange, FormsAndRanges) {
  // A layout change reads from [at_ms, layout] as well as from an object, and at_ms takes the full
  // u64 range.
  EXPECT_EQ(read<LayoutChange>(R"([1500,"grid"])"), (LayoutChange{.at_ms = 1500, .layout = "grid"}));
  EXPECT_EQ(read<LayoutChange>(R"({"at_ms":18446744073709551615,"layout":"pip"})").at_ms,
            std::numeric_limits<std::uint64_t>::max());
  // The name is kept as the caller wrote it.
  const auto spelled = read<LayoutChange>(R"({"layout":"Side by side","at_ms":3})");
  // Written keys follow field order, at_ms first, although the text gave layout first.
  EXPECT_EQ(to_string(spelled), R"({"at_ms":3,"layout":"Side by side"})");
  EXPECT_EQ(to_string(LayoutChange{.at_ms = 0, .layout = "pip"}), R"({"at_ms":0,"layout":"pip"})");
  // at_ms accepts only non-negative integers. A float is refused even when it is whole, as in 1.0,
  // or written with an exponent, as in 1e3, which the message shows as 1000.0. One past the u64
  // maximum is read as a float and refused as one, not as an out-of-range integer.
  expect_errors<LayoutChange>({
      {R"([1500])", "invalid length 1, expected struct LayoutChange with 2 elements"},
      {R"([1500,"grid","x"])", "trailing characters"},
      {R"({"at_ms":-1,"layout":"pip"})", "invalid value: integer `-1`, expected u64"},
      {R"({"at_ms":2.5,"layout":"pip"})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"at_ms":1.0,"layout":"pip"})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"at_ms":1e3,"layout":"pip"})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"at_ms":18446744073709551616,"layout":"pip"})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
  });
}

// ---------------------------------------------------------------------------------------------
// Transcript

TEST(Transcript, DefaultIsTheUnavailableStatusInEveryForm) {
  // A default-built status is "unavailable" with its reason and no cues. The value form sorts keys
  // by name, so cues comes first there, while the text forms keep field order.
  const TranscriptStatus status;
  EXPECT_EQ(status.state, "unavailable");
  EXPECT_EQ(status.reason, "no local transcriber is installed");
  EXPECT_TRUE(status.cues.empty());
  EXPECT_EQ(to_string(status),
            R"({"state":"unavailable","reason":"no local transcriber is installed","cues":[]})");
  EXPECT_EQ(to_string_pretty(status),
            "{\n  \"state\": \"unavailable\",\n  \"reason\": \"no local transcriber is installed\",\n"
            "  \"cues\": []\n}");
  EXPECT_EQ(value_text(status),
            R"({"cues":[],"reason":"no local transcriber is installed","state":"unavailable"})");
}

TEST(Transcript, ReadyStatusReadsAlikeInBothFormsAndWritesItsCueDeeper) {
  // The same ready status reads from an object and from nested arrays, where each cue is itself
  // [start_ms, end_ms, text]. It also reads from an object with keys out of order and an unknown
  // nested key that is skipped.
  const TranscriptStatus ready{
      .state = "ready", .reason = "", .cues = {{.start_ms = 0, .end_ms = 1200, .text = "Hello"}}};
  EXPECT_EQ(read<TranscriptStatus>(
                R"({"state":"ready","reason":"","cues":[{"start_ms":0,"end_ms":1200,"text":"Hello"}]})"),
            ready);
  EXPECT_EQ(read<TranscriptStatus>(R"(["ready","",[[0,1200,"Hello"]]])"), ready);
  EXPECT_EQ(read<TranscriptStatus>(
                R"({"cues":[[0,1200,"Hello"]],"other":{"deep":[1,{}]},"reason":"","state":"ready"})"),
            ready);
  // The pretty writer indents each level by two spaces, so the cue's fields sit six spaces in.
  EXPECT_EQ(to_string_pretty(ready),
            "{\n  \"state\": \"ready\",\n  \"reason\": \"\",\n  \"cues\": [\n    {\n      \"start_ms\": 0,\n"
            "      \"end_ms\": 1200,\n      \"text\": \"Hello\"\n    }\n  ]\n}");
  EXPECT_EQ(value_text(ready),
            R"({"cues":[{"end_ms":1200,"start_ms":0,"text":"Hello"}],"reason":"","state":"ready"})");
}

// Reading keeps values as written: any state string is accepted, a cue may end before it starts,
// and text keeps its surrounding spaces.
TEST(Transcript, NothingIsCorrectedOnReading) {
  EXPECT_EQ(read<TranscriptStatus>(R"({"state":"ready","reason":"","cues":[]})").state, "ready");
  EXPECT_EQ(read<TranscriptStatus>(R"({"state":"deferred","reason":"later","cues":[]})").state, "deferred");
  EXPECT_EQ(
      read<TranscriptCue>(R"([18446744073709551615,0,"  x "])"),
      (TranscriptCue{.start_ms = std::numeric_limits<std::uint64_t>::max(), .end_ms = 0, .text = "  x "}));
}

TEST(Transcript, ReaderRefusals) {
  // The cue list must be a JSON array, cue times must be non-negative integers, and a bare number
  // is refused as not being the struct.
  expect_errors<TranscriptStatus>({
      {R"({"state":"ready","reason":""})", "missing field `cues`"},
      {R"({"state":"ready","state":"x","reason":"","cues":[]})", "duplicate field `state`"},
      {R"({"state":"ready","reason":"","cues":[{"start_ms":-5,"end_ms":1,"text":""}]})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"state":"ready","reason":"","cues":[{"start_ms":0,"end_ms":1.5,"text":""}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"state":"ready","reason":"","cues":{}})", "invalid type: map, expected a sequence"},
      {R"(["ready",""])", "invalid length 2, expected struct TranscriptStatus with 3 elements"},
      {R"(["ready","",[],1])", "trailing characters"},
      {R"(7)", "invalid type: integer `7`, expected struct TranscriptStatus"},
  });
  // A cue in array form needs all three elements.
  expect_errors<TranscriptCue>(
      {{R"([0,1])", "invalid length 2, expected struct TranscriptCue with 3 elements"}});
}

// ---------------------------------------------------------------------------------------------
// Brand kit

TEST(BrandKit, DefaultKitAndItsForms) {
  const BrandKit kit = default_brand_kit();
  // The default kit, field by field. default_typeface() gives the same typeface the kit carries.
  EXPECT_EQ(kit, (BrandKit{.id = "kestrova",
                           .name = "Kestrova",
                           .primary = "#111111",
                           .accent = "#F5C400",
                           .background = "#FFFFFF",
                           .text = "#111111",
                           .opener_title = "Kestrova",
                           .end_headline = "Thanks for watching",
                           .end_cta = "Kestrova",
                           .typeface = "Geist",
                           .logo_path = "",
                           .lower_third = ""}));
  EXPECT_EQ(default_typeface(), "Geist");
  // The pretty form writes all twelve keys in field order, empty strings included.
  EXPECT_EQ(to_string_pretty(kit),
            "{\n"
            "  \"id\": \"kestrova\",\n"
            "  \"name\": \"Kestrova\",\n"
            "  \"primary\": \"#111111\",\n"
            "  \"accent\": \"#F5C400\",\n"
            "  \"background\": \"#FFFFFF\",\n"
            "  \"text\": \"#111111\",\n"
            "  \"opener_title\": \"Kestrova\",\n"
            "  \"end_headline\": \"Thanks for watching\",\n"
            "  \"end_cta\": \"Kestrova\",\n"
            "  \"typeface\": \"Geist\",\n"
            "  \"logo_path\": \"\",\n"
            "  \"lower_third\": \"\"\n"
            "}");
  // The value form writes the same keys sorted by name.
  EXPECT_EQ(
      value_text(kit),
      R"({"accent":"#F5C400","background":"#FFFFFF","end_cta":"Kestrova","end_headline":"Thanks for watching",)"
      R"("id":"kestrova","logo_path":"","lower_third":"","name":"Kestrova","opener_title":"Kestrova",)"
      R"("primary":"#111111","text":"#111111","typeface":"Geist"})");
}

// The nine required brand kit fields in array order, without brackets, so tests can append
// optional elements or cut the last one off.
constexpr std::string_view NINE = R"("k","Kit","#000","red","#fff","#111","Open","Bye","Go")";

TEST(BrandKit, DefaultsApplyOnlyToAbsentKeys) {
  // A nine-element array leaves the three optional fields out, and they take their defaults:
  // "Geist" and two empty strings. Colour strings are not checked.
  const auto short_form = read<BrandKit>(std::string("[") + std::string(NINE) + "]");
  EXPECT_EQ(short_form.accent, "red");  // a colour word is kept as it is
  EXPECT_EQ(short_form.typeface, "Geist");
  EXPECT_EQ(short_form.logo_path, "");
  EXPECT_EQ(short_form.lower_third, "");

  // An element that is present keeps its value even when empty. Only a missing element gets the
  // default typeface.
  const auto empty_face = read<BrandKit>(std::string("[") + std::string(NINE) + R"(,"","/l.png","Ann"])");
  EXPECT_EQ(empty_face.typeface, "");
  EXPECT_EQ(empty_face.logo_path, "/l.png");

  // The unknown key "font" is read past and is not written back out.
  const auto with_font = read<BrandKit>(
      R"({"id":"k","name":"Kit","font":"Mono","primary":"#000","accent":"#f00","background":"#fff",
          "text":"#111","opener_title":"O","end_headline":"B","end_cta":"G"})");
  EXPECT_EQ(to_string(with_font).find("font"), std::string::npos);
}

TEST(BrandKit, ReaderRefusals) {
  const std::string nine(NINE);
  // Cutting at the last comma drops "Go" and leaves eight elements. thirteen adds the three
  // optional fields and one more.
  const std::string eight = nine.substr(0, nine.rfind(','));
  const std::string thirteen = nine + R"(,"Geist","","","extra")";
  // A duplicate key or a wrong type is reported as soon as it is met, even while required fields
  // are still missing. A missing field is named only once the object closes. A kit without both
  // name and accent reports name, the first missing in field order.
  expect_errors<BrandKit>({
      {R"({"id":"k","name":"n","primary":"p","accent":"a","background":"b","text":"t","opener_title":"o",
          "end_headline":"h"})",
       "missing field `end_cta`"},
      {R"({"id":"k","primary":"p","background":"b","text":"t","opener_title":"o","end_headline":"h","end_cta":"c"})",
       "missing field `name`"},
      {R"({"id":"k","font":"x","primary":"p","primary":"q"})", "duplicate field `primary`"},
      {R"({"id":"k","name":"n","primary":"p","accent":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"k","name":"n","primary":"p","accent":null})", "invalid type: null, expected a string"},
  });
  // Too short an array is refused with the full count of twelve, though only nine elements are
  // required.
  const std::string eight_array = "[" + eight + "]";
  const std::string thirteen_array = "[" + thirteen + "]";
  expect_errors<BrandKit>({
      {eight_array, "invalid length 8, expected struct BrandKit with 12 elements"},
      {thirteen_array, "trailing characters"},
  });
  // The save_brand payload arrives as a value: too long an array has its own sentence, and no position.
  const auto value = kestro::json::parse(thirteen_array);
  ASSERT_TRUE(value);
  // from_value on a thirteen-element value gives its own sentence, different from the text
  // reader's, and carries no position.
  const auto from_payload = from_value<BrandKit>(*value);
  ASSERT_FALSE(from_payload);
  EXPECT_EQ(from_payload.error().to_string(), "invalid length 13, expected fewer elements in array");
}

// ---------------------------------------------------------------------------------------------
// Project and people

constexpr std::string_view KIT =
    R"({"id":"k","name":"K","primary":"p","accent":"a","background":"b","text":"t",
  "opener_title":"o","end_headline":"h","end_cta":"c"})";

// Builds a project object from its four leading fields plus the given members, which must begin
// with a comma. The brand kit is the required-only KIT.
std::string project_with(std::string_view members) {
  return std::string(R"({"id":"session-1","name":"Demo","purpose":"Demo","brand_kit":)") + std::string(KIT) +
         std::string(members) + "}";
}

TEST(Project, RequiredFieldsAloneReadWithDefaultsAndWriteAllTenKeys) {
  // Only id, name, purpose, brand_kit and people are required. The other five fields take
  // defaults, including the layout "pip", the nested kit still gets its default typeface, and the
  // unknown "notes" key is dropped.
  const auto p = read<Project>(project_with(R"(,"people":[],"notes":{"x":[1,2]})"));
  EXPECT_TRUE(p.people.empty());
  EXPECT_EQ(p.category_id, "");
  EXPECT_EQ(p.layout, "pip");
  EXPECT_TRUE(p.layout_changes.empty());
  EXPECT_EQ(p.started_unix_ms, 0u);
  EXPECT_TRUE(p.regions.empty());
  EXPECT_EQ(p.brand_kit.typeface, "Geist");
  const std::string written = to_string(p);
  EXPECT_EQ(written.find("notes"), std::string::npos);
  // All ten keys are written in field order, defaults included.
  EXPECT_TRUE(written.ends_with(
      R"(,"people":[],"category_id":"","layout":"pip","layout_changes":[],"started_unix_ms":0,"regions":[]})"))
      << written;
  // The written text reads back to an equal project.
  EXPECT_EQ(read<Project>(written), p);
}

TEST(Project, ArrayFormAndPeople) {
  // In array form a person may stop after three elements. face_path then defaults to empty and is
  // still written as a key.
  const auto p =
      read<Project>(std::string(R"(["s","n","p",)") + std::string(KIT) + R"(,[["host","Ann","CEO"]]])");
  ASSERT_EQ(p.people.size(), 1u);
  EXPECT_EQ(p.people[0], (Person{.id = "host", .name = "Ann", .role = "CEO", .face_path = ""}));
  EXPECT_EQ(to_string(p.people[0]), R"({"id":"host","name":"Ann","role":"CEO","face_path":""})");
  // A full ten-element array reads, with started_unix_ms at the u64 maximum.
  EXPECT_EQ(read<Project>(std::string(R"(["s","n","p",)") + std::string(KIT) +
                          R"(,[],"cat","grid",[[0,"grid"]],18446744073709551615,[[1,2,3,4]]])")
                .started_unix_ms,
            std::numeric_limits<std::uint64_t>::max());
  // Nothing is checked against anything else.
  const auto odd = read<Project>(project_with(R"(,"people":[],"layout":"nonsense","category_id":"nowhere")"));
  EXPECT_EQ(odd.layout, "nonsense");
}

TEST(Project, ReaderRefusals) {
  const std::string kit(KIT);
  // people is required even when empty. An error inside a nested record carries that record's own
  // message: a region without height, a one-element layout change, or a brand kit missing its name
  // while the project's name is present. A five-element person is refused, and text after the
  // closing brace counts as trailing characters.
  expect_errors<Project>({
      {project_with(""), "missing field `people`"},
      {R"({"id":"s","people":[],"brand_kit":)" + kit + "}", "missing field `name`"},
      {project_with(R"(,"people":[{"id":"h","name":"A"}])"), "missing field `role`"},
      {project_with(R"(,"people":[["h","A"]])"), "invalid length 2, expected struct Person with 4 elements"},
      {project_with(R"(,"people":[["h","A","r","f","x"]])"), "trailing characters"},
      {project_with(R"(,"people":[],"started_unix_ms":1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {project_with(R"(,"people":[],"started_unix_ms":-1)"), "invalid value: integer `-1`, expected u64"},
      {project_with(R"(,"people":[],"regions":[{"x":1,"y":2,"width":3}])"), "missing field `height`"},
      {project_with(R"(,"people":[],"layout_changes":[[0]])"),
       "invalid length 1, expected struct LayoutChange with 2 elements"},
      {R"({"id":"s","name":"n","purpose":"p","brand_kit":{"id":"k"},"people":[]})", "missing field `name`"},
      {"[\"s\",\"n\",\"p\"," + kit + "]", "invalid length 4, expected struct Project with 10 elements"},
      {"[\"s\",\"n\",\"p\"," + kit + R"(,[],"","pip",[],0,[],"x"])", "trailing characters"},
      {project_with(R"(,"people":[]} )") + "x", "trailing characters"},
  });
  // White space after the record, including tabs and carriage returns, is accepted. Only other
  // characters count as trailing.
  EXPECT_TRUE(from_str<Project>(project_with(R"(,"people":[])") + " \n\t\r\n"));
}

// ---------------------------------------------------------------------------------------------
// Regions and categories

TEST(PlacedRegion, FormsAndRefusals) {
  const PlacedRegion r{.x = 100, .y = 200, .width = 3000, .height = 4000};
  // The array form may have spaces after its commas.
  EXPECT_EQ(read<PlacedRegion>("[100, 200, 3000, 4000]"), r);
  EXPECT_EQ(to_string(r), R"({"x":100,"y":200,"width":3000,"height":4000})");
  const auto rect = to_norm_rect(r);
  // to_norm_rect carries the four numbers over unchanged, here 100, 200, 3000 and 4000.
  EXPECT_EQ(rect, (kestro::protocol::NormRect{100, 200, 3000, 4000}));
  // Coordinates are u32, so 2^32 is refused as out of range.
  expect_errors<PlacedRegion>({
      {R"({"x":100,"y":200,"width":3000})", "missing field `height`"},
      {R"({"x":1,"x":2})", "duplicate field `x`"},
      {R"({"x":4294967296,"y":0,"width":0,"height":0})", "invalid value: integer `4294967296`, expected u32"},
      {R"([1,2,3])", "invalid length 3, expected struct PlacedRegion with 4 elements"},
      {R"("r")", "invalid type: string \"r\", expected struct PlacedRegion"},
  });
  // A list of regions must be a JSON array; a single object is not taken as a list of one.
  expect_errors<std::vector<PlacedRegion>>({{R"({"x":1})", "invalid type: map, expected a sequence"}});
  // The u32 maximum reads, and the unknown "z" key is skipped.
  EXPECT_EQ(read<PlacedRegion>(R"({"x":4294967295,"y":0,"width":0,"height":0,"z":"skip"})").x, 4294967295u);
}

TEST(Category, FormsAndRefusals) {
  // A category reads from [id, name] or from an object. It needs both fields and refuses a
  // repeated key.
  EXPECT_EQ(read<Category>(R"(["c1","Tutorials"])"), (Category{.id = "c1", .name = "Tutorials"}));
  EXPECT_EQ(to_string(Category{.id = "c1", .name = "Tutorials"}), R"({"id":"c1","name":"Tutorials"})");
  expect_errors<Category>({
      {R"({"id":"c1"})", "missing field `name`"},
      {R"(["c1"])", "invalid length 1, expected struct Category with 2 elements"},
      {R"({"id":"a","id":"b","name":"n"})", "duplicate field `id`"},
  });
}

// ---------------------------------------------------------------------------------------------
// Click events

TEST(ClickEvent, KeyAndZoomAreWrittenOnlyWhenPresent) {
  // With key and zoom empty, the writer leaves both keys out rather than writing null. This holds
  // in the compact text and in the sorted value form alike.
  const ClickEvent plain{.id = "click-1",
                         .time_ms = 1500,
                         .x = -20,
                         .y = 40,
                         .display_id = 2,
                         .button = 0,
                         .kind = "single",
                         .key = std::nullopt,
                         .zoom = std::nullopt};
  const std::string text = to_string(plain);
  EXPECT_EQ(text,
            R"({"id":"click-1","time_ms":1500,"x":-20,"y":40,"display_id":2,"button":0,"kind":"single"})");
  EXPECT_EQ(read<ClickEvent>(text), plain);
  EXPECT_EQ(value_text(plain),
            R"({"button":0,"display_id":2,"id":"click-1","kind":"single","time_ms":1500,"x":-20,"y":40})");

  ClickEvent full = plain;
  full.kind = "key";
  full.key = "Ctrl+S";
  // key and zoom follow kind in field order, and zoom is written as a nested object. A magnitude
  // of 0.7f is written as 0.7, not as the longer decimal of its widened double.
  full.zoom = ZoomEdit{.magnitude = 0.7f, .duration_ms = 800, .easing = "ease-in-out"};
  EXPECT_EQ(
      to_string(full),
      R"({"id":"click-1","time_ms":1500,"x":-20,"y":40,"display_id":2,"button":0,"kind":"key","key":"Ctrl+S",)"
      R"("zoom":{"magnitude":0.7,"duration_ms":800,"easing":"ease-in-out"}})");
  EXPECT_EQ(read<ClickEvent>(to_string_pretty(full)), full);

  // A whole magnitude is written as 1.0, not as 1.
  full.zoom->magnitude = 1.0f;
  EXPECT_NE(to_string(full).find(R"("magnitude":1.0,)"), std::string::npos);
}

TEST(ClickEvent, AbsentOrNullMeansNone) {
  // Null reads the same as an absent key for key and zoom. Keys may come in any order, the
  // extremes of i32, u32 and u64 read, and unknown keys are skipped.
  const auto e = read<ClickEvent>(
      R"({"zoom":null,"key":null,"kind":"double","button":2,"display_id":4294967295,"y":-2147483648,
          "x":2147483647,"time_ms":18446744073709551615,"id":"c","extra":[{}]})");
  EXPECT_FALSE(e.key);
  EXPECT_FALSE(e.zoom);
  EXPECT_EQ(e.button, 2);
  EXPECT_EQ(e.x, 2147483647);
  EXPECT_EQ(e.y, -2147483648);
  // In array form zoom is itself an array: [magnitude, duration_ms, easing].
  EXPECT_EQ(read<ClickEvent>(R"(["c",1,2,3,4,1,"key","K",[0.5,900,"linear"]])").zoom,
            (ZoomEdit{.magnitude = 0.5f, .duration_ms = 900, .easing = "linear"}));
  // In array form key and zoom must still be present, with null standing for none. Seven or eight
  // elements are refused.
  const auto with_nulls = read<ClickEvent>(R"(["c",1,2,3,4,1,"single",null,null])");
  EXPECT_FALSE(with_nulls.key);
  EXPECT_FALSE(with_nulls.zoom);
  // Any number reads as the magnitude, in single precision.
  EXPECT_EQ(read<ZoomEdit>(R"({"magnitude":2,"duration_ms":20,"easing":""})").magnitude, 2.0f);
}

TEST(ClickEvent, ReaderRefusals) {
  // Each number is held to its own type's range: x is i32, display_id u32, button u8, and time_ms
  // a u64 that refuses floats. zoom, when present, needs all three fields and must be an object or
  // array. key must be a string.
  expect_errors<ClickEvent>({
      {R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":0,"button":0})", "missing field `kind`"},
      {R"({"id":"c","x":0,"x":1})", "duplicate field `x`"},
      {R"({"id":"c","time_ms":1.5,"x":0,"y":0,"display_id":0,"button":0,"kind":"single"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"c","time_ms":1,"x":3000000000,"y":0,"display_id":0,"button":0,"kind":"single"})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":-1,"button":0,"kind":"single"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":0,"button":256,"kind":"single"})",
       "invalid value: integer `256`, expected u8"},
      {R"({"id":5,"time_ms":1,"x":0,"y":0,"display_id":0,"button":0,"kind":"single"})",
       "invalid type: integer `5`, expected a string"},
      {R"(["c",1,2,3,4,1,"single"])", "invalid length 7, expected struct ClickEvent with 9 elements"},
      {R"(["c",1,2,3,4,1,"single",null])", "invalid length 8, expected struct ClickEvent with 9 elements"},
      {R"(["c",1,2,3,4,1,"single",null,null,null])", "trailing characters"},
      {R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":0,"button":0,"kind":"s","zoom":{"magnitude":2}})",
       "missing field `duration_ms`"},
      {R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":0,"button":0,"kind":"s","zoom":[0.5]})",
       "invalid length 1, expected struct ZoomEdit with 3 elements"},
      {R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":0,"button":0,"kind":"s","zoom":false})",
       "invalid type: boolean `false`, expected struct ZoomEdit"},
      {R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":0,"button":0,"kind":"s","key":7})",
       "invalid type: integer `7`, expected a string"},
  });
}

TEST(ClickEvent, ValueReaderFollowsTheSameRules) {
  // The value reader gives the same length message as the text reader.
  const auto short_array = kestro::json::parse(R"(["c",1,2,3,4,1,"single"])");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(from_value<ClickEvent>(*short_array).error().message,
            "invalid length 7, expected struct ClickEvent with 9 elements");
  const auto object =
      kestro::json::parse(R"({"id":"c","time_ms":1,"x":0,"y":0,"display_id":0,"button":0,"kind":"s"})");
  ASSERT_TRUE(object);
  const auto e = from_value<ClickEvent>(*object);
  ASSERT_TRUE(e);
  // An event without key and zoom converts back to exactly the parsed value, so the value form
  // also leaves out empty options.
  EXPECT_EQ(kestro::json::to_value(*e), *object);
}

// ---------------------------------------------------------------------------------------------
// Bubble segments and shape looks

TEST(BubbleSegment, LeftOutFieldsTakeTheSegmentDefaults) {
  // Only the first seven fields are required. border, mirror and hidden default to false, look
  // defaults to SEGMENT_DEFAULT_LOOK, and an integer such as 1 reads into a double.
  const auto s = read<BubbleSegment>(
      R"({"id":"bubble-1","start_ms":0,"end_ms":1000,"x":1,"y":0.5,"size":0.22,"shape":"circle"})");
  EXPECT_EQ(s.x, 1.0);
  EXPECT_FALSE(s.border);
  EXPECT_FALSE(s.mirror);
  EXPECT_FALSE(s.hidden);
  EXPECT_EQ(s.look, SEGMENT_DEFAULT_LOOK);
  EXPECT_EQ(s.look.radius, 0.22);
  EXPECT_EQ(s.look.threshold, 0.45);
  EXPECT_EQ(read<BubbleSegment>(R"(["bubble-1",0,1000,1,0.5,0.22,"circle"])"), s);
  // A ten-element array sets the flags in the order border, mirror, hidden, and the look still
  // defaults.
  const auto flagged = read<BubbleSegment>(R"(["bubble-1",0,1000,1,0.5,0.22,"circle",true,false,true])");
  EXPECT_TRUE(flagged.border);
  EXPECT_TRUE(flagged.hidden);
  EXPECT_EQ(flagged.look, SEGMENT_DEFAULT_LOOK);
}

TEST(BubbleSegment, WritesElevenKeysAndTheLookInFieldOrder) {
  BubbleSegment s{.id = "bubble-2",
                  .start_ms = 5,
                  .end_ms = 9,
                  .x = 0.25,
                  .y = 1,
                  .size = 0.3,
                  .shape = "rounded-square",
                  .border = true,
                  .mirror = false,
                  .hidden = false,
                  .look = SEGMENT_DEFAULT_LOOK};
  s.look.pan_x = -1;
  // All eleven keys are written, defaults included, and the nested look writes its twelve keys in
  // field order. Whole doubles such as y are written with .0.
  EXPECT_EQ(
      to_string(s),
      R"({"id":"bubble-2","start_ms":5,"end_ms":9,"x":0.25,"y":1.0,"size":0.3,"shape":"rounded-square",)"
      R"("border":true,"mirror":false,"hidden":false,"look":{"size":0.22,"crop":1.0,"scale":1.0,"pan_x":-1.0,)"
      R"("pan_y":0.0,"radius":0.22,"feather":0.0,"feather_opacity":1.0,"edge":0.35,"threshold":0.45,)"
      R"("border":false,"shadow":false}})");
  // The pretty text reads back to an equal segment.
  EXPECT_EQ(read<BubbleSegment>(to_string_pretty(s)), s);
}

// Numbers compare by value, not by bits: a NaN x makes a segment unequal to itself. A change of
// 0.01 in the look's edge is also seen.
TEST(BubbleSegment, EqualityComparesNumbersExactly) {
  BubbleSegment a{.id = "b",
                  .start_ms = 0,
                  .end_ms = 1,
                  .x = 0.5,
                  .y = 0.5,
                  .size = 0.2,
                  .shape = "circle",
                  .border = false,
                  .mirror = false,
                  .hidden = false,
                  .look = SEGMENT_DEFAULT_LOOK};
  EXPECT_EQ(a, a);
  auto nan = a;
  nan.x = std::nan("");
  EXPECT_NE(nan, nan);
  auto looked = a;
  looked.look.edge = 0.36;
  EXPECT_NE(a, looked);
}

TEST(BubbleSegment, ReaderRefusals) {
  // The look may be left out but not given as null, a string is not taken for a number, and an
  // element past the eleventh is trailing.
  expect_errors<BubbleSegment>({
      {R"({"id":"b","start_ms":0,"end_ms":1,"x":0,"y":0,"size":0.2})", "missing field `shape`"},
      {R"({"id":"b","start_ms":0,"start_ms":1})", "duplicate field `start_ms`"},
      {R"({"id":"b","start_ms":0.5,"end_ms":1,"x":0,"y":0,"size":0.2,"shape":"c"})",
       "invalid type: floating point `0.5`, expected u64"},
      {R"({"id":"b","start_ms":0,"end_ms":1,"x":"0","y":0,"size":0.2,"shape":"c"})",
       "invalid type: string \"0\", expected f64"},
      {R"(["b",0,1,0,0,0.2])", "invalid length 6, expected struct BubbleSegment with 11 elements"},
      {R"(["b",0,1,0,0,0.2,"c",false,false,false,null])", "invalid type: null, expected struct ShapeLook"},
      {R"(["b",0,1,0,0,0.2,"c",false,false,false,[1,1,1,0,0,0.2,0,1,0.35,0.45,false,false],1])",
       "trailing characters"},
  });
}

TEST(ShapeLook, EveryKeyIsRequired) {
  // Unlike the segment, a look has no defaults, so all twelve fields must be present. Its array
  // order is the written field order, so 2 lands in crop. border must be a JSON boolean, not a
  // string.
  const auto look = read<ShapeLook>("[0.3,2,1,0,0,0.5,0,1,0.35,0.45,true,false]");
  EXPECT_EQ(look.crop, 2.0);
  EXPECT_TRUE(look.border);
  expect_errors<ShapeLook>({
      {R"({"size":0.22,"crop":1,"scale":1,"pan_x":0,"pan_y":0,"radius":0.5,"feather":0,"feather_opacity":1,
          "edge":0.35,"threshold":0.45,"border":false})",
       "missing field `shadow`"},
      {R"({"size":0.22,"border":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"size":0.22,"size":0.3})", "duplicate field `size`"},
      {"[0.3,2,1,0,0,0.5,0,1,0.35,0.45,true]",
       "invalid length 11, expected struct ShapeLook with 12 elements"},
      {"[0.3,2,1,0,0,0.5,0,1,0.35,0.45,true,false,1]", "trailing characters"},
  });
}

}  // namespace
