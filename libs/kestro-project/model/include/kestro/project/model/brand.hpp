#pragma once

// Brand kits: the colours, typeface, logo and fixed wording that videos are branded with.

#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestro::project {

inline constexpr std::string_view DEFAULT_TYPEFACE = "Geist";

// Twelve texts, none checked or normalised. The first nine are required when read; `typeface` defaults to
// "Geist", `logo_path` and `lower_third` to empty.
struct BrandKit {
  std::string id;       // unique within the catalog's list
  std::string name;     // shown in the kit chooser
  std::string primary;  // colours, "#RRGGBB" in the default kit
  std::string accent;
  std::string background;
  std::string text;
  std::string opener_title;  // title of the opening graphic
  std::string end_headline;  // headline of the closing end card
  std::string end_cta;       // call to action on the closing end card
  std::string typeface{DEFAULT_TYPEFACE};
  std::string logo_path;    // empty: no logo
  std::string lower_third;  // empty: none

  bool operator==(const BrandKit&) const = default;

  static constexpr std::string_view json_name = "BrandKit";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &BrandKit::id),
                      required("name", &BrandKit::name),
                      required("primary", &BrandKit::primary),
                      required("accent", &BrandKit::accent),
                      required("background", &BrandKit::background),
                      required("text", &BrandKit::text),
                      required("opener_title", &BrandKit::opener_title),
                      required("end_headline", &BrandKit::end_headline),
                      required("end_cta", &BrandKit::end_cta),
                      defaulted("typeface", &BrandKit::typeface),
                      defaulted("logo_path", &BrandKit::logo_path),
                      defaulted("lower_third", &BrandKit::lower_third)};
  }
};

// The kit the program ships with (id "kestrova").
BrandKit default_brand_kit();

// "Geist": the typeface of a kit read without one.
std::string default_typeface();

}  // namespace kestro::project
