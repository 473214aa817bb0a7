#pragma once

// Studio presets: a saved studio set-up with its camera bubble and the looks of its camera shapes. The keys
// of these three records are camelCase, unlike the rest of the catalog.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/error.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/bubbles/shape_look.hpp"
#include "kestro/project/catalog/catalog_records.hpp"
#include "kestro/project/model/placed_region.hpp"

namespace kestro::project {

inline constexpr std::string_view DEFAULT_SCENE_NAME = "screen";
inline constexpr std::string_view DEFAULT_SOURCE_KIND = "any";
inline constexpr std::string_view DEFAULT_CODEC = "h264";
inline constexpr std::string_view DEFAULT_BUBBLE_SHAPE = "circle";
inline constexpr std::string_view DEFAULT_CUTOUT_QUALITY = "balanced";

std::string default_scene_name();
std::string default_source_kind();
std::string default_codec();
std::string default_bubble_shape();
std::string default_cutout_quality();

// The camera bubble of a preset. Every key may be absent; an empty object or array is the default bubble. The
// shape and cutout quality are kept as they read: their users check them against their word lists.
struct PresetBubble {
  std::uint32_t display_id = 0;
  std::string shape{DEFAULT_BUBBLE_SHAPE};
  double x = 1.0;  // 0 left edge .. 1 right edge of the room the bubble moves in
  double y = 1.0;  // 0 top .. 1 bottom
  double size = 0.22;
  bool mirror = false;
  bool border = false;
  bool hidden = false;
  std::string cutout_quality{DEFAULT_CUTOUT_QUALITY};

  bool operator==(const PresetBubble&) const = default;

  static constexpr std::string_view json_name = "PresetBubble";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using B = PresetBubble;
    return std::tuple{defaulted("displayId", &B::display_id),
                      defaulted("shape", &B::shape),
                      defaulted("x", &B::x),
                      defaulted("y", &B::y),
                      defaulted("size", &B::size),
                      defaulted("mirror", &B::mirror),
                      defaulted("border", &B::border),
                      defaulted("hidden", &B::hidden),
                      defaulted("cutoutQuality", &B::cutout_quality)};
  }
};

// The look a preset shape takes when its `look` is absent.
inline constexpr ShapeLook PRESET_DEFAULT_LOOK{.size = 0.22,
                                               .crop = 1.0,
                                               .scale = 1.0,
                                               .pan_x = 0.0,
                                               .pan_y = 0.0,
                                               .radius = 0.22,
                                               .feather = 0.0,
                                               .feather_opacity = 1.0,
                                               .edge = 0.35,
                                               .threshold = 0.45,
                                               .border = false,
                                               .shadow = false};

// The look of one camera shape. `shape` is required; a present `look` needs all twelve of its keys.
struct PresetShape {
  std::string shape;
  ShapeLook look = PRESET_DEFAULT_LOOK;

  bool operator==(const PresetShape&) const = default;

  static constexpr std::string_view json_name = "PresetShape";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("shape", &PresetShape::shape), defaulted("look", &PresetShape::look)};
  }
};

// A saved studio set-up. Only `id` and `name` are required; note that `systemAudio` defaults to true and the
// mix to full levels.
struct StudioPreset {
  std::string id;  // "preset-{n}"
  std::string name;
  std::string scene{DEFAULT_SCENE_NAME};         // "screen", "camera", "screen_and_camera"
  std::string layout{DEFAULT_PROGRAM};           // a layout name
  std::string source_kind{DEFAULT_SOURCE_KIND};  // "display", "window", "any"
  std::uint32_t source_id = 0;                   // 0: none chosen
  std::optional<std::uint32_t> camera_index;
  std::optional<std::uint32_t> camera_b_index;
  bool microphone = false;
  std::vector<std::string> microphone_ids;
  bool system_audio = true;
  std::vector<std::string> exclude_apps;
  std::string codec{DEFAULT_CODEC};  // "h264" or "hevc"
  std::uint32_t long_edge = 1920;
  std::uint32_t fps = 30;
  bool high_quality = false;
  AudioMix mix;
  CameraRoles roles;
  PrompterScript prompter;
  std::vector<std::uint32_t> displays;
  std::map<std::string, std::string, std::less<>>
      display_names;  // display-name book keys to nicknames, in byte order
  std::vector<PlacedRegion> regions;
  PresetBubble bubble;
  std::vector<PresetShape> shapes;

  bool operator==(const StudioPreset&) const = default;

  static constexpr std::string_view json_name = "StudioPreset";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using P = StudioPreset;
    return std::tuple{required("id", &P::id),
                      required("name", &P::name),
                      defaulted("scene", &P::scene),
                      defaulted("layout", &P::layout),
                      defaulted("sourceKind", &P::source_kind),
                      defaulted("sourceId", &P::source_id),
                      defaulted("cameraIndex", &P::camera_index),
                      defaulted("cameraBIndex", &P::camera_b_index),
                      defaulted("microphone", &P::microphone),
                      defaulted("microphoneIds", &P::microphone_ids),
                      defaulted("systemAudio", &P::system_audio),
                      defaulted("excludeApps", &P::exclude_apps),
                      defaulted("codec", &P::codec),
                      defaulted("longEdge", &P::long_edge),
                      defaulted("fps", &P::fps),
                      defaulted("highQuality", &P::high_quality),
                      defaulted("mix", &P::mix),
                      defaulted("roles", &P::roles),
                      defaulted("prompter", &P::prompter),
                      defaulted("displays", &P::displays),
                      defaulted("displayNames", &P::display_names),
                      defaulted("regions", &P::regions),
                      defaulted("bubble", &P::bubble),
                      defaulted("shapes", &P::shapes)};
  }
};

// The payload readers of a preset's parts: the same keys, defaults and refusals as in the catalog file,
// without a text position in the error.
std::expected<PresetBubble, json::Error> preset_bubble_from_value(const json::Value& value);
std::expected<std::vector<PresetShape>, json::Error> preset_shapes_from_value(const json::Value& value);

}  // namespace kestro::project
