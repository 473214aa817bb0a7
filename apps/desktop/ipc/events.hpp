#pragma once
// Events from the back end to the front end: a name and a JSON payload, delivered to every listener
// of that name in the window's page.
//
// The plain C++ side only formats the payload and hands it to a sink; the window layer installs the
// sink at start-up and delivers each event on the GTK main thread. Before a sink is installed (and in
// programs without a window, such as the tests of the libraries) events are dropped.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/lifecycle_slot.hpp"
#include "kestro/json/value.hpp"

namespace kestrova::ipc {

// Receives one event: its name and its payload as compact JSON text. Called on the thread that
// emitted the event; the sink must not block and must not throw.
using EventSink = std::function<void(std::string event, std::string payload_json)>;

// Sends `event` with `payload` to the front end. Callable from any thread; never blocks on the window
// and never fails (an event without a sink is dropped).
void emit_event(std::string_view event, const kestro::json::Value& payload);

// Tells a phase change of a feature's live work that no command waits for (app/lifecycle_slot.hpp): its
// state event, with the change's sentence (or the failure's) as the payload.
void announce(app::StateEvent event, const std::expected<std::string, std::string>& change);

// Installs the sink that every later emit_event goes to (an empty function removes it). Callable from
// any thread; an emit running at the same time reaches either the old or the new sink.
void set_event_sink(EventSink sink);

}  // namespace kestrova::ipc
