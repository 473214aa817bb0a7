/*
 * Keeps one process-wide BubbleSource behind a mutex, so readers get a shared pointer to whichever
 * source was installed last, or to a default source until one is.
 */
#include "kestro/capture/bubble_source.hpp"

#include <mutex>

#include "kestro/capture/linux_plan.hpp"

namespace kestro::capture {

std::optional<BubblePaint> BubbleSource::saved_paint() const {
  return std::nullopt;
}

namespace {

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const BubbleSource>& source_slot() {
  static std::shared_ptr<const BubbleSource> slot = std::make_shared<const BubbleSource>();
  return slot;
}

}  // namespace

void install_bubble_source(std::shared_ptr<const BubbleSource> source) {
  // A null source puts back a default one, so installed_bubble_source never answers null.
  if (!source) source = std::make_shared<const BubbleSource>();
  const std::lock_guard lock(source_mutex());
  source_slot() = std::move(source);
}

std::shared_ptr<const BubbleSource> installed_bubble_source() {
  const std::lock_guard lock(source_mutex());
  return source_slot();
}

}  // namespace kestro::capture
