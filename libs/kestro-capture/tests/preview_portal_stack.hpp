#pragma once

// A real Wayland desktop with a real ScreenCast portal, headless, for the preview's tests: sway
// (headless backend, pixman renderer, run as an unprivileged user since it refuses root), a
// private D-Bus session bus without service activation, PipeWire with WirePlumber, the permission
// store, xdg-desktop-portal-wlr (with a small preload that lets it serve a GPU-less compositor) and
// xdg-desktop-portal. Everything lives in one private folder and is stopped, newest first, when
// the object goes.
//
// Also a client of the portal's ScreenCast interface (CreateSession, SelectSources, Start,
// OpenPipeWireRemote over GDBus) that grants a ScreenShare the way the preview asks for one.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/capture/preview.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::capture::test {

class PortalStack {
 public:
  // Missing programs or a part that does not come up: a sentence for the test's message.
  static std::expected<std::unique_ptr<PortalStack>, std::string> start(const std::string& shim_path);

  PortalStack(const PortalStack&) = delete;
  PortalStack& operator=(const PortalStack&) = delete;
  ~PortalStack();

  // The variables a client of this desktop needs: WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS,
  // XDG_RUNTIME_DIR and the private XDG folders.
  const std::vector<std::pair<std::string, std::string>>& client_env() const { return env_; }
  const std::string& bus_address() const { return bus_address_; }

  // Paints the whole output in one colour ("#rrggbb"); true when sway accepted it.
  bool paint(const std::string& colour) const;

 private:
  PortalStack() = default;
  std::optional<std::string> launch(const std::string& what, kestro::sys::ProcessSpec spec);

  std::optional<kestro::sys::TempDir> dir_;
  std::vector<kestro::sys::Child> children_;  // in start order; stopped in reverse
  std::vector<std::pair<std::string, std::string>> env_;
  std::string bus_address_;
  std::string sway_socket_;
};

// Which of the stack's programs are missing from this machine (empty: all there).
std::vector<std::string> missing_portal_programs();

// Negotiates a screen share with the portal on `bus_address`: a private connection, the four calls
// with their Response signals (subscribed before each call), the PipeWire remote descriptor. The
// share's hold owns the connection and the descriptor; releasing it closes both.
std::expected<ScreenShare, EngineError> portal_client_share(const std::string& bus_address, bool show_cursor,
                                                            const kestro::sys::CancelToken& stop);

}  // namespace kestro::capture::test
