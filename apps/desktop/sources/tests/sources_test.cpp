// The source picker's rules: pinned sources first within their kind, the reply rows with nicknames, the
// screen facts a capture would show with their cache, the window thumbnail's data URL, and the catalog's plan
// for a take.

#include "sources/sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/picture/picture.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "sources/names.hpp"
#include "studio/catalog_plan.hpp"
#include "studio_files.hpp"

namespace kestrova::sources {
namespace {

using kestro::protocol::SourceKind;

// An empty label becomes "Display <id>" or "Window <id>", and the size defaults to 0 by 0, meaning
// unknown.
ShareableSource display(std::uint32_t id, std::string label = "", std::uint32_t w = 0, std::uint32_t h = 0) {
  return ShareableSource{SourceKind::Display, id, label.empty() ? "Display " + std::to_string(id) : label, w,
                         h};
}
ShareableSource window(std::uint32_t id, std::string label = "", std::uint32_t w = 0, std::uint32_t h = 0) {
  return ShareableSource{SourceKind::Window, id, label.empty() ? "Window " + std::to_string(id) : label, w,
                         h};
}

// Writes each source as "kind:id", the same form pins use, so orders compare as plain strings.
std::vector<std::string> keys(const std::vector<ShareableSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(std::string(source_kind_text(s)) + ":" + std::to_string(s.id));
  return out;
}

// ---- Pinned first
// ------------------------------------------------------------------------------------------------

TEST(ReorderPinnedFirst, EachKindKeepsItsSlotsAndPinnedSourcesLeadInPinOrder) {
  struct Case {
    const char* name;
    std::vector<ShareableSource> sources;
    std::vector<std::string> pins;
    std::vector<std::string> expected;
  };
  // In each case the pins are newest first. Kinds keep the slots they held: in the first case
  // displays stay at slots 0 and 2 and windows at 1 and 3, and within each kind pinned sources
  // lead in pin order. Pin "window:0" is ignored, while "display:0" counts.
  const std::vector<Case> cases = {
      {"pins of both kinds",
       {display(1), window(5), display(2), window(7)},
       {"window:7", "display:2"},
       {"display:2", "window:7", "display:1", "window:5"}},
      {"the most recent pin leads, the unpinned keep their order",
       {window(1), window(2), window(3), window(4)},
       {"window:4", "window:2"},
       {"window:4", "window:2", "window:1", "window:3"}},
      {"pins naming sources not listed change nothing",
       {display(1), window(5), display(2)},
       {"window:99", "display:42", "camera:1"},
       {"display:1", "window:5", "display:2"}},
      {"a window with id 0 never counts as pinned",
       {window(3), window(0)},
       {"window:0", "window:3"},
       {"window:3", "window:0"}},
      {"a pinned display 0 leads its kind",
       {display(5), display(0)},
       {"display:0"},
       {"display:0", "display:5"}},
  };
  for (const Case& c : cases) {
    // Copied because reorder_pinned_first rearranges the vector in place.
    auto sources = c.sources;
    reorder_pinned_first(sources, c.pins);
    EXPECT_EQ(keys(sources), c.expected) << c.name;
  }
}

// ---- The reply of the source list
// --------------------------------------------------------------------------------

class SourceListTest : public ::testing::Test {
 protected:
  const std::filesystem::path& home() const { return fixture_.root(); }
  testing::RootFixture fixture_;
  // Records the last nonzero automatic display id that source_list_dto has seen.
  ScreensSeen seen_;
};

TEST_F(SourceListTest, RowsCarryNicknamesAndPinsAndOmitAliasWhenThereIsNone) {
  ASSERT_TRUE(set_window_name(home(), 7, "Editor"));
  ASSERT_TRUE(set_display_name(home(), 2, " Desk "));
  ASSERT_TRUE(set_source_pin(home(), "window", 7, true));

  // The fields are the sources, the automatic label (empty here) and the automatic display id
  // (none here).
  SourceList list{{display(1, "Built-in", 1920, 1080), window(5), display(2), window(7)}, "", std::nullopt};
  const SourceListDto dto = source_list_dto(list, home(), seen_);
  // Pinned window 7 takes the first window slot, at index 1. "alias" appears only where a nickname
  // exists, trimmed to "Desk", and the empty automatic label is written as null.
  EXPECT_EQ(
      kestro::json::to_string(dto),
      R"({"sources":[{"id":1,"label":"Built-in","kind":"display","width":1920,"height":1080,"pinned":false},)"
      R"({"id":7,"label":"Window 7","kind":"window","width":0,"height":0,"alias":"Editor","pinned":true},)"
      R"({"id":2,"label":"Display 2","kind":"display","width":0,"height":0,"alias":"Desk","pinned":false},)"
      R"({"id":5,"label":"Window 5","kind":"window","width":0,"height":0,"pinned":false}],)"
      R"("auto":null,"auto_display_id":null})");
}

TEST_F(SourceListTest, AutomaticDisplayTakesItsNicknameOnlyWhenItIsNotZero) {
  ASSERT_TRUE(set_display_name(home(), 0, "Linux screen"));
  ASSERT_TRUE(set_display_name(home(), 4, "Projector"));

  // The Linux listing: one display with id 0; its label stays the capture layer's, the row has the nickname.
  const std::uint32_t before = seen_.last_auto_display.load();
  SourceList linux_list{{display(0, "X11 :5", 1280, 720)}, "Auto \u00b7 X11 :5", 0};
  SourceListDto dto = source_list_dto(linux_list, home(), seen_);
  EXPECT_EQ(dto.auto_label, "Auto \u00b7 X11 :5");
  EXPECT_EQ(dto.auto_display_id, 0u);
  // The row still carries display 0's nickname, but the automatic text keeps the listing's own
  // label.
  EXPECT_EQ(dto.sources.at(0).alias, "Linux screen");
  EXPECT_EQ(seen_.last_auto_display.load(), before);

  SourceList two{{display(3), display(4)}, "Auto \u00b7 Display 4", 4};
  dto = source_list_dto(two, home(), seen_);
  // A nonzero automatic id with a nickname gets the automatic prefix followed by that nickname
  // instead of the listing's text.
  EXPECT_EQ(dto.auto_label, "Auto \u00b7 Projector");
  // The nonzero automatic id is recorded in seen_.
  EXPECT_EQ(seen_.last_auto_display.load(), 4u);

  ASSERT_TRUE(set_display_name(home(), 4, ""));
  dto = source_list_dto(two, home(), seen_);
  EXPECT_EQ(dto.auto_label, "Auto \u00b7 Display 4");  // no nickname: the listing's own text
}

// ---- Screen facts
// ------------------------------------------------------------------------------------------------

TEST(PreviewSourceFacts, PicksTheChosenSourceOrTheAutomaticDisplay) {
  const SourceList list{
      {display(1, "Left", 1920, 1080), display(2, "Right", 2560, 0), window(9, "Editor", 800, 600)},
      "Auto \u00b7 Right",
      2};
  const SourceList no_auto{{display(1, "Left", 1920, 1080), display(2, "Right")}, "", std::nullopt};
  struct Case {
    const char* name;
    const SourceList* list;
    std::optional<std::uint32_t> display;
    std::optional<std::uint32_t> window;
    ScreenFacts expected;
  };
  // A chosen window beats a chosen display, and an unlisted window gives empty facts. A height of
  // 0 drops both width and height. With nothing chosen, the automatic display is used with the
  // automatic text, or else the first display with its own label.
  const std::vector<Case> cases = {
      {"a listed window", &list, 1, 9, {"Editor", 800, 600, std::nullopt}},
      {"an unlisted window: no fallback", &list, 1, 8, {}},
      {"a listed display keeps its own label", &list, 1, std::nullopt, {"Left", 1920, 1080, 1}},
      {"a display of unknown height has no size",
       &list,
       2,
       std::nullopt,
       {"Right", std::nullopt, std::nullopt, 2}},
      {"an unlisted display: empty, auto or not", &list, 7, std::nullopt, {}},
      {"nothing chosen: the automatic display with the auto text",
       &list,
       std::nullopt,
       std::nullopt,
       {"Auto \u00b7 Right", std::nullopt, std::nullopt, 2}},
      {"nothing chosen, no auto id: the first display with its label",
       &no_auto,
       std::nullopt,
       std::nullopt,
       {"Left", 1920, 1080, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preview_source_facts(*c.list, c.display, c.window), c.expected) << c.name;
  }

  // The automatic id names no listed display, so only the automatic text is kept, with no id and
  // no size.
  const SourceList missing_auto{{window(3)}, "Auto \u00b7 gone", 5};
  EXPECT_EQ(preview_source_facts(missing_auto, std::nullopt, std::nullopt),
            (ScreenFacts{"Auto \u00b7 gone", std::nullopt, std::nullopt, std::nullopt}));
  const SourceList empty{};
  EXPECT_EQ(preview_source_facts(empty, std::nullopt, std::nullopt), ScreenFacts{});
}

TEST(CachedScreenFacts, ListsOncePerKeyUntilRefreshedAndCachesAFailedListing) {
  // Counts calls to the lister, so the test can tell a cached answer from a fresh listing.
  int listed = 0;
  bool fail = false;
  const SourceLister lister = [&]() -> std::expected<SourceList, EngineError> {
    ++listed;
    if (fail) return std::unexpected(EngineError::no_display());
    return SourceList{{display(1, "One", 100, 50), display(2, "Two")}, "Auto \u00b7 One", 1};
  };
  const ScreenFacts one{"One", 100, 50, 1};
  ScreensSeen seen;
  // The first call refreshes and lists, and the second reuses the cached facts, so the count stays
  // at 1.
  EXPECT_EQ(cached_screen_facts(seen, kestro::protocol::CaptureScene::Screen, 1, std::nullopt, true, lister),
            one);
  EXPECT_EQ(cached_screen_facts(seen, kestro::protocol::CaptureScene::Screen, 1, std::nullopt, false, lister),
            one);
  EXPECT_EQ(listed, 1);

  // The scene is part of the cache key, so Camera lists again even for the same display id.
  EXPECT_EQ(cached_screen_facts(seen, kestro::protocol::CaptureScene::Camera, 1, std::nullopt, false, lister),
            one);  // another key
  EXPECT_EQ(listed, 2);
  // Display 2 under Camera is yet another key, so it lists a third time.
  EXPECT_EQ(
      cached_screen_facts(seen, kestro::protocol::CaptureScene::Camera, 2, std::nullopt, false, lister).label,
      "Two");
  EXPECT_EQ(listed, 3);

  fail = true;
  // A refreshed listing that fails gives empty facts, and that failure is cached: the next call
  // answers empty without listing, leaving the count at 4.
  EXPECT_EQ(cached_screen_facts(seen, kestro::protocol::CaptureScene::Camera, 2, std::nullopt, true, lister),
            ScreenFacts{});
  EXPECT_EQ(cached_screen_facts(seen, kestro::protocol::CaptureScene::Camera, 2, std::nullopt, false, lister),
            ScreenFacts{});  // remembered
  EXPECT_EQ(listed, 4);
}

// ---- Window thumbnails
// -------------------------------------------------------------------------------------------

TEST(WindowThumbDataUrl, RefusesShortBuffersAndEncodesAJpegOfTheWindowSize) {
  // A 4 by 2 RGBA image needs 4 × 2 × 4 = 32 bytes, so a 31-byte buffer is refused.
  kestro::capture::RgbaImage image{4, 2, std::vector<std::uint8_t>(4 * 2 * 4 - 1, 0x80)};
  EXPECT_EQ(window_thumb_data_url(image),
            std::unexpected(std::string("Thumbnail pixels do not match the size.")));
  // Sides this large with no pixels are refused as well, however large their byte product.
  kestro::capture::RgbaImage huge{0xFFFFFFFFu, 0xFFFFFFFFu, {}};
  EXPECT_EQ(window_thumb_data_url(huge),
            std::unexpected(std::string("Thumbnail pixels do not match the size.")));

  // Extra bytes are accepted, and only the first 32 form the picture.
  image.pixels.assign(4 * 2 * 4 + 8, 0x40);  // longer than needed: the rest is not the picture
  auto url = window_thumb_data_url(image);
  ASSERT_TRUE(url) << url.error();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url->substr(0, prefix.size()), prefix);
  // Decodes the data URL back to a JPEG to check that it keeps the 4 by 2 size.
  auto bytes = kestro::net::base64_decode(url->substr(prefix.size()));
  ASSERT_TRUE(bytes) << bytes.error();
  auto picture =
      kestro::picture::decode_jpeg({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 4u);
  EXPECT_EQ(picture->height, 2u);
}

// ---- The catalog's plan
// -------------------------------------------------------------------------------------------

TEST(CatalogPlanFromCatalog, TakesTheCurrentProjectsMixAndRolesAndTheStudioDisplays) {
  kestro::project::Catalog catalog;
  // Duplicate display ids are passed through to the plan as given.
  catalog.settings.displays = {0, 3, 3, 5};
  kestro::project::NamedProject other;
  other.id = "proj-1";
  other.name = "Other";
  kestro::project::NamedProject open = other;
  open.id = "proj-2";
  open.mix.mic = 0.5;
  open.mix.system_mute = true;
  // A gain above 1 reads back as 1.0 in the plan.
  open.mix.camera = 1.7;  // clamped
  open.roles.primary = 2;
  open.roles.secondaries = {4, 6};
  catalog.projects = {other, open};

  studio::CatalogPlan plan = studio::catalog_plan(catalog);
  // With no current project there is no project plan, but the studio displays are still taken.
  EXPECT_EQ(plan.project, std::nullopt);  // no current project
  EXPECT_EQ(plan.studio_displays, (std::vector<std::uint32_t>{0, 3, 3, 5}));

  catalog.current_project = "proj-2";
  plan = studio::catalog_plan(catalog);
  ASSERT_TRUE(plan.project);
  EXPECT_EQ(plan.project->mic_gain, 0.5);
  // With system_mute set, system_gain reads 0.0.
  EXPECT_EQ(plan.project->system_gain, 0.0);
  EXPECT_TRUE(plan.project->system_mute);
  EXPECT_EQ(plan.project->camera_gain, 1.0);
  EXPECT_EQ(plan.project->primary, 2u);
  EXPECT_EQ(plan.project->secondaries, (std::vector<std::uint32_t>{4, 6}));

  kestro::protocol::RecordRequest request;
  studio::apply_catalog_plan(request, plan, true);
  // A mic gain of 0.5 becomes 500. The primary role fills camera_index, and the first secondary
  // fills camera_b_index.
  EXPECT_EQ(request.mic_gain, 500u);
  EXPECT_TRUE(request.system_muted);
  EXPECT_EQ(request.camera_index, 2u);
  EXPECT_EQ(request.camera_b_index, 4u);

  // A current id that matches no project gives no project plan either.
  catalog.current_project = "proj-9";  // names no project
  EXPECT_EQ(studio::catalog_plan(catalog).project, std::nullopt);
}

}  // namespace
}  // namespace kestrova::sources
