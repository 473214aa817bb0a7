#pragma once
// Services: what the session's commands call of their neighbours and what tests replace, one struct per
// feature, each declared here with its defaults made at the composition root (`default_*_services()`, root/).
//
// The session holds one set (`session.services`), built from `default_services()` with the session; a caller
// reaches a service through the session it was given (`session.services.sources.list_sources()`), and a test
// replaces an entry on its own fresh session before it dispatches against it. Two sessions in one process
// each see only their own services.
//
// Threads: the entries are read by the commands and the threads working for the session (the live-take
// worker, the record shortcut, the live stream's monitor while it holds the session); they are replaced only
// before any of those runs against the session.

#include "session/capture_services.hpp"
#include "session/iso_services.hpp"
#include "session/preview_services.hpp"
#include "session/shortcut_services.hpp"
#include "session/sign_in_state.hpp"
#include "session/stream_services.hpp"
#include "session/studio_services.hpp"
#include "sources/source_services.hpp"

namespace kestrova::session {

struct Services {
  PreviewServices preview;
  CaptureServices capture;
  sources::SourceServices sources;
  StudioServices studio;
  StreamServices stream;
  IsoServices iso;
  ShortcutServices shortcuts;
  SignInServices sign_in;
};

// Every feature's defaults.
Services default_services();

}  // namespace kestrova::session
