#pragma once
// A take through the engine's record entry, running on a thread of its own with its ready signal in the
// recorder's options, for the benchmarks that time what a take does.

#include <expected>
#include <future>
#include <memory>

#include "kestro/capture/recorder.hpp"
#include "kestro/engine/record.hpp"

namespace kestro::bench {

struct EngineTake {
  kestro::sys::CancelToken stop;
  kestro::sys::ReadySignal ready;
  std::future<std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError>> outcome;

  // Starts recording `request` with `options` (both copied).
  static EngineTake start(kestro::protocol::RecordRequest request, kestro::capture::RecordOptions options) {
    EngineTake take;
    options.ready = take.ready;
    take.outcome = std::async(std::launch::async,
                              [request = std::move(request), options = std::move(options), stop = take.stop] {
                                return kestro::engine::record(request, stop, options);
                              });
    return take;
  }
  // True once the take is ready; false when it ended first. Looks at the take's end every `tick`.
  bool wait_ready(std::chrono::milliseconds tick) {
    while (!ready.wait_for(tick) &&
           outcome.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    }
    return ready.is_set();
  }
};

}  // namespace kestro::bench
