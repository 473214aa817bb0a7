#include "ipc/events.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "kestro/json/writer.hpp"

namespace kestrova::ipc {
namespace {

// The sink is swapped under the mutex and called outside it, so a slow sink never holds up another
// emitter and a sink may itself emit.
std::mutex sink_mutex;
std::shared_ptr<const EventSink> current_sink;

}  // namespace

void emit_event(std::string_view event, const kestro::json::Value& payload) {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  if (!sink) return;
  std::string json;
  kestro::json::Writer(json, kestro::json::Style::Compact).value(payload);
  (*sink)(std::string(event), std::move(json));
}

void announce(app::StateEvent event, const std::expected<std::string, std::string>& change) {
  emit_event(event.name, kestro::json::Value(change ? *change : change.error()));
}

void set_event_sink(EventSink sink) {
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(next);
}

}  // namespace kestrova::ipc
