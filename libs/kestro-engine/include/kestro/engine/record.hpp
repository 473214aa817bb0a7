#pragma once

// The engine's record entry: what the studio's live take calls for one take. It refuses a
// request without a frame rate, normalises a copy of the request for the take and hands it to the
// capture library's recorder, blocking the calling thread until the take is over.
//
// The options' ready signal is set once frames arrive.

#include <expected>

#include "kestro/capture/recorder.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::engine {

using kestro::protocol::EngineError;
using kestro::protocol::RecordReport;
using kestro::protocol::RecordRequest;

// Records `request` until `stop` is cancelled or its length is over. Errors: "frames per second must be at
// least 1" (plain message) for fps 0, with nothing else done; otherwise the recorder's errors. The
// caller's request is never changed.
std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                const kestro::sys::CancelToken& stop);
// The same with the recorder's options (the ready signal; tests: the render node, the portal's time limits).
std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                const kestro::sys::CancelToken& stop,
                                                const kestro::capture::RecordOptions& options);

}  // namespace kestro::engine
