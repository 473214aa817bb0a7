/*
 * Checks how CaptionStyle and CaptionDocument read from and write to JSON, and how ass_color turns
 * a colour text into its &H form. Reads go through kestro::json::from_str, whose result tests true
 * on success and otherwise holds an error with a to_string() text. Either type reads from an
 * object with named keys or from an array filled by position, and keys left out keep their default
 * values.
 */
#include "kestro/project/captions/captions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestro/json/record.hpp"

namespace kestro::project {
namespace {

TEST(CaptionStyle, EveryKeyIsOptionalAndSizeIsAU32) {
  const CaptionStyle defaults;
  EXPECT_EQ(defaults.font, "Geist");
  EXPECT_EQ(defaults.size, 32u);
  EXPECT_EQ(defaults.color, "#FFFFFF");
  EXPECT_EQ(defaults.background, "#111111");
  EXPECT_EQ(defaults.position, "bottom");

  struct Case {
    const char* text;
    std::optional<CaptionStyle> style;  // none: refused
  };
  // Unknown keys are passed over, and position is kept as written. Size must be a whole number up
  // to 4294967295, so 4294967296, -4 and 12.5 are refused. The array form fills fields in
  // declaration order, so six elements are one too many. A repeated key or a null value is
  // refused.
  const Case cases[] = {
      {"{}", defaults},
      {R"({"font":"Inter","color":"#000000","other":1})",
       CaptionStyle{"Inter", 32, "#000000", "#111111", "bottom"}},
      {R"({"size":4294967295,"position":"whatever"})",
       CaptionStyle{"Geist", 4294967295u, "#FFFFFF", "#111111", "whatever"}},
      {R"(["Mono",18])", CaptionStyle{"Mono", 18, "#FFFFFF", "#111111", "bottom"}},
      {"[]", defaults},
      {R"(["a",1,"b","c","top","extra"])", std::nullopt},
      {R"({"size":4294967296})", std::nullopt},
      {R"({"size":-4})", std::nullopt},
      {R"({"size":12.5})", std::nullopt},
      {R"({"font":"a","font":"b"})", std::nullopt},
      {R"({"font":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = kestro::json::from_str<CaptionStyle>(c.text);
    if (c.style) {
      // ASSERT ends the test on a failed read, so the dereference below always sees a value.
      ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
      EXPECT_EQ(*read, *c.style) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

TEST(CaptionStyle, StoredStylesKeepTheirKeysAndTakeDefaultsForTheRest) {
  const auto sized = kestro::json::from_str<CaptionStyle>(R"({"size": 40})");
  ASSERT_TRUE(sized) << sized.error().to_string();
  EXPECT_EQ(*sized, (CaptionStyle{"Geist", 40, "#FFFFFF", "#111111", "bottom"}));

  // With no "style" key the document still reads, and it takes the default style.
  const auto without_style = kestro::json::from_str<CaptionDocument>(
      R"({"status":{"state":"unavailable","reason":"no local transcriber is installed","cues":[]}})");
  ASSERT_TRUE(without_style) << without_style.error().to_string();
  EXPECT_EQ(without_style->style, (CaptionStyle{"Geist", 32, "#FFFFFF", "#111111", "bottom"}));

  // Each column is the last character of the refused value: "bold" ends at 64, 7 sits at 59, null
  // ends at 62 and true ends at 4.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"status":{"state":"ready","reason":"","cues":[]},"style":"bold"})",
       "invalid type: string \"bold\", expected struct CaptionStyle at line 1 column 64"},
      {R"({"status":{"state":"ready","reason":"","cues":[]},"style":7})",
       "invalid type: integer `7`, expected struct CaptionStyle at line 1 column 59"},
      {R"({"status":{"state":"ready","reason":"","cues":[]},"style":null})",
       "invalid type: null, expected struct CaptionStyle at line 1 column 62"},
      {R"(true)", "invalid type: boolean `true`, expected struct CaptionDocument at line 1 column 4"},
  };
  for (const auto& [text, error] : refused) {
    const auto read = kestro::json::from_str<CaptionDocument>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().to_string(), error);
  }
}

TEST(CaptionStyle, AssColourIsBlueGreenRedOrWhite) {
  // Surrounding white space, U+00A0 included, and leading '#' signs are dropped, and then exactly
  // six ASCII hex digits must remain. Their pairs come out reversed after &H00 with letter case
  // kept, so "#1A2b3C" gives 3C2b1A. Any other text gives white.
  const std::pair<const char*, const char*> cases[] = {
      {"#1A2b3C", "&H003C2b1A"},
      {" ##00ff00 ", "&H0000ff00"},
      {"\u00a0#FF8000\n", "&H000080FF"},
      {"123456", "&H00563412"},
      {"#FFFFFF", "&H00FFFFFF"},
      {"#111111", "&H00111111"},
      {"#FFF", "&H00FFFFFF"},
      {"red", "&H00FFFFFF"},
      {"#12345G", "&H00FFFFFF"},
      {"#1234567", "&H00FFFFFF"},
      {"#00000000", "&H00FFFFFF"},
      {"# 123456", "&H00FFFFFF"},
      {"#12 456", "&H00FFFFFF"},
      {"#", "&H00FFFFFF"},
      {"", "&H00FFFFFF"},
      {"#\uff11\uff12\uff13\uff14\uff15\uff16", "&H00FFFFFF"},  // full-width digits
  };
  for (const auto& [color, ass] : cases) EXPECT_EQ(ass_color(color), ass) << color;
}

TEST(CaptionDocument, StatusIsRequiredAndStyleDefaults) {
  const CaptionDocument fresh;
  EXPECT_EQ(fresh.status.state, "unavailable");
  EXPECT_EQ(fresh.status.reason, "no local transcriber is installed");
  EXPECT_TRUE(fresh.status.cues.empty());
  EXPECT_EQ(fresh.style, CaptionStyle{});

  const char* status = R"({"state":"ready","reason":"","cues":[{"start_ms":0,"end_ms":900,"text":"Hello"}]})";
  const auto object = kestro::json::from_str<CaptionDocument>(std::string(R"({"status":)") + status + "}");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(object->status.cues.size(), 1u);
  EXPECT_EQ(object->style, CaptionStyle{});
  // The array form takes the status first and the style second.
  const auto array = kestro::json::from_str<CaptionDocument>(std::string("[") + status + R"(,{"size":20}])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->style.size, 20u);

  const auto missing = kestro::json::from_str<CaptionDocument>(R"({"style":{}})");
  ASSERT_FALSE(missing);
  // The error names column 12, which is the object's closing brace.
  EXPECT_EQ(missing.error().to_string(), "missing field `status` at line 1 column 12");
  // Three elements are too many, and an empty array lacks the required status.
  EXPECT_FALSE(kestro::json::from_str<CaptionDocument>(std::string("[") + status + ",{},1]"));
  EXPECT_FALSE(kestro::json::from_str<CaptionDocument>("[]"));
}

TEST(CaptionDocument, WritesStatusThenStyleWithStyleKeysInOrder) {
  CaptionDocument document;
  document.style.position = "top";
  // Compact output writes status before style, and it writes the style keys in declaration order.
  // The pretty form must read back as an equal document.
  EXPECT_EQ(
      kestro::json::to_string(document),
      R"({"status":{"state":"unavailable","reason":"no local transcriber is installed","cues":[]},)"
      R"("style":{"font":"Geist","size":32,"color":"#FFFFFF","background":"#111111","position":"top"}})");
  const auto back = kestro::json::from_str<CaptionDocument>(kestro::json::to_string_pretty(document));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, document);
}

}  // namespace
}  // namespace kestro::project
