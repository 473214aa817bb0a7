/*
 * Builds the whole service bundle by calling each area's default factory once.
 */
#include "session/services.hpp"

namespace kestrova::session {

Services default_services() {
  // Designated initializers must follow the member order of Services, or the code does not
  // compile.
  return Services{
      .preview = default_preview_services(),
      .capture = default_capture_services(),
      .sources = sources::default_source_services(),
      .studio = default_studio_services(),
      .stream = default_stream_services(),
      .iso = default_iso_services(),
      .shortcuts = default_shortcut_services(),
      .sign_in = default_sign_in_services(),
  };
}

}  // namespace kestrova::session
