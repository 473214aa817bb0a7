#pragma once
// The looks of a display's camera shapes as the studio tunes them: the four looks of a display, one field of
// one look changed and stored (and handed to the live bubble when that look is on screen), and a whole look
// stored by a studio preset. The commands "shape_settings" and "set_shape_look" are thin layers over these.
//
// Threads: the command thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/bubbles/shape_look.hpp"

namespace kestrova::camera {

// (shape name, look) of "circle", "rounded-square", "square" and "cutout" for the display (0 counts as 1);
// looks the book lacks take the saved bubble's size and border. Never fails.
std::vector<std::pair<std::string, kestro::project::ShapeLook>> read_shape_book(const std::filesystem::path& root,
                                                                                std::uint32_t display);

// Changes one field of the shape's look, stores it clamped and hands it to the live bubble when that look is
// on screen. Errors: "unknown camera shape {}", "unknown shape setting {}", the system's text.
std::expected<kestro::project::ShapeLook, std::string> save_shape_field(
    kestro::capture::overlay::LiveBubble& live, const std::filesystem::path& root, std::uint32_t display,
    std::string_view shape, double value, std::string_view field, std::optional<bool> flag);

// Stores a whole look (clamped) for the shape. Errors: "unknown camera shape {}", the system's text.
std::expected<void, std::string> store_shape_look(const std::filesystem::path& root, std::uint32_t display,
                                                  std::string_view shape, const kestro::project::ShapeLook& look);

// One look with its shape name.
struct ShapeSettingDto {
  std::string shape;
  double size = 0, crop = 0, scale = 0, pan_x = 0, pan_y = 0, radius = 0, feather = 0, feather_opacity = 0,
         edge = 0, threshold = 0;
  bool border = false, shadow = false;

  bool operator==(const ShapeSettingDto&) const = default;

  static constexpr std::string_view json_name = "ShapeSettingDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = ShapeSettingDto;
    return std::tuple{required("shape", &D::shape),       required("size", &D::size),
                      required("crop", &D::crop),         required("scale", &D::scale),
                      required("pan_x", &D::pan_x),       required("pan_y", &D::pan_y),
                      required("radius", &D::radius),     required("feather", &D::feather),
                      required("feather_opacity", &D::feather_opacity), required("edge", &D::edge),
                      required("threshold", &D::threshold), required("border", &D::border),
                      required("shadow", &D::shadow)};
  }
};

// One change of one look field; a null "flag" counts as absent.
struct ShapeFieldDto {
  std::uint32_t display_id = 0;
  std::string shape;
  std::string field;
  double value = 0;
  std::optional<bool> flag;

  static constexpr std::string_view json_name = "ShapeFieldDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = ShapeFieldDto;
    return std::tuple{defaulted("display_id", &D::display_id), required("shape", &D::shape),
                      required("field", &D::field), defaulted("value", &D::value), optional("flag", &D::flag)};
  }
};

// "shape_settings", "set_shape_look".
std::vector<ShapeSettingDto> shape_settings(std::optional<std::uint32_t> display_id);
std::expected<ShapeSettingDto, std::string> set_shape_look(AppSession& session, ShapeFieldDto change);

}  // namespace kestrova::camera
