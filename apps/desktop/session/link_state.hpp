#pragma once
// What the session holds of the deep links (system/deep_link.hpp): its link handler and the links that wait
// for it.
//
// Threads: any. `inbox` is held only to read or replace the handler and to queue or take the waiting links,
// never while a handler runs; `delivering` is held while a handler runs, so that the session's links are
// handled one delivery at a time.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestro/json/value.hpp"
#include "kestro/sys/guarded.hpp"

namespace kestrova::session {

// Called with the links of one delivery, as the JSON array of their texts.
using DeepLinkHandler = std::function<void(const kestro::json::Value& links)>;

struct LinkInbox {
  // The handler; none (or an empty one) until one is registered.
  std::shared_ptr<const DeepLinkHandler> handler;
  // The deliveries that came before the handler, in order.
  std::deque<std::vector<std::string>> waiting;
};

struct LinkState {
  kestro::sys::Guarded<LinkInbox> inbox;
  std::mutex delivering;
};

}  // namespace kestrova::session
