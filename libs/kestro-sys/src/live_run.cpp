#include "kestro/sys/live_run.hpp"

namespace kestro::sys {

namespace {

// The monitors of live work still running in this process.
struct Monitors {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

Monitors& monitors() {
  static Monitors* all = new Monitors();  // monitors are detached: never destroyed under them at exit
  return *all;
}

}  // namespace

namespace detail {

void monitor_began() {
  std::lock_guard lock(monitors().mutex);
  ++monitors().running;
}

void monitor_ended() {
  Monitors& all = monitors();
  {
    std::lock_guard lock(all.mutex);
    --all.running;
  }
  all.ended.notify_all();
}

}  // namespace detail

bool wait_for_live_monitors(std::chrono::milliseconds limit) {
  Monitors& all = monitors();
  std::unique_lock lock(all.mutex);
  return all.ended.wait_for(lock, limit, [&] { return all.running == 0; });
}

}  // namespace kestro::sys
