/*
 * Holds the built-in brand kit: its colours, titles, closing words and typeface, with no logo and
 * no lower third style. The first cut takes its end card's headline and call to action from this
 * kit.
 */
#include "kestro/project/model/brand.hpp"

namespace kestro::project {

BrandKit default_brand_kit() {
  return BrandKit{.id = "kestrova",
                  .name = "Kestrova",
                  .primary = "#111111",
                  .accent = "#F5C400",
                  .background = "#FFFFFF",
                  .text = "#111111",
                  .opener_title = "Kestrova",
                  .end_headline = "Thanks for watching",
                  .end_cta = "Kestrova",
                  .typeface = std::string(DEFAULT_TYPEFACE),
                  .logo_path = "",
                  .lower_third = ""};
}

// Returns the same typeface the default kit carries, as an owned string.
std::string default_typeface() {
  return std::string(DEFAULT_TYPEFACE);
}

}  // namespace kestro::project
