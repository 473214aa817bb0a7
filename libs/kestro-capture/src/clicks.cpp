/*
 * Runs a click watch on its own thread. start hands a cancel token to a packaged task whose future
 * carries the events, and stop_and_collect cancels, joins and takes that result. store_recorded
 * saves a take's events and only logs a failure.
 */
#include "kestro/capture/clicks.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::capture {
namespace {

// Linux gives the watch no pointer input: the sampler is made, never fed, and finished when the take stops.
std::vector<ClickEvent> watch_body(const kestro::sys::CancelToken& stop) {
  kestro::project::ClickSampler sampler;
  // The loop ends only on cancellation; the hour-long wait just bounds each sleep before it waits
  // again.
  while (!stop.wait_for(std::chrono::hours(1))) {
  }
  return std::move(sampler).finish();
}

}  // namespace

ClickWatch::ClickWatch(kestro::sys::CancelToken stop, std::thread thread,
                       std::future<std::vector<ClickEvent>> result)
    : stop_(std::move(stop)), thread_(std::move(thread)), result_(std::move(result)) {}

std::expected<ClickWatch, std::string> ClickWatch::start() {
  kestro::sys::CancelToken stop;
  std::packaged_task<std::vector<ClickEvent>()> task([stop] { return watch_body(stop); });
  auto result = task.get_future();
  try {
    // The task moves into the thread before the ClickWatch exists; if the thread cannot be made,
    // the system error's text is answered instead.
    std::thread thread(std::move(task));
    return ClickWatch(std::move(stop), std::move(thread), std::move(result));
  } catch (const std::system_error& e) {
    return std::unexpected(kestro::sys::error_text(e.code()));
  }
}

ClickWatch& ClickWatch::operator=(ClickWatch&& other) noexcept {
  if (this != &other) {
    // The running watch is stopped and joined first, because assigning over a joinable std::thread
    // would terminate the program.
    finish();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
  }
  return *this;
}

ClickWatch::~ClickWatch() {
  finish();
}

void ClickWatch::finish() noexcept {
  if (!thread_.joinable()) return;
  stop_.cancel();
  thread_.join();
}

std::vector<ClickEvent> ClickWatch::stop_and_collect() {
  finish();
  // With no future, or when the task threw, there are no events.
  if (!result_.valid()) return {};
  try {
    return result_.get();
  } catch (...) {
    return {};
  }
}

namespace clicks {

void store_recorded(const std::filesystem::path& take, std::vector<ClickEvent> clicks) {
  if (auto stored = kestro::project::remember_take_events(take, clicks); !stored) {
    spdlog::error("could not store click events err=\"{}\"", stored.error());
  }
}

}  // namespace clicks
}  // namespace kestro::capture
