#include "app/services.hpp"

namespace kestrova::shell {

Services default_services() {
  return Services{
      .preview = default_preview_services(),
      .capture = default_capture_services(),
      .studio = default_studio_services(),
      .stream = default_stream_services(),
      .projects = default_project_services(),
      .shortcuts = default_shortcut_services(),
  };
}

}  // namespace kestrova::shell
