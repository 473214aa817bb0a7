// Zooms on clicks: the filter text that renders them, and the edits that put them on and take them off.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/project/motion/clicks.hpp"

namespace {

using namespace kestro::project;

// Builds a marker at the origin with display, button and key left empty, so each test sets only
// the id, time, kind and zoom it checks.
ClickEvent marker(std::string id, std::uint64_t time_ms, std::string kind = "single",
                  std::optional<ZoomEdit> zoom = std::nullopt) {
  return ClickEvent{.id = std::move(id), .time_ms = time_ms, .x = 0, .y = 0, .display_id = 0, .button = 0,
                    .kind = std::move(kind), .key = {}, .zoom = std::move(zoom)};
}

// Here the length comes before the easing, the reverse of the helper in the ffmpeg test, so a
// positional call must follow this order.
ClickEvent zoomed(std::uint64_t time_ms, std::int32_t x, std::int32_t y, float magnitude = 1.0f,
                  std::uint64_t duration_ms = 800, std::string easing = "ease-in-out") {
  ClickEvent e = marker("z", time_ms, "single", ZoomEdit{magnitude, duration_ms, std::move(easing)});
  // The point is set after building because marker always places a click at (0,0).
  e.x = x;
  e.y = y;
  return e;
}

// ---------------------------------------------------------------------------------------------
// Filter text

TEST(ZoomFilter, NumbersHaveThreeDecimalsAtMostAndTiesGoToEven) {
  // Each number is rounded to three decimals with halves going to the even digit, and trailing
  // zeros are dropped: 0.0625 sits exactly between 0.062 and 0.063 and gives 0.062, 0.1875 gives
  // 0.188, 0.4 prints without zeros, a negative rounded to nothing keeps its sign as "-0", and
  // 2.5e9 is written in full with no exponent.
  const std::vector<std::pair<double, std::string>> cases = {
      {1, "1"},          {0.4, "0.4"},         {29.97, "29.97"},     {1.0 / 3, "0.333"}, {0.0004, "0"},
      {12.3456, "12.346"}, {0.0625, "0.062"},  {0.1875, "0.188"},    {-1, "-1"},         {0, "0"},
      {-0.0004, "-0"},   {2.5e9, "2500000000"}, {-12.5, "-12.5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(fmt_seconds(value), text) << value;
}

TEST(ZoomFilter, OneZoomGivesTheExactText) {
  // A click at 5000 with the range starting at 4000 puts the peak at time 1 s; the 800 ms length
  // gives a 0.4 s half window; the default ease-in-out is u*u*(3-2u); at full amount the zoom is
  // 1/(1-0.5)=2, and the 0.05 floor keeps it at or below 20; x and y centre the window on the
  // click and clamp it inside the frame.
  EXPECT_EQ(zoom_filter(1920, 1080, {zoomed(5000, 640, 360)}, 4000, 30, 9000),
            "zoompan=z='1/(max(0.05,1-0.5*(1*(pow(max(0,1-abs(time-1)/0.4),2)*(3-2*(max(0,1-abs(time-1)/0.4)))))))'"
            ":x='min(max((640)-iw/zoom/2,0),iw-iw/zoom)':y='min(max((360)-ih/zoom/2,0),ih-ih/zoom)'"
            ":d=1:s=1920x1080:fps=30");
}

TEST(ZoomFilter, AmountFollowsEasingMagnitudeAndLength) {
  struct Case {
    ClickEvent event;
    std::uint64_t start_ms;
    std::string amount;
  };
  // Worked cases: a click 1000 ms before the range start prints as "time--1"; magnitude 1.5 is
  // held to 1, while -0.5 and NaN give 0; a 125 ms length halves to 0.0625 s and prints as 0.062;
  // ease-in is u squared and ease-out 1-(1-u) squared; "Linear" with a capital is not read as
  // linear and gets the smoothstep; a 0 ms length still divides by 0.001; a marker with no zoom
  // gives the constant 0.
  const std::vector<Case> cases = {
      {zoomed(5000, 0, 0, 0.7f, 800, "linear"), 6000, "0.7*(max(0,1-abs(time--1)/0.4))"},
      {zoomed(5000, 0, 0, 1.5f, 800, "ease-in"), 5000, "1*(pow(max(0,1-abs(time-0)/0.4),2))"},
      {zoomed(5000, 0, 0, -0.5f, 125, "ease-out"), 5000, "0*((1-pow(1-(max(0,1-abs(time-0)/0.062)),2)))"},
      {zoomed(2500, 0, 0, 0.25f, 0, "Linear"), 0,
       "0.25*(pow(max(0,1-abs(time-2.5)/0.001),2)*(3-2*(max(0,1-abs(time-2.5)/0.001))))"},
      {zoomed(5000, 0, 0, std::nanf(""), 800, "linear"), 5000, "0*(max(0,1-abs(time-0)/0.4))"},
      {marker("plain", 5000), 0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(amount_expr(c.event, c.start_ms), c.amount);
}

// nested folds to the right, so the last two names meet in the innermost max.
TEST(ZoomFilter, CentreGoesToTheStrongestZoomTiesToTheEarlier) {
  EXPECT_EQ(nested({"a"}), "a");
  EXPECT_EQ(nested({"a", "b", "c"}), "max(a,max(b,c))");
  EXPECT_EQ(pick_center({"A0"}, {"X0"}), "X0");
  // Using gte rather than a strict comparison means equal amounts pick the earlier centre; each
  // candidate is tested against the max of all the later ones.
  EXPECT_EQ(pick_center({"A0", "A1"}, {"X0", "X1"}), "if(gte(A0,A1),X0,X1)");
  EXPECT_EQ(pick_center({"A0", "A1", "A2"}, {"X0", "X1", "X2"}),
            "if(gte(A0,max(A1,A2)),X0,if(gte(A1,A2),X1,X2))");
  EXPECT_EQ(pick_center({"A0", "A1", "A2", "A3"}, {"X0", "X1", "X2", "X3"}),
            "if(gte(A0,max(A1,max(A2,A3))),X0,if(gte(A1,max(A2,A3)),X1,if(gte(A2,A3),X2,X3)))");

  // The zoomless marker at 1500 adds no term, so the three amounts come from indexes 0, 2 and 3 of
  // the list.
  const std::vector<ClickEvent> three = {zoomed(1000, 100, 110), marker("none", 1500), zoomed(2000, 200, 220, 0.5f),
                                         zoomed(3000, 300, 330, 1.0f, 400, "linear")};
  const auto text = zoom_filter(1280, 720, three, 0, 29.97, 10000);
  ASSERT_TRUE(text.has_value());
  const std::string a0 = amount_expr(three[0], 0);
  const std::string a1 = amount_expr(three[2], 0);
  const std::string a2 = amount_expr(three[3], 0);
  // With several zooms, z takes the max of their amounts, while x and y take the centre of
  // whichever zoom is strongest at that moment.
  EXPECT_EQ(*text, "zoompan=z='1/(max(0.05,1-0.5*(max(" + a0 + ",max(" + a1 + "," + a2 + ")))))'" +
                       ":x='min(max((if(gte(" + a0 + ",max(" + a1 + "," + a2 + ")),100,if(gte(" + a1 + "," + a2 +
                       "),200,300)))-iw/zoom/2,0),iw-iw/zoom)'" + ":y='min(max((if(gte(" + a0 + ",max(" + a1 +
                       "," + a2 + ")),110,if(gte(" + a1 + "," + a2 + "),220,330)))-ih/zoom/2,0),ih-ih/zoom)'" +
                       ":d=1:s=1280x720:fps=29.97");
}

TEST(ZoomFilter, OnlyZoomsThatMeetTheRangeAreRendered) {
  const ClickEvent at_1000 = zoomed(1000, 7, 8);  // span 600..1400
  struct Case {
    std::vector<ClickEvent> events;
    std::uint32_t width, height;
    std::uint64_t start_ms, end_ms;
    bool rendered;
  };
  // The span and the range both treat their end as outside: against the span 600..1400, a range
  // ending at 600 misses, one ending at 601 meets, and one starting at 1400 misses. A side of 1
  // pixel, an empty list, or markers without a zoom give no filter at all.
  const std::vector<Case> cases = {
      {{at_1000}, 1920, 1080, 1300, 2000, true},
      {{at_1000}, 1920, 1080, 1400, 2000, false},
      {{at_1000}, 1920, 1080, 0, 600, false},
      {{at_1000}, 1920, 1080, 0, 601, true},
      {{zoomed(1000, 0, 0, 1, 1)}, 1920, 1080, 1000, 1001, true},  // span 1000..1001
      {{zoomed(1000, 0, 0, 1, 1)}, 1920, 1080, 1001, 2000, false},
      {{at_1000}, 1, 1080, 0, 2000, false},
      {{at_1000}, 1920, 1, 0, 2000, false},
      {{}, 1920, 1080, 0, 2000, false},
      {{marker("a", 1000), marker("b", 1100, "double")}, 1920, 1080, 0, 2000, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Only whether a filter exists is checked here; the text itself is tested above.
    EXPECT_EQ(zoom_filter(c.width, c.height, c.events, c.start_ms, 30, c.end_ms).has_value(), c.rendered)
        << "case " << i;
  }
}

TEST(ZoomFilter, RateFallsBackToThirty) {
  // Rates that are not finite or are below 1 fall back to 30; 1 itself is kept, and 59.94005994
  // prints at three decimals as 59.94.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, ":fps=30"},       {-24, ":fps=30"}, {std::nan(""), ":fps=30"}, {INFINITY, ":fps=30"},
      {0.5, ":fps=30"},     {1, ":fps=1"},    {29.97, ":fps=29.97"},     {59.94005994, ":fps=59.94"},
  };
  for (const auto& [fps, tail] : cases) {
    const auto text = zoom_filter(640, 360, {zoomed(100, 1, 1)}, 0, fps, 1000);
    ASSERT_TRUE(text.has_value());
    // ends_with works because fps is the last option in the filter text.
    EXPECT_TRUE(text->ends_with(tail)) << fps << ": " << *text;
  }
}

// ---------------------------------------------------------------------------------------------
// Zooms by kind, ids or preset

TEST(ZoomClicks, ByKind) {
  const ZoomEdit kept{0.3f, 2000, "linear"};
  const std::vector<ClickEvent> take = {marker("s", 1, "single"),  marker("c", 2, "click"),
                                        marker("d", 3, "double", kept), marker("d2", 4, "double"),
                                        marker("de", 5, "drag_end"), marker("k", 6, "key")};
  struct Case {
    std::string kind;
    std::vector<std::string> zoomed_ids;
  };
  // Kind names are trimmed, read without case, and treat hyphen and underscore alike; "click" and
  // "single" both zoom the single and click markers, and "drag_start" names the drag kind, which
  // zooms the drag_end marker too. A zoom already on a marker stays whether or not its kind
  // matches, as d shows under "click", and the key marker is never zoomed.
  const std::vector<Case> cases = {
      {"  Double-Click ", {"d", "d2"}}, {"double_click", {"d", "d2"}}, {"click", {"s", "c", "d"}},
      {"SINGLE", {"s", "c", "d"}},      {"drag_start", {"d", "de"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto events = take;
    ASSERT_TRUE(zoom_clicks(events, {}, std::nullopt, c.kind));
    for (const auto& e : events) {
      const bool want = std::find(c.zoomed_ids.begin(), c.zoomed_ids.end(), e.id) != c.zoomed_ids.end();
      EXPECT_EQ(e.zoom.has_value(), want) << e.id;
    }
    // A zoom that was there stays as it was.
    EXPECT_EQ(events[2].zoom, kept);
    // d2 has a zoom only when the kind named doubles, and a zoom added this way equals
    // default_zoom.
    if (events[3].zoom) {
      EXPECT_EQ(*events[3].zoom, default_zoom());
    }
  }
}

TEST(ZoomClicks, RefusalsChangeNothing) {
  const std::vector<ClickEvent> take = {marker("s", 1, "single"), marker("k", 6, "key")};
  using Ids = std::vector<std::string>;
  struct Case {
    Ids ids;
    std::optional<std::string_view> preset;
    std::optional<std::string_view> kind;
    std::string error;
  };
  // Exactly one selector must be given, and a blank kind or an empty preset counts as not given.
  // The kind error quotes the canonical name, so "Double-Click" reports "double". An id that names
  // a key marker is refused.
  const std::vector<Case> cases = {
      {{}, std::nullopt, "  ", "use one of --ids, --preset, or --kind"},
      {{}, "", std::nullopt, "use one of --ids, --preset, or --kind"},
      {{"s"}, std::nullopt, "single", "use one of --ids, --preset, or --kind"},
      {{}, "demo", "single", "use one of --ids, --preset, or --kind"},
      {{}, std::nullopt, "triple", "kind is single, double, or drag"},
      {{}, std::nullopt, "drag", "no drag clicks on this take"},
      {{}, std::nullopt, "Double-Click", "no double clicks on this take"},
      {{}, " party ", std::nullopt, "preset is tutorial, demo, or talking head"},
      {{"k"}, std::nullopt, std::nullopt, "a key marker cannot zoom"},
  };
  for (const auto& c : cases) {
    auto events = take;
    const auto r = zoom_clicks(events, c.ids, c.preset, c.kind);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    // Every refusal leaves the list equal to the input.
    EXPECT_EQ(events, take);
  }
}

TEST(ZoomClicks, ByIdsOrPreset) {
  std::vector<ClickEvent> events = {marker("s", 1, "single"), marker("g", 2, "drag_start")};
  // The id is trimmed, and only the named marker is zoomed.
  ASSERT_TRUE(zoom_clicks(events, {" g "}, std::nullopt, std::nullopt));
  EXPECT_FALSE(events[0].zoom);
  EXPECT_EQ(events[1].zoom, default_zoom());
  // Switching to a preset zooms the single click and removes the drag_start zoom, so a preset
  // replaces zooms rather than adding to them.
  ASSERT_TRUE(zoom_clicks(events, {}, " Tutorial ", std::nullopt));
  EXPECT_EQ(events[0].zoom, default_zoom());
  EXPECT_FALSE(events[1].zoom);
}

// ---------------------------------------------------------------------------------------------
// Finding markers

TEST(ZoomEdit, MarkerLookup) {
  const std::vector<ClickEvent> markers = {marker("a", 1000), marker("key", 1490, "key"), marker("b", 2000),
                                           marker("c", 3000), marker("d", 3000)};
  using Id = std::optional<std::string_view>;
  using Time = std::optional<std::uint64_t>;
  struct Case {
    Id id;
    Time time;
    std::variant<std::size_t, std::string> want;
  };
  // A non-blank id is trimmed and matched with case. A blank id falls back to time, choosing the
  // nearest non-key marker within 500 ms inclusive, with ties going to the lower index: at 1500, a
  // and b are both 500 ms away, and at 3000, c comes before d.
  const std::vector<Case> cases = {
      {" b ", std::nullopt, std::size_t{2}},
      {"b", 1000, std::size_t{2}},                          // the id alone decides
      {"zz", 1000, std::string("no click named zz")},       // even with a marker at the time
      {"B", std::nullopt, std::string("no click named B")}, // case-sensitive
      {"key", std::nullopt, std::size_t{1}},                // key markers are found by id
      {"  ", 1600, std::size_t{2}},                         // a blank id: by time
      {std::nullopt, 1500, std::size_t{0}},  // the key marker 10 ms away is passed over; a tie goes to the earlier
      {std::nullopt, 500, std::size_t{0}},                  // exactly 500 ms
      {std::nullopt, 499, std::string("no click within 500 ms of 499")},
      {std::nullopt, 3000, std::size_t{3}},
      {std::nullopt, std::nullopt, std::string("name the click with an id or a time")},
      {"", std::nullopt, std::string("name the click with an id or a time")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto got = marker_index(markers, c.id, c.time);
    // want holds either the expected index or the exact error text.
    if (const auto* index = std::get_if<std::size_t>(&c.want)) {
      ASSERT_TRUE(got.has_value()) << "case " << i << ": " << got.error();
      EXPECT_EQ(*got, *index) << "case " << i;
    } else {
      ASSERT_FALSE(got.has_value()) << "case " << i;
      EXPECT_EQ(got.error(), std::get<std::string>(c.want)) << "case " << i;
    }
  }
}

TEST(ZoomEdit, NearestClick) {
  const std::vector<ClickEvent> markers = {marker("late", 1100), marker("b", 900),     marker("a", 900),
                                           marker("k", 1000, "key"), marker("far", 90000), marker("a", 900)};
  // At 1000, the markers at 1100 and 900 are both 100 ms away, and the earlier time wins; among
  // the 900s "a" sorts before "b", and of the two "a" markers the lower index wins. The key marker
  // at distance 0 is skipped.
  EXPECT_EQ(nearest_click_index(markers, 1000), 2u);  // 100 ms each way: the earlier time, then the smaller id
  EXPECT_EQ(nearest_click_index(markers, 60000), 4u);  // no distance limit
  EXPECT_EQ(nearest_click_index(markers, 1090), 0u);
  // A list holding only key markers, or no markers at all, gives no index.
  EXPECT_EQ(nearest_click_index({marker("k", 5, "key")}, 5), std::nullopt);
  EXPECT_EQ(nearest_click_index({}, 5), std::nullopt);
}

TEST(ZoomEdit, EasingNames) {
  // Names are trimmed and read without case; underscores and hyphens are alike, the joined forms
  // easein, easeout and easeinout are read too, and a blank name means ease-in-out.
  const std::vector<std::pair<std::string_view, std::string>> ok = {
      {"EASE_OUT", "ease-out"}, {"  ", "ease-in-out"}, {"", "ease-in-out"},   {"EaseIn", "ease-in"},
      {" linear\t", "linear"},  {"ease_in_out", "ease-in-out"}, {"easeinout", "ease-in-out"}, {"easeout", "ease-out"},
  };
  for (const auto& [in, out] : ok) EXPECT_EQ(normalize_easing(in), out) << in;
  // The error echoes the name lower-cased with underscores turned into hyphens; a space is not a
  // separator, so "ease in" is refused.
  EXPECT_EQ(normalize_easing("Ease_Up").error(), "unknown easing ease-up. Use linear, ease-in, ease-out, or ease-in-out.");
  EXPECT_EQ(normalize_easing("ease in").error(), "unknown easing ease in. Use linear, ease-in, ease-out, or ease-in-out.");
}

// ---------------------------------------------------------------------------------------------
// Editing one marker

TEST(ZoomEdit, ApplyClampsAndReplaces) {
  const ZoomEdit weak{0.2f, 3000, "linear"};
  struct Case {
    std::optional<float> magnitude;
    std::optional<std::uint64_t> duration;
    std::optional<std::string_view> easing;
    ZoomEdit want;
  };
  // The marker is picked by time 1200, which finds a 200 ms away. An omitted field takes the
  // default, not the old value, so weak is replaced entirely. Magnitude is held to 0.05..1 and
  // length to 80..8000 ms: 0 and -3 give 0.05, 5 gives 1, 0 and 79 give 80, and 10000 gives 8000.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, {1.0f, 800, "ease-in-out"}},
      {0.0f, 0, "EASE_OUT", {0.05f, 80, "ease-out"}},
      {5.0f, 10000, "linear", {1.0f, 8000, "linear"}},
      {-3.0f, 79, "", {0.05f, 80, "ease-in-out"}},
      {0.6f, 1234, "ease-in", {0.6f, 1234, "ease-in"}},
  };
  for (const auto& c : cases) {
    std::vector<ClickEvent> markers = {marker("a", 1000, "double", weak)};
    ASSERT_TRUE(apply_zoom_edit(markers, std::nullopt, 1200, c.magnitude, c.duration, c.easing));
    EXPECT_EQ(markers[0].zoom, c.want);
  }
}

TEST(ZoomEdit, ApplyRefusals) {
  const std::vector<ClickEvent> markers = {marker("a", 1000), marker("k", 2000, "key")};
  using Mag = std::optional<float>;
  struct Case {
    std::optional<std::string_view> id;
    std::optional<std::uint64_t> time;
    Mag magnitude;
    std::optional<std::string_view> easing;
    std::string error;
  };
  // Checks run in this order: the lookup, then whether the magnitude is finite, then the easing,
  // then the key refusal. So infinity with a bad easing reports the magnitude, and a key marker
  // with good values fails last. Time 2000 finds nothing because the only marker there is a key.
  const std::vector<Case> cases = {
      {"x", 1000, 1.0f, "linear", "no click named x"},
      {std::nullopt, 2000, 1.0f, "linear", "no click within 500 ms of 2000"},
      {"a", std::nullopt, std::numeric_limits<float>::infinity(), "nope", "magnitude has to be a number"},
      {"a", std::nullopt, std::nanf(""), std::nullopt, "magnitude has to be a number"},
      {"k", std::nullopt, std::nanf(""), std::nullopt, "magnitude has to be a number"},
      {"k", std::nullopt, 1.0f, "nope", "unknown easing nope. Use linear, ease-in, ease-out, or ease-in-out."},
      {"k", std::nullopt, 1.0f, "linear", "a key marker cannot zoom"},
  };
  for (const auto& c : cases) {
    auto changed = markers;
    const auto r = apply_zoom_edit(changed, c.id, c.time, c.magnitude, 500, c.easing);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    // A refused edit leaves the list as it was.
    EXPECT_EQ(changed, markers);
  }
}

TEST(ZoomEdit, Remove) {
  std::vector<ClickEvent> markers = {marker("a", 1000, "single", default_zoom()), marker("k", 2000, "key")};
  // Time 1400 reaches a, which is 400 ms earlier.
  ASSERT_TRUE(remove_zoom_edit(markers, std::nullopt, 1400));
  EXPECT_FALSE(markers[0].zoom);
  ASSERT_TRUE(remove_zoom_edit(markers, "k", std::nullopt));  // nothing to take away is fine
  // An unknown id is an error even when a time is given.
  EXPECT_EQ(remove_zoom_edit(markers, "q", 2000).error(), "no click named q");
}

TEST(ZoomEdit, MarkerLengthKeepsMagnitudeWhateverTheKind) {
  std::vector<ClickEvent> markers = {marker("k", 2000, "key"), marker("a", 1000, "single", ZoomEdit{0.4f, 800, "linear"})};
  // The length edit is allowed on a key marker, which then gets magnitude 1. A marker that already
  // had a zoom keeps its magnitude while its length and easing are replaced; a length of 0 is held
  // to 80, and a blank easing becomes ease-in-out.
  ASSERT_TRUE(set_marker_zoom_length(markers, " k ", 1200, "linear"));
  EXPECT_EQ(markers[0].zoom, (ZoomEdit{1.0f, 1200, "linear"}));
  ASSERT_TRUE(set_marker_zoom_length(markers, "a", 0, ""));
  EXPECT_EQ(markers[1].zoom, (ZoomEdit{0.4f, 80, "ease-in-out"}));
  const auto before = markers;
  EXPECT_EQ(set_marker_zoom_length(markers, "a", 9000, "wobble").error(),
            "unknown easing wobble. Use linear, ease-in, ease-out, or ease-in-out.");
  EXPECT_EQ(set_marker_zoom_length(markers, "", 900, "linear").error(), "name the click with an id or a time");
  // A bad easing or a blank id leaves every marker unchanged.
  EXPECT_EQ(markers, before);
}

// ---------------------------------------------------------------------------------------------
// Editing a selection

TEST(ZoomEdit, SelectionOnOffIsPartialOnFailure) {
  const ZoomEdit kept{0.5f, 2000, "linear"};
  const std::vector<ClickEvent> markers = {marker("a", 1000), marker("k", 2000, "key"), marker("b", 3000, "double", kept)};

  auto on = markers;
  // Ids are trimmed and repeats are harmless; turning zoom on keeps an existing zoom and gives the
  // others default_zoom.
  ASSERT_TRUE(set_selection_zoom(on, {"b", " a ", "a"}, true));
  EXPECT_EQ(on[0].zoom, default_zoom());
  EXPECT_EQ(on[2].zoom, kept);

  ASSERT_TRUE(set_selection_zoom(on, {"b"}, false));
  EXPECT_FALSE(on[2].zoom);

  // The markers before the failing id have been changed: the caller drops the list.
  auto partial = markers;
  // Ids are handled in order, so a is already zoomed when k is refused.
  EXPECT_EQ(set_selection_zoom(partial, {"a", "k", "b"}, true).error(), "a key marker cannot zoom");
  EXPECT_EQ(partial[0].zoom, default_zoom());
  partial = markers;
  // Likewise, b has already lost its zoom when k fails.
  EXPECT_EQ(set_selection_zoom(partial, {"b", "k"}, false).error(), "a key marker cannot zoom");
  EXPECT_FALSE(partial[2].zoom);

  auto none = markers;
  // An empty selection, a blank id and an unknown id are each refused.
  EXPECT_EQ(set_selection_zoom(none, {}, true).error(), "select at least one marker");
  EXPECT_EQ(set_selection_zoom(none, {"a", " "}, true).error(), "name the click with an id or a time");
  EXPECT_EQ(set_selection_zoom(none, {"nope"}, true).error(), "no click named nope");
}

TEST(ZoomEdit, SelectionLengthIsAllOrNothing) {
  const std::vector<ClickEvent> markers = {marker("a", 1000, "single", ZoomEdit{0.3f, 800, "linear"}),
                                           marker("k", 2000, "key"), marker("b", 3000)};
  auto changed = markers;
  // The length 10000 is held to 8000 and the easing is normalised; a keeps its 0.3 magnitude,
  // while b, which had no zoom, gets 1.0.
  ASSERT_TRUE(set_selection_zoom_length(changed, {"b", "a"}, 10000, "EASE_IN"));
  EXPECT_EQ(changed[0].zoom, (ZoomEdit{0.3f, 8000, "ease-in"}));
  EXPECT_EQ(changed[2].zoom, (ZoomEdit{1.0f, 8000, "ease-in"}));

  // Unlike the single-marker length edit, a key marker in the selection refuses the whole edit,
  // and no marker is changed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"a", "k", "b"}, "a key marker cannot zoom"},
      {{"k"}, "a key marker cannot zoom"},
      {{"a", "zz"}, "no click named zz"},
      {{}, "select at least one marker"},
  };
  for (const auto& [ids, error] : refusals) {
    auto untouched = markers;
    EXPECT_EQ(set_selection_zoom_length(untouched, ids, 0, "linear").error(), error);
    EXPECT_EQ(untouched, markers);
  }
  auto untouched = markers;
  EXPECT_EQ(set_selection_zoom_length(untouched, {"a"}, 0, "bounce").error(),
            "unknown easing bounce. Use linear, ease-in, ease-out, or ease-in-out.");
  EXPECT_EQ(untouched, markers);
}

TEST(ZoomEdit, Presets) {
  const ZoomEdit long_zoom{1.0f, 2000, "linear"};
  const std::vector<ClickEvent> markers = {
      marker("s", 1, "single"), marker("d", 2, "double", long_zoom), marker("ds", 3, "drag_start", long_zoom),
      marker("de", 4, "drag_end", long_zoom), marker("c", 5, "click", long_zoom), marker("k", 6, "key", long_zoom)};
  struct Case {
    std::string preset;
    std::vector<std::optional<ZoomEdit>> zooms;
  };
  const auto d = default_zoom();
  // Tutorial keeps d's zoom and gives the single click default_zoom; demo also keeps the
  // drag_start zoom; talking head clears every zoom. Any zoom a preset does not keep is removed,
  // including the key marker's. Names are trimmed and read without case, and a space, hyphen or
  // underscore may join "talking head".
  const std::vector<Case> cases = {
      {"tutorial", {d, long_zoom, {}, {}, {}, {}}},
      {" DEMO ", {d, long_zoom, long_zoom, {}, {}, {}}},
      {"Talking Head", {{}, {}, {}, {}, {}, {}}},
      {"talking_head", {{}, {}, {}, {}, {}, {}}},
      {"talking-head", {{}, {}, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    auto changed = markers;
    ASSERT_TRUE(suggest_zooms(changed, c.preset));
    for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(changed[i].zoom, c.zooms[i]) << changed[i].id;
  }
  // The joined "talkinghead", the plural "tutorials" and an empty name are refused, and a refusal
  // changes nothing.
  for (const std::string_view bad : {"", "talkinghead", "tutorials"}) {
    auto untouched = markers;
    EXPECT_EQ(suggest_zooms(untouched, bad).error(), "preset is tutorial, demo, or talking head");
    EXPECT_EQ(untouched, markers);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading zooms

TEST(ZoomEdit, Overlaps) {
  const auto z = [](std::uint64_t t, std::uint64_t d) { return marker("m", t, "single", ZoomEdit{1.0f, d, "linear"}); };
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    ClickEvent m;
    std::uint64_t start, end;
    bool meets;
  };
  // The span is the click time plus or minus half the length, with the half rounded down (801
  // gives 400). A 1 ms zoom still meets the range 1000..1001; a span reaching below 0 at 100-400
  // meets 0..1; a span near the top of uint64 meets MAX-1..MAX, so its end must not wrap. A marker
  // without a zoom meets nothing.
  const std::vector<Case> cases = {
      {z(1000, 1), 999, 1000, false}, {z(1000, 1), 1000, 1001, true}, {z(1000, 1), 1001, 5000, false},
      {z(100, 800), 0, 1, true},      {z(100, 800), 499, 600, true},  {z(100, 800), 500, 600, false},
      {z(1000, 801), 1399, 1400, true}, {z(1000, 801), 1400, 1401, false},  // half of 801 is 400
      {z(MAX - 2, 800), MAX - 1, MAX, true}, {marker("n", 1000), 0, 5000, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(zoom_overlaps(cases[i].m, cases[i].start, cases[i].end), cases[i].meets) << "case " << i;
  }
}

TEST(ZoomEdit, Envelope) {
  struct Case {
    std::string_view easing;
    std::uint64_t at, time, duration;
    float want;
  };
  // With u=1-|at-time|/(length/2): linear gives u, ease-in u squared, ease-out 1-(1-u) squared,
  // and ease-in-out or any unknown name u*u*(3-2u). At 1100 with 800 ms, u=0.75, so the unknown
  // name gives 0.84375; at 1200, u=0.5 gives 0.25 for ease-in and 0.5 for ease-in-out. A 0 length
  // peaks only at the exact click time.
  const std::vector<Case> cases = {
      {"linear", 1000, 1000, 0, 1.0f},     {"linear", 1001, 1000, 0, 0.0f},
      {"ease-out", 1100, 1000, 800, 0.9375f},  // a quarter of the half-length away: 1 - 0.25²
      {"linear", 900, 1000, 800, 0.75f},   {"ease-in", 1200, 1000, 800, 0.25f},
      {"ease-in-out", 1200, 1000, 800, 0.5f}, {"whatever", 1100, 1000, 800, 0.84375f},
      {"linear", 1400, 1000, 800, 0.0f},   {"linear", 0, 1000, 800, 0.0f},
      {"linear", 1000, 1000, 1, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(zoom_envelope(c.easing, c.at, c.time, c.duration), c.want)
        << c.easing << " at " << c.at << " of " << c.time << "/" << c.duration;
  }
}

}  // namespace
