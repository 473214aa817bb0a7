#pragma once
// The live take's engine backed by the real capture engine: the take goes to the engine's record entry on the
// take's thread, with its ready signal in the recorder's options.

#include <expected>
#include <memory>

#include "app/session_fwd.hpp"
#include "kestro/capture/recorder.hpp"
#include "session/live_take.hpp"

namespace kestrova::recording {

class CaptureEngine final : public session::TakeEngine {
 public:
  CaptureEngine() = default;
  // Recorder options for every take of this engine (tests: the render node, the portal's limits).
  explicit CaptureEngine(kestro::capture::RecordOptions options) : options_(std::move(options)) {}

  std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError> record(
      const kestro::protocol::RecordRequest& request, const kestro::sys::CancelToken& stop,
      const kestro::sys::ReadySignal& ready) override;

 private:
  kestro::capture::RecordOptions options_;
};

// The engine a session's takes run on: `options` with the session's live camera bubble, which the take's
// plan reads.
std::shared_ptr<session::TakeEngine> capture_engine(AppSession& session,
                                                    kestro::capture::RecordOptions options = {});

}  // namespace kestrova::recording
