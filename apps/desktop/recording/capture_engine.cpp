/*
 * Runs a take on the capture engine: record copies the stored options, sets the take's ready
 * signal on the copy and calls the engine's record entry; capture_engine supplies the session's
 * bubble.
 */
#include "recording/capture_engine.hpp"

#include "kestro/engine/record.hpp"
#include "session/session.hpp"

namespace kestrova::recording {

std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError> CaptureEngine::record(
    const kestro::protocol::RecordRequest& request, const kestro::sys::CancelToken& stop,
    const kestro::sys::ReadySignal& ready) {
  // Copying keeps one take's ready signal out of the options later takes start from.
  kestro::capture::RecordOptions options = options_;
  options.ready = ready;
  return kestro::engine::record(request, stop, options);
}

std::shared_ptr<session::TakeEngine> capture_engine(AppSession& session,
                                                    kestro::capture::RecordOptions options) {
  options.bubble = session.bubble;
  return std::make_shared<CaptureEngine>(std::move(options));
}

}  // namespace kestrova::recording
