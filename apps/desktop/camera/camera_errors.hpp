#pragma once
// The camera feature's refusals: each kind and its sentence, word for word as the commands answer it, in one
// place. The shape names' and positions' sentences belong to kestro-project; a system's text is passed
// through.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::camera {

enum class CameraError : std::uint8_t {
  StopRecordingFirst,   // "Stop the recording before changing the camera."
  LayoutNameEmpty,      // "layout name is empty"
  SizeNotFinite,        // "camera size must be a finite number"
  UnknownShapeSetting,  // "unknown shape setting {field}"
};

// The sentence of a kind; `detail` fills the kind that takes one.
std::string camera_error(CameraError kind, std::string_view detail = {});

inline std::unexpected<std::string> camera_refusal(CameraError kind, std::string_view detail = {}) {
  return std::unexpected(camera_error(kind, detail));
}

}  // namespace kestrova::camera
