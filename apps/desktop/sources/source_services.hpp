#pragma once
// What the source commands call that tests hold in their hand: the capture layer's source listing (on Linux,
// the one display of the host and its windows). The session holds one set (`session.services.sources`), made
// from `default_source_services()` when the session is built; a test replaces the listing on its own session
// before it dispatches against it.
//
// Threads: read by the commands on the command thread, by the record shortcut's thread and by the preview's
// workers; replaced only before any of those runs against the session.

#include "sources/sources.hpp"

namespace kestrova::sources {

struct SourceServices {
  // The capture layer's listing; every caller in the session lists through it.
  SourceLister list_sources;
};

// The program's entries: the capture layer's own listing.
SourceServices default_source_services();

}  // namespace kestrova::sources
