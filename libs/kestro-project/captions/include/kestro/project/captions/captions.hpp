#pragma once

// A take's captions as the studio catalog keeps them: the transcript with the look of its captions.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"
#include "kestro/project/model/transcript.hpp"

namespace kestro::project {

inline constexpr std::string_view DEFAULT_CAPTION_FONT = "Geist";
inline constexpr std::uint32_t DEFAULT_CAPTION_SIZE = 32;

// "#FFFFFF", "#111111" and "bottom".
std::string default_caption_color();
std::string default_caption_background();
std::string default_caption_position();

// The ASS subtitle colour ("&H00" + blue, green, red) of a style colour "#RRGGBB": white space around it and
// any number of leading "#" are dropped, the digits keep their letter case. Anything but six hexadecimal digits
// gives opaque white, "&H00FFFFFF", so no transparent or named colour reaches the burn-in.
std::string ass_color(std::string_view color);

// How burned-in captions look. Values are stored as given; they are interpreted only at burn-in. Every key
// may be absent and takes its default.
struct CaptionStyle {
  std::string font{DEFAULT_CAPTION_FONT};
  std::uint32_t size = DEFAULT_CAPTION_SIZE;
  std::string color = default_caption_color();            // "#RRGGBB"
  std::string background = default_caption_background();  // "#RRGGBB"
  std::string position = default_caption_position();      // "top", "middle" (or "center"), "bottom"

  bool operator==(const CaptionStyle&) const = default;

  static constexpr std::string_view json_name = "CaptionStyle";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = CaptionStyle;
    return std::tuple{defaulted("font", &S::font), defaulted("size", &S::size), defaulted("color", &S::color),
                      defaulted("background", &S::background), defaulted("position", &S::position)};
  }
};

// The captions of one take. A default document holds the unavailable transcript and the default style.
// `status` is required when read; a missing `style` takes the default.
struct CaptionDocument {
  TranscriptStatus status;
  CaptionStyle style;

  bool operator==(const CaptionDocument&) const = default;

  static constexpr std::string_view json_name = "CaptionDocument";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("status", &CaptionDocument::status),
                      defaulted("style", &CaptionDocument::style)};
  }
};

}  // namespace kestro::project
