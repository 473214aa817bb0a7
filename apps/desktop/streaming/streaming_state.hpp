#pragma once
// What going live keeps in the session between its commands. The session holds one; see app/lock_order.hpp.

#include <atomic>
#include <memory>

#include "kestro/sys/guarded.hpp"

namespace kestrova::streaming {

struct StreamingState {
  // The stop flag of the running live stream; present exactly while a stream runs.
  kestro::sys::Guarded<std::shared_ptr<std::atomic<bool>>> stream_stop;
};

}  // namespace kestrova::streaming
