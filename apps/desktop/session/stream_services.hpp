#pragma once
// What going live runs that tests hold in their hand: the live-stream runner, how long a start waits for it,
// how long a stopped stream may take to let go, and how long a run of LiveKit's `lk` may take. The session
// holds one set (`session.services.stream`), made from `default_stream_services()` when the session is built;
// a test replaces an entry on its own session.
//
// Threads: read by "start_stream" on the command thread and by the LiveKit commands on the worker pool; the
// publisher thread runs its own copy of the runner, so a stream never reaches back into the session's
// services.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/protocol/protocol.hpp"
#include "session/streaming_state.hpp"

namespace kestrova::session {

struct StreamServices {
  // The runner: (full address, capture request, stop token, live signal, the stream's figures, the session's
  // live camera bubble) -> nothing or its error.
  std::function<std::expected<void, kestro::protocol::EngineError>(
      const std::string&, const kestro::protocol::RecordRequest&, const kestro::sys::CancelToken&,
      const kestro::sys::ReadySignal&, kestro::capture::publish::LiveFigures&,
      const std::shared_ptr<const kestro::capture::overlay::LiveBubble>&)>
      publish;
  // How long "start_stream" waits for the live signal.
  std::chrono::milliseconds start_deadline{20000};
  // How long after a stop the stopped stream may take to let go (its runner ended, its monitor done); a start
  // that comes meanwhile waits for it that long after the stop, and is refused when it has not let go by
  // then.
  std::chrono::milliseconds stop_deadline = kestro::capture::publish::kLiveStopDeadline;
  // How long one run of LiveKit's `lk` may take before it is killed.
  std::chrono::milliseconds lk_time_limit{60000};
};

// The program's entries: the capture layer's live publisher.
StreamServices default_stream_services();

}  // namespace kestrova::session
