/*
 * Runs one take: refuses a zero frame rate, logs the output and length, and passes a planned copy
 * of the request to the capture library's recorder.
 */
#include "kestro/engine/record.hpp"

#include <spdlog/spdlog.h>

namespace kestro::engine {

std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                const kestro::sys::CancelToken& stop) {
  // Same as the full form, with value-initialised recorder options.
  return record(request, stop, kestro::capture::RecordOptions{});
}

std::expected<RecordReport, EngineError> record(const RecordRequest& request,
                                                const kestro::sys::CancelToken& stop,
                                                const kestro::capture::RecordOptions& options) {
  // Checked first, so nothing is logged or copied for a refused request.
  if (request.fps == 0) return std::unexpected(EngineError::message("frames per second must be at least 1"));
  spdlog::info("record output=\"{}\" seconds={}", request.output, request.seconds);
  // The take plan is applied to a copy, leaving the caller's request as given.
  RecordRequest take = request;
  take.apply_take_plan();
  return kestro::capture::record_to_file(take, stop, options);
}

}  // namespace kestro::engine
