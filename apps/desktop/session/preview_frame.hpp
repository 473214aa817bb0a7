#pragma once
// The frame reply the preview and the camera bubble's frame command answer with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestrova::session {

// The reply of `preview_frame` (and of the camera bubble's frame command).
struct PreviewFrameDto {
  std::uint64_t generation = 0;
  std::string jpeg;  // Base64 of the frame's JPEG; empty without a frame
  bool unavailable = false;
  std::optional<std::string> note;
  bool waiting = false;
  bool needs_share = false;
  std::optional<std::string> shared_source;
  std::optional<std::string> camera_note;

  bool operator==(const PreviewFrameDto&) const = default;

  static constexpr std::string_view json_name = "PreviewFrameDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = PreviewFrameDto;
    return std::tuple{required("generation", &D::generation),
                      required("jpeg", &D::jpeg),
                      required("unavailable", &D::unavailable),
                      optional("note", &D::note),
                      required("waiting", &D::waiting),
                      required("needsShare", &D::needs_share),
                      optional("sharedSource", &D::shared_source),
                      optional("cameraNote", &D::camera_note)};
  }
};

}  // namespace kestrova::session
