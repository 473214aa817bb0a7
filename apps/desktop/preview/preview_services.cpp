/*
 * Builds a PreviewServices whose apply_set_source entry is the sources module's apply_set_source
 * function.
 */
#include "preview/preview_services.hpp"

#include "sources/source_commands.hpp"

namespace kestrova::preview {

PreviewServices default_preview_services() {
  PreviewServices services;
  services.apply_set_source = sources::apply_set_source;
  return services;
}

}  // namespace kestrova::preview
