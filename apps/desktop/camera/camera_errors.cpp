/*
 * Maps each CameraError kind to its fixed sentence; only UnknownShapeSetting appends the detail.
 */
#include "camera/camera_errors.hpp"

namespace kestrova::camera {

std::string camera_error(CameraError kind, std::string_view detail) {
  switch (kind) {
    case CameraError::StopRecordingFirst:
      return "Stop the recording before changing the camera.";
    case CameraError::LayoutNameEmpty:
      return "layout name is empty";
    case CameraError::SizeNotFinite:
      return "camera size must be a finite number";
    case CameraError::UnknownShapeSetting:
      return "unknown shape setting " + std::string(detail);
  }
  // Reached only for a value outside the named kinds; the detail alone is returned then.
  return std::string(detail);
}

}  // namespace kestrova::camera
