#include "recording/capture_engine.hpp"

#include "kestro/engine/record.hpp"
#include "session/session.hpp"

namespace kestrova::recording {

void CaptureEngine::arm_ready_flag(session::Flag ready) {
  kestro::capture::arm_ready_flag(std::move(ready));
}

std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError> CaptureEngine::record(
    const kestro::protocol::RecordRequest& request, session::Flag stop) {
  return kestro::engine::record(request, std::move(stop), options_);
}

std::shared_ptr<session::TakeEngine> capture_engine(AppSession& session,
                                                    kestro::capture::RecordOptions options) {
  options.bubble = session.bubble;
  return std::make_shared<CaptureEngine>(std::move(options));
}

}  // namespace kestrova::recording
