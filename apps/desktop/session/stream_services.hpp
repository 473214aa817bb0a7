#pragma once
// What going live runs that tests hold in their hand: the live-stream runner and how long a start waits for
// it. The session holds one set (`session.services.stream`), made from `default_stream_services()` when the
// session is built; a test replaces an entry on its own session.
//
// Threads: read by "start_stream" on the command thread; the publisher thread runs its own copy of the
// runner, so a stream never reaches back into the session's services.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "kestro/protocol/protocol.hpp"
#include "session/streaming_state.hpp"

namespace kestrova::session {

struct StreamServices {
  // The runner: (full address, capture request, stop flag, live flag) -> nothing or its error.
  std::function<std::expected<void, kestro::protocol::EngineError>(
      const std::string&, const kestro::protocol::RecordRequest&, const StreamFlag&, const StreamFlag&)>
      publish;
  // How long "start_stream" waits for the live flag.
  std::chrono::milliseconds start_deadline{20000};
};

// The program's entries: the capture layer's live publisher.
StreamServices default_stream_services();

}  // namespace kestrova::session
