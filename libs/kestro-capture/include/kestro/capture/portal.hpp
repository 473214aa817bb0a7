#pragma once

// Screen access on Wayland: a ScreenCast session negotiated with the XDG desktop portal over the D-Bus
// session bus (CreateSession, SelectSources, Start, OpenPipeWireRemote). The grant holds the PipeWire
// node of the chosen monitor, the PipeWire remote descriptor and the bus connection that keeps the
// portal's session alive; dropping the grant ends them.
//
// The negotiation blocks the calling thread for its calls and waits; the caller's stop token is looked
// at at least every 200 ms while an answer is awaited.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kestro/capture/reply_monitor.hpp"
#include "kestro/protocol/protocol.hpp"

namespace kestro::capture {

using kestro::protocol::EngineError;

// A Wayland screen grant, held for as long as its capture runs. Move-only.
class PortalGrant {
 public:
  std::string node;                           // PipeWire node id, decimal digits as the portal sent them
  std::shared_ptr<BusConnection> connection;  // the session's connection; none for the override
  int pipewire_fd = -1;                       // owned PipeWire remote; -1 for the override

  PortalGrant() = default;
  PortalGrant(std::string node, std::shared_ptr<BusConnection> connection, int pipewire_fd)
      : node(std::move(node)), connection(std::move(connection)), pipewire_fd(pipewire_fd) {}
  PortalGrant(PortalGrant&& other) noexcept;
  PortalGrant& operator=(PortalGrant&& other) noexcept;
  PortalGrant(const PortalGrant&) = delete;
  PortalGrant& operator=(const PortalGrant&) = delete;
  // Releases the node, then gives up the connection (the last holder closes it), then closes the
  // descriptor.
  ~PortalGrant();

 private:
  void release() noexcept;
};

// The time limits of one negotiation.
struct PortalTimings {
  std::chrono::nanoseconds create{std::chrono::seconds(8)};  // CreateSession's Response
  std::chrono::nanoseconds select{std::chrono::seconds(8)};  // SelectSources' Response without a pick
  std::chrono::nanoseconds start{std::chrono::seconds(30)};  // Start's Response without a pick
  std::chrono::nanoseconds pick{std::chrono::seconds(45)};   // SelectSources and Start with a pick, together
  std::chrono::nanoseconds slice{std::chrono::milliseconds(200)};   // longest wait for one line
  std::chrono::nanoseconds monitor_ready{std::chrono::seconds(5)};  // dbus-monitor becoming a monitor
};

using PickInstant = std::chrono::steady_clock::time_point;

// What is left of the pick budget at `now`: `budget` minus the time since `pick_started` (none spent
// when that lies ahead), never below zero.
std::chrono::nanoseconds screen_pick_budget(PickInstant pick_started, PickInstant now,
                                            std::chrono::nanoseconds budget = std::chrono::seconds(45));

// Negotiates a ScreenCast grant of one monitor ("types" 1, "multiple" false, "cursor_mode" 2 with the
// pointer drawn in or 1 without). $KESTROVA_PORTAL_NODE, when set, replaces the negotiation: all
// digits gives a grant of that node with no connection and no descriptor, anything else the error
// "KESTROVA_PORTAL_NODE '{}' is not a ScreenCast PipeWire node id". With `pick_started`, the
// SelectSources and Start waits share the pick budget and end with "The screen pick timed out."
// (plain message; every other error is of the capture-failed kind). A cancelled `stop` closes the pending
// request and ends with "screen share cancelled".
std::expected<PortalGrant, EngineError> open_xdg_portal_screencast(bool show_cursor,
                                                                   const kestro::sys::CancelToken& stop,
                                                                   std::optional<PickInstant> pick_started,
                                                                   const PortalTimings& timings = {});

}  // namespace kestro::capture
