/*
 * Builds the default iso hooks as lambdas over the capture library. They start an iso session,
 * open and close the camera overlay from a saved bubble, and stop the preview. Commands reach this
 * work through the returned IsoServices.
 */
#include "session/iso_services.hpp"

#include <utility>

#include "kestro/capture/overlay.hpp"
#include "preview/preview_commands.hpp"

namespace kestrova::session {

namespace fs = std::filesystem;
namespace overlay = kestro::capture::overlay;
using kestro::capture::IsoSession;
using kestro::capture::IsoSource;

IsoServices default_iso_services() {
  IsoServices services;
  services.start_iso = [](const fs::path& folder, const std::vector<IsoSource>& sources,
                          std::vector<std::string> exclude_apps, std::uint32_t long_edge) {
    // The excluded app names are taken by value and moved on, so the caller's vector is not copied
    // a second time.
    return IsoSession::start_excluding(folder, sources, std::move(exclude_apps), long_edge);
  };
  // The session's live bubble: placed by the saved bubble (no box of a picture), its segments written beside
  // "session.mp4" when it closes.
  services.open_camera_overlay = [](const IsoOverlayOpening& opening) {
    overlay::CameraOverlayRequest request;
    request.shape = opening.bubble.shape;
    request.take_path = opening.take;
    request.cutout_quality = opening.cutout_quality;
    request.bubbles_path = opening.bubble_file;
    request.display_id = opening.display;
    request.x = opening.bubble.x;
    request.y = opening.bubble.y;
    request.size = opening.bubble.size;
    request.mirror = opening.bubble.mirror;
    request.border = opening.bubble.border;
    request.hidden = opening.bubble.hidden;
    // Every opening from this hook asks for an on-screen overlay, whatever the opening holds.
    request.on_screen = true;
    auto opened = overlay::open_camera_overlay(request);
    // On success the opened overlay is moved out, and on failure its error; both become the
    // lambda's result.
    return opened ? std::move(*opened) : std::move(opened.error());
  };
  // The session is ignored, and only the length in milliseconds reaches the overlay's close.
  services.close_camera_overlay = [](AppSession&, std::uint64_t length_ms) {
    return overlay::close_camera_overlay(length_ms);
  };
  services.stop_preview = [](AppSession& session) { preview::stop_preview(session); };
  return services;
}

}  // namespace kestrova::session
