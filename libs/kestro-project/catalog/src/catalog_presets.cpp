/*
 * Hands out preset defaults as owned strings and decodes preset bubbles and shape lists from JSON
 * through json::from_value.
 */
#include "kestro/project/catalog/catalog_presets.hpp"

namespace kestro::project {

std::string default_scene_name() {
  // Each call returns a fresh copy that the caller may change.
  return std::string(DEFAULT_SCENE_NAME);
}
std::string default_source_kind() {
  return std::string(DEFAULT_SOURCE_KIND);
}
std::string default_codec() {
  return std::string(DEFAULT_CODEC);
}
std::string default_bubble_shape() {
  return std::string(DEFAULT_BUBBLE_SHAPE);
}
std::string default_cutout_quality() {
  return std::string(DEFAULT_CUTOUT_QUALITY);
}

std::expected<PresetBubble, json::Error> preset_bubble_from_value(const json::Value& value) {
  // Decoding errors come back unchanged as json::Error.
  return json::from_value<PresetBubble>(value);
}

std::expected<std::vector<PresetShape>, json::Error> preset_shapes_from_value(const json::Value& value) {
  return json::from_value<std::vector<PresetShape>>(value);
}

}  // namespace kestro::project
