#pragma once

// A private D-Bus session bus, and on it the whole desktop side of a Wayland screen share, for tests
// that negotiate with a real ScreenCast portal: headless sway (as an unprivileged user, since sway
// refuses root), PipeWire with WirePlumber, the permission store, xdg-desktop-portal-wlr (with a small
// preload that lets it work on a compositor without a GPU) and xdg-desktop-portal. Everything lives in
// one private folder and is stopped, in reverse order, when the object is destroyed.
//
//   auto stack = kestro::testing::PortalStack::start();
//   stack->paint("#336699");                  // the colour of the whole output
//   for (auto& [k, v] : stack->client_env()) env.set(k, v);

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::testing {

// `dbus-daemon` with a session bus of its own in `folder` (no service files, so nothing is started
// behind the test's back).
class PrivateBus {
 public:
  static std::expected<PrivateBus, std::string> start(
      const std::filesystem::path& folder, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  PrivateBus(PrivateBus&&) noexcept = default;
  PrivateBus& operator=(PrivateBus&&) noexcept = default;
  ~PrivateBus() = default;

  const std::string& address() const { return address_; }
  pid_t pid() const { return child_.pid(); }

 private:
  PrivateBus(kestro::sys::Child child, std::string address)
      : child_(std::move(child)), address_(std::move(address)) {}
  kestro::sys::Child child_;
  std::string address_;
};

// Whether `name` has an owner on the bus at `address`.
bool bus_name_has_owner(const std::string& address, const std::string& name);
// Waits until `name` has an owner; false when the time ran out.
bool wait_for_bus_name(const std::string& address, const std::string& name,
                       std::chrono::milliseconds timeout);

class PortalStack {
 public:
  struct Options {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::string colour = "#336699";
    // The preload that makes xdg-desktop-portal-wlr offer a screen on a compositor without a GPU;
    // without it the portal refuses Start.
    bool preload = true;
    std::chrono::milliseconds timeout{20000};
  };

  // Errors are sentences for a test failure message (with the tail of the log that explains them).
  static std::expected<std::unique_ptr<PortalStack>, std::string> start();
  static std::expected<std::unique_ptr<PortalStack>, std::string> start(const Options& options);

  PortalStack(const PortalStack&) = delete;
  PortalStack& operator=(const PortalStack&) = delete;
  ~PortalStack();

  // The environment a client of the stack needs: DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY,
  // XDG_RUNTIME_DIR, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP.
  std::vector<std::pair<std::string, std::string>> client_env() const;
  const std::string& bus_address() const { return bus_address_; }

  // Paints the whole output in one colour ("#rrggbb"), under any windows; a sentence when swaymsg fails. sway
  // answers before the colour is drawn.
  std::expected<void, std::string> paint(const std::string& colour) const;
  // The same, answering once a screenshot shows the colour in the middle of the output (so only for an output
  // without windows); a sentence when it is not shown within a minute.
  std::expected<void, std::string> paint_shown(const std::string& colour) const;

  // The last lines of a component's log ("sway", "pipewire", "wireplumber", "portal-wlr", "portal").
  std::string log_tail(const std::string& component) const;

 private:
  PortalStack() = default;
  std::optional<kestro::sys::TempDir> dir_;
  std::vector<kestro::sys::Child> children_;  // in start order, the compositor first
  std::optional<PrivateBus> bus_;
  std::string bus_address_;
  std::string wayland_display_;
  std::string sway_socket_;
};

}  // namespace kestro::testing
