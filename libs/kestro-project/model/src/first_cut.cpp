/*
 * Builds the first timeline of a project recording: all given tracks, one clip over the whole
 * length, and three graphics whose spans are clamped to that length. The purpose text gives the
 * opener's title, and a hint to favour the screen when it mentions a screen or a demo. The first
 * person fills the lower third, with a generic host when there are no people. The default brand
 * kit gives the end card's words.
 */
#include "kestro/project/model/first_cut.hpp"

#include <algorithm>
#include <string>

#include "kestro/json/text.hpp"
#include "kestro/project/model/brand.hpp"
#include "kestro/project/model/clips.hpp"

namespace kestro::project {

namespace {

constexpr std::uint64_t OPENER_MS = 4000;
constexpr std::uint64_t LOWER_THIRD_MS = 6000;
constexpr std::uint64_t END_CARD_MS = 5000;

std::string opener_title(std::string_view purpose) {
  // find returns npos when there is no newline, and substr then takes the whole text.
  const auto first_line = purpose.substr(0, purpose.find('\n'));
  // Trimming also takes the carriage return of a CRLF line ending.
  const auto title = kestro::json::trim(first_line);
  return title.empty() ? std::string("Kestrova") : std::string(title);
}

bool prefers_screen(std::string_view purpose) {
  const std::string lower = kestro::json::ascii_lower(purpose);
  // Matches anywhere in the lowered text, so "Screen recording" and "demonstration" both count.
  return lower.find("screen") != std::string::npos || lower.find("demo") != std::string::npos;
}

TimelineGraphic graphic(std::string_view kind, std::uint64_t start_ms, std::uint64_t duration_ms,
                        Bindings bindings) {
  // A graphic's id is its kind, so the first cut's three ids differ.
  return TimelineGraphic{.id = std::string(kind),
                         .kind = std::string(kind),
                         .start_ms = start_ms,
                         .duration_ms = duration_ms,
                         .bindings = std::move(bindings)};
}

}  // namespace

Timeline first_cut(std::string_view purpose, const std::vector<TimelineTrack>& tracks,
                   const std::vector<Person>& people, std::uint64_t length_ms) {
  // E.g. length 20000 gives opener 0–4000, lower third 4000–10000 and end card 15000–20000. Length
  // 3000 gives a 3000 ms opener, an empty lower third at 3000 and an end card over 0–3000.
  const std::uint64_t opener_ms = std::min(length_ms, OPENER_MS);
  // opener_ms never exceeds length_ms, so this subtraction cannot wrap below zero.
  const std::uint64_t lower_third_ms = std::min(length_ms - opener_ms, LOWER_THIRD_MS);
  const std::uint64_t end_card_ms = std::min(length_ms, END_CARD_MS);

  Bindings opener{{"title", opener_title(purpose)}};
  if (prefers_screen(purpose)) opener.emplace("prefer_screen", "true");

  Bindings speaker;
  if (people.empty()) {
    speaker = {{"speaker_name", "Host"}, {"speaker_role", "Presenter"}};
  } else {
    speaker = {{"speaker_name", people.front().name}, {"speaker_role", people.front().role}};
  }

  const BrandKit kit = default_brand_kit();
  Bindings end_card{{"headline", kit.end_headline}, {"cta", kit.end_cta}};

  Timeline t;
  t.tracks = tracks;
  t.graphics.push_back(graphic("opener", 0, opener_ms, std::move(opener)));
  t.graphics.push_back(graphic("lower_third", opener_ms, lower_third_ms, std::move(speaker)));
  // end_card_ms never exceeds length_ms, so the start cannot wrap and the card ends exactly at the
  // length.
  t.graphics.push_back(graphic("end_card", length_ms - end_card_ms, end_card_ms, std::move(end_card)));
  t.duration_ms = length_ms;
  t.trim_start_ms = 0;
  t.trim_end_ms = length_ms;
  t.clips.push_back(full_clip(length_ms));
  t.layout = default_layout();
  return t;
}

}  // namespace kestro::project
