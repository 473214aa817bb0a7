#include "kestro/capture/clicks.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "kestro/json/record.hpp"
#include "kestro/project/clips.hpp"
#include "kestro/project/timeline.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::capture {
namespace {

constexpr std::chrono::milliseconds kWatchTick{16};

// Turns presses and releases into click events. Linux has no input source for it, so it is made and
// finished without being fed.
class ClickSampler {
 public:
  std::vector<ClickEvent> finish() && {
    for (auto& slot : pressed_) slot.reset();
    return std::move(events_);
  }

 private:
  struct Press {
    std::uint64_t time_ms = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  std::array<std::optional<Press>, 3> pressed_{};
  std::vector<ClickEvent> events_;
};

std::vector<ClickEvent> watch_body(const std::shared_ptr<std::atomic<bool>>& stop) {
  ClickSampler sampler;
  while (!stop->load()) std::this_thread::sleep_for(kWatchTick);
  return std::move(sampler).finish();
}

}  // namespace

ClickWatch::ClickWatch(std::shared_ptr<std::atomic<bool>> stop, std::thread thread,
                       std::future<std::vector<ClickEvent>> result)
    : stop_(std::move(stop)), thread_(std::move(thread)), result_(std::move(result)) {}

std::expected<ClickWatch, std::string> ClickWatch::start() {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::packaged_task<std::vector<ClickEvent>()> task([stop] { return watch_body(stop); });
  auto result = task.get_future();
  try {
    std::thread thread(std::move(task));
    return ClickWatch(std::move(stop), std::move(thread), std::move(result));
  } catch (const std::system_error& e) {
    return std::unexpected(kestro::sys::error_text(e.code()));
  }
}

ClickWatch& ClickWatch::operator=(ClickWatch&& other) noexcept {
  if (this != &other) {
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
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::vector<ClickEvent> ClickWatch::stop_and_collect() {
  finish();
  if (!result_.valid()) return {};
  try {
    return result_.get();
  } catch (...) {
    return {};
  }
}

namespace clicks {
namespace {

std::expected<void, std::string> remember_take_events(const std::filesystem::path& take,
                                                      std::vector<ClickEvent> events) {
  const std::filesystem::path side = kestro::project::take_timeline_path(take);
  kestro::project::Timeline timeline;
  if (auto text = kestro::sys::read_file(side)) {
    auto read = kestro::json::from_str<kestro::project::Timeline>(*text);
    if (!read) return std::unexpected("json: " + read.error().to_string());
    timeline = std::move(*read);
  } else if (text.error() == std::errc::no_such_file_or_directory) {
    timeline = kestro::project::quick_timeline(take.string(), 0, kestro::project::TranscriptStatus{});
  } else {
    return std::unexpected("io: " + kestro::sys::error_text(text.error()));
  }
  timeline.events = std::move(events);
  auto body = kestro::json::to_file_text(timeline);
  if (!body) return std::unexpected("json: " + body.error());
  if (auto written = kestro::sys::write_file_atomic(side, *body); !written) {
    return std::unexpected("io: " + kestro::sys::error_text(written.error()));
  }
  return {};
}

}  // namespace

void store_recorded(const std::filesystem::path& take, std::vector<ClickEvent> clicks) {
  if (clicks.empty()) return;
  if (auto stored = remember_take_events(take, std::move(clicks)); !stored) {
    spdlog::error("could not store click events err=\"{}\"", stored.error());
  }
}

}  // namespace clicks
}  // namespace kestro::capture
