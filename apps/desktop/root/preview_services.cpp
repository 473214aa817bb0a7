/*
 * Sets the preview hooks, whose source change goes to the picker's apply_set_source.
 */
#include "session/preview_services.hpp"

#include "picker/source_commands.hpp"

namespace kestrova::session {

PreviewServices default_preview_services() {
  PreviewServices services;
  services.apply_set_source = picker::apply_set_source;
  return services;
}

}  // namespace kestrova::session
