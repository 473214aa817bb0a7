#pragma once
// The live-take worker's engine backed by the real capture engine: the ready flag goes to the capture
// library's per-thread slot and the take to the engine's record entry, both on the worker thread.

#include <expected>
#include <memory>

#include "kestro/capture/recorder.hpp"
#include "session/live_take.hpp"

namespace kestrova::recording {

class CaptureEngine final : public session::TakeEngine {
 public:
  CaptureEngine() = default;
  // Recorder options for every take of this engine (tests: the render node, the portal's limits).
  explicit CaptureEngine(kestro::capture::RecordOptions options) : options_(std::move(options)) {}

  void arm_ready_flag(session::Flag ready) override;
  std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError> record(
      const kestro::protocol::RecordRequest& request, session::Flag stop) override;

 private:
  kestro::capture::RecordOptions options_;
};

// The engine the studio's takes run on.
std::shared_ptr<session::TakeEngine> capture_engine();

}  // namespace kestrova::recording
