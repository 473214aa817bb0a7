/*
 * Gives the caption defaults as fixed strings: white text on a near-black background, placed at
 * the bottom.
 */
#include "kestro/project/captions.hpp"

namespace kestro::project {

std::string default_caption_color() {
  return "#FFFFFF";
}
std::string default_caption_background() {
  return "#111111";
}
std::string default_caption_position() {
  return "bottom";
}

}  // namespace kestro::project
