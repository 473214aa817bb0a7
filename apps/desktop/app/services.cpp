/*
 * Builds the session's default service set, taking each feature's entry from that feature's own
 * default factory, so a session holds them and a test can replace any one.
 */
#include "app/services.hpp"

namespace kestrova::app {

Services default_services() {
  return Services{
      .preview = preview::default_preview_services(),
      .capture = recording::default_capture_services(),
      .sources = sources::default_source_services(),
      .studio = studio::default_studio_services(),
      .stream = streaming::default_stream_services(),
      .projects = projects::default_project_services(),
      .shortcuts = system::default_shortcut_services(),
      .sign_in = system::default_sign_in_services(),
  };
}

}  // namespace kestrova::app
