#pragma once
// A take through the engine's record entry, running on a thread of its own with its ready flag armed there,
// for the benchmarks that time what a take does.

#include <atomic>
#include <expected>
#include <future>
#include <memory>

#include "kestro/capture/recorder.hpp"
#include "kestro/engine/record.hpp"

namespace kestro::bench {

struct EngineTake {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  std::future<std::expected<kestro::protocol::RecordReport, kestro::protocol::EngineError>> outcome;

  // Starts recording `request` with `options` (both copied).
  static EngineTake start(kestro::protocol::RecordRequest request, kestro::capture::RecordOptions options) {
    EngineTake take;
    take.outcome = std::async(std::launch::async, [request = std::move(request), options = std::move(options),
                                                   stop = take.stop, ready = take.ready] {
      kestro::capture::arm_ready_flag(ready);
      return kestro::engine::record(request, stop, options);
    });
    return take;
  }
  // True once the take is ready; false when it ended first. Looks every `tick`.
  bool wait_ready(std::chrono::milliseconds tick) {
    while (!ready->load() && outcome.wait_for(tick) != std::future_status::ready) {
    }
    return ready->load();
  }
};

}  // namespace kestro::bench
