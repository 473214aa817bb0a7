#pragma once

// The engine's record entry: what the studio's live-take worker calls for one take. It refuses a
// request without a frame rate, normalises a copy of the request for the take and hands it to the
// capture library's recorder, blocking the calling thread until the take is over.
//
// Arm the take's ready flag (kestro::capture::arm_ready_flag) on the thread that then calls record:
// the flag turns true once frames arrive.

#include <atomic>
#include <expected>
#include <memory>

#include "kestro/capture/recorder.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::engine {

using kestro::protocol::EngineError;
using kestro::protocol::RecordReport;
using kestro::protocol::RecordRequest;

// Records `request` until `stop` is set or its length is over. Errors: "frames per second must be at
// least 1" (plain message) for fps 0, with nothing else done; otherwise the recorder's errors. The
// caller's request is never changed.
std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                std::shared_ptr<std::atomic<bool>> stop);
// The same with the recorder's options (tests: the render node, the portal's time limits).
std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                std::shared_ptr<std::atomic<bool>> stop,
                                                const kestro::capture::RecordOptions& options);

}  // namespace kestro::engine
