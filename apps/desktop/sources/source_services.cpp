/*
 * Builds the session's default services around the capture layer's listing.
 */
#include "sources/source_services.hpp"

namespace kestrova::sources {

SourceServices default_source_services() {
  SourceServices services;
  services.list_sources = [] { return kestro::capture::list_sources_with(); };
  return services;
}

}  // namespace kestrova::sources
