#pragma once

// The click watch that runs beside a capture and hands back the clicks it saw, and the step that
// stores them with the finished take. On Linux no input device is sampled: the watch only waits to be
// stopped and answers an empty list, so nothing is ever stored; the whole road is taken all the same.

#include <atomic>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture {

using kestro::project::ClickEvent;

class ClickWatch {
 public:
  // Starts the watch thread. Error: the system's text when the thread cannot be created.
  static std::expected<ClickWatch, std::string> start();

  ClickWatch(ClickWatch&&) noexcept = default;
  ClickWatch& operator=(ClickWatch&& other) noexcept;
  ClickWatch(const ClickWatch&) = delete;
  ClickWatch& operator=(const ClickWatch&) = delete;
  // Cancels the stop token and, while the thread is still held, waits for it and drops its list.
  ~ClickWatch();

  // Cancels the stop token, waits for the thread and answers its clicks (none when the thread failed or
  // was already collected).
  std::vector<ClickEvent> stop_and_collect();

  // The token the thread waits on (for owners that stop it from elsewhere).
  const kestro::sys::CancelToken& stop_token() const { return stop_; }

 private:
  ClickWatch(kestro::sys::CancelToken stop, std::thread thread, std::future<std::vector<ClickEvent>> result);
  void finish() noexcept;

  kestro::sys::CancelToken stop_;
  std::thread thread_;
  std::future<std::vector<ClickEvent>> result_;
};

namespace clicks {

// Stores a take's clicks in its timeline side file with kestro::project::remember_take_events (an
// empty list does nothing). A failure is logged ("could not store click events") and not passed on.
void store_recorded(const std::filesystem::path& take, std::vector<ClickEvent> clicks);

}  // namespace clicks
}  // namespace kestro::capture
