#pragma once
// Services: what the session's commands call of their neighbours and what tests replace, one struct per
// feature, each declared in its feature's folder with its defaults made there (`default_*_services()`).
//
// The session holds one set (`session.services`), built from `default_services()` with the session; a caller
// reaches a service through the session it was given (`session.services.sources.list_sources()`), and a test
// replaces an entry on its own fresh session before it dispatches against it. Two sessions in one process
// each see only their own services.
//
// Threads: the entries are read by the commands and the threads working for the session (the live-take
// worker, the record shortcut, the live stream's monitor while it holds the session); they are replaced only
// before any of those runs against the session.

#include "preview/preview_services.hpp"
#include "projects/project_services.hpp"
#include "recording/capture_services.hpp"
#include "sources/source_services.hpp"
#include "streaming/stream_services.hpp"
#include "studio/studio_services.hpp"
#include "system/shortcut_services.hpp"
#include "system/sign_in_state.hpp"

namespace kestrova::app {

struct Services {
  preview::PreviewServices preview;
  recording::CaptureServices capture;
  sources::SourceServices sources;
  studio::StudioServices studio;
  streaming::StreamServices stream;
  projects::ProjectServices projects;
  system::ShortcutServices shortcuts;
  system::SignInServices sign_in;
};

// Every feature's defaults.
Services default_services();

}  // namespace kestrova::app
