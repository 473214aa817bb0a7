#include "recording/capture_engine.hpp"

#include "kestro/engine/record.hpp"

namespace kestrova::recording {

void CaptureEngine::arm_ready_flag(session::Flag ready) {
  kestro::capture::arm_ready_flag(std::move(ready));
}

std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError> CaptureEngine::record(
    const kestro::protocol::RecordRequest& request, session::Flag stop) {
  return kestro::engine::record(request, std::move(stop), options_);
}

std::shared_ptr<session::TakeEngine> capture_engine() {
  return std::make_shared<CaptureEngine>();
}

}  // namespace kestrova::recording
