/*
 * Starts a throwaway Wayland desktop session for tests and tears it down in reverse.
 * PortalStack::start makes a temp folder with its own runtime, home and XDG folders, then brings
 * the pieces up in a fixed order, waiting for each before the next: a headless sway run as an
 * unprivileged user, a private dbus-daemon, pipewire with wireplumber, the permission store,
 * xdg-desktop-portal-wlr, and last xdg-desktop-portal. Each child writes to "<name>.log" in that
 * folder, and a failed wait returns its message with that log's tail. The stack keeps the
 * compositor first in children_ and the bus in bus_ apart, so the destructor can stop the
 * services, then the bus, then the compositor. client_env, paint and paint_shown then let a test
 * reach the session and change what its output shows.
 */
#include "portal_stack.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;
// The sleep between checks in wait_until, so every wait in this file looks about fifty times a
// second.
constexpr std::chrono::milliseconds kPoll{20};
// The uid and gid sway runs under; the setpriv arguments repeat it, and sway-rt is chowned to it
// so that user can make its sockets there.
constexpr std::uint32_t kNobody = 65534;

// Reads the whole file and keeps its last n bytes; a file that cannot be opened gives an empty
// string, so a failure message still forms.
std::string file_tail(const fs::path& path, std::size_t n = 3000) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return s.size() > n ? s.substr(s.size() - n) : s;
}

// Truncates; false only if opening or writing failed. The sway and portal-wlr configs ignore this
// result.
bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The test runs before the deadline is checked, so a condition already true returns at once and a
// zero timeout still gets exactly one look.
template <class Test>
bool wait_until(std::chrono::milliseconds timeout, Test test) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (test()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

// A log file that a child writes its standard output and error to.
struct LogFile {
  int fd = -1;
  // O_CLOEXEC keeps this descriptor from staying open across exec by itself; the child gets it
  // only as the fds listed in inherit_fds.
  explicit LogFile(const fs::path& path) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  // Not copyable, so exactly one object closes the descriptor.
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The parent's descriptor is closed when file leaves scope on return, after the spawn has run.
std::expected<kestro::sys::Child, std::string> spawn_logged(kestro::sys::ProcessSpec spec,
                                                            const fs::path& log) {
  LogFile file(log);
  if (file.fd < 0) return std::unexpected("could not open " + log.string());
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  spec.out = kestro::sys::ProcessSpec::Io::Inherit;
  spec.err = kestro::sys::ProcessSpec::Io::Inherit;
  // Standard output and error both go to the same descriptor, so their lines interleave in one log
  // in the order written.
  spec.inherit_fds = {{file.fd, 1}, {file.fd, 2}};
  spec.stop_grace = std::chrono::milliseconds(1000);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::unexpected("could not start " + spec.program + ": " + child.error().message());
  return std::move(*child);
}

// The message-bus flag makes the connection register with the bus, so calls to
// org.freedesktop.DBus work; any failure gives nullptr and the error is dropped.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A failed or timed-out call (5 s) counts as not owned, so wait_for_bus_name simply looks again.
bool has_owner(GDBusConnection* connection, const std::string& name) {
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Returns the first match in directory order. An empty suffix matches any name and an empty
// not_suffix excludes none: "wayland-", "", ".lock" picks "wayland-1" but not "wayland-1.lock". An
// unreadable folder gives nullopt.
std::optional<std::string> find_entry(const fs::path& folder, const std::string& prefix,
                                      const std::string& suffix, const std::string& not_suffix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix) &&
        (not_suffix.empty() || !name.ends_with(not_suffix))) {
      return entry.path().string();
    }
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Private bus

std::expected<PrivateBus, std::string> PrivateBus::start(const fs::path& folder,
                                                         std::chrono::milliseconds timeout) {
  // Listening on unix:dir lets the daemon pick its own socket name in the folder and print the
  // full address; the policy allows every send, eavesdrop and name.
  const fs::path config = folder / "bus.conf";
  const std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" +
      folder.string() +
      "</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  if (!write_text(config, text)) return std::unexpected("could not write " + config.string());

  // Shared with the output handler, which holds its own copy of the pointer; the mutex guards the
  // address between that handler and the polling loop below.
  struct Printed {
    std::mutex mutex;
    std::string address;
  };
  auto printed = std::make_shared<Printed>();
  kestro::sys::ProcessSpec spec;
  spec.program = "dbus-daemon";
  spec.args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
  spec.out = kestro::sys::ProcessSpec::Io::Pipe;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  spec.on_out = kestro::sys::OutputHandler::lines([printed](std::string_view line) {
    std::lock_guard lock(printed->mutex);
    // --print-address=1 writes the address to standard output, which is piped here; only the first
    // line is kept.
    if (printed->address.empty()) printed->address = std::string(line);
  });
  spec.stop_grace = std::chrono::milliseconds(1000);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::unexpected("could not start dbus-daemon: " + child.error().message());
  std::string address;
  // The address is copied under the lock, so the value returned is one the handler had finished
  // writing.
  const bool up = wait_until(timeout, [&] {
    std::lock_guard lock(printed->mutex);
    address = printed->address;
    return !address.empty();
  });
  if (!up) return std::unexpected(std::string("dbus-daemon printed no address"));
  return PrivateBus(std::move(*child), std::move(address));
}

// Opens a connection for this one question and closes it again; false when the bus cannot be
// reached.
bool bus_name_has_owner(const std::string& address, const std::string& name) {
  GDBusConnection* connection = connect(address);
  if (connection == nullptr) return false;
  const bool owned = has_owner(connection, name);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return owned;
}

// Unlike bus_name_has_owner, one connection serves every look until the name appears or the
// timeout ends.
bool wait_for_bus_name(const std::string& address, const std::string& name,
                       std::chrono::milliseconds timeout) {
  GDBusConnection* connection = connect(address);
  if (connection == nullptr) return false;
  const bool owned = wait_until(timeout, [&] { return has_owner(connection, name); });
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return owned;
}

// ---------------------------------------------------------------------------------------------
// Portal stack

PortalStack::~PortalStack() {
  // Reverse start order (each child is stopped and reaped): the services, the bus, the compositor.
  while (children_.size() > 1) children_.pop_back();
  bus_.reset();
  children_.clear();
}

std::expected<std::unique_ptr<PortalStack>, std::string> PortalStack::start() {
  return start(Options{});
}

std::expected<std::unique_ptr<PortalStack>, std::string> PortalStack::start(const Options& options) {
  // On any early return below, this pointer deletes the half-built stack, so the destructor stops
  // whatever children were already started.
  std::unique_ptr<PortalStack> stack(new PortalStack());
  auto dir = kestro::sys::TempDir::create({}, "kestro-portal-");
  if (!dir) return std::unexpected("could not make the stack's folder: " + dir.error().message());
  stack->dir_.emplace(std::move(*dir));
  const fs::path root = stack->dir_->path();
  ::chmod(root.c_str(), 0711);  // the compositor's user must pass through it
  const fs::path rt = root / "rt";
  const fs::path sway_rt = root / "sway-rt";
  for (const char* name : {"rt", "home", "config", "state", "data", "cache", "sway-rt"}) {
    if (::mkdir((root / name).c_str(), 0700) != 0)
      return std::unexpected(std::string("could not make ") + name);
  }
  // Needs privilege to change owner; without it the stack cannot start.
  if (::chown(sway_rt.c_str(), kNobody, kNobody) != 0)
    return std::unexpected(std::string("could not chown sway-rt"));
  // Builds the error from the message, a header naming the log and up to the last 3000 bytes of
  // "<log>.log".
  const auto failed = [&root](const std::string& what, const std::string& log) {
    return std::unexpected(what + "\n--- " + log + " ---\n" + file_tail(root / (log + ".log")));
  };

  // 1. The compositor, as an unprivileged user.
  const fs::path sway_conf = root / "sway.conf";
  // For width 1280, height 720 and colour "#336699" the output line reads "output HEADLESS-1
  // resolution 1280x720 position 0,0 bg #336699 solid_color".
  write_text(sway_conf, "xwayland disable\noutput HEADLESS-1 resolution " + std::to_string(options.width) +
                            "x" + std::to_string(options.height) + " position 0,0 bg " + options.colour +
                            " solid_color\n");
  {
    kestro::sys::ProcessSpec spec;
    spec.program = "setpriv";
    // The change of user clears the parent-death signal that the spawn set: setpriv sets it again, so that
    // sway ends with its owner however the owner ends.
    spec.args = {"--reuid=65534",   "--regid=65534", "--clear-groups", "--pdeathsig", "KILL", "sway", "-c",
                 sway_conf.string()};
    // sway's runtime folder and home are sway-rt, owned by the uid it runs as; headless backend,
    // software renderer, no input devices.
    spec.env_set = {{"XDG_RUNTIME_DIR", sway_rt.string()},
                    {"HOME", sway_rt.string()},
                    {"WLR_BACKENDS", "headless"},
                    {"WLR_RENDERER", "pixman"},
                    {"WLR_LIBINPUT_NO_DEVICES", "1"}};
    // Cleared so sway neither joins the caller's own session nor loads a preloaded library.
    spec.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK", "LD_PRELOAD"};
    auto sway = spawn_logged(spec, root / "sway.log");
    if (!sway) return std::unexpected(sway.error());
    stack->children_.push_back(std::move(*sway));
  }
  std::optional<std::string> socket;
  // find_entry gives the full socket path, which libwayland accepts as WAYLAND_DISPLAY.
  if (!wait_until(options.timeout,
                  [&] { return (socket = find_entry(sway_rt, "wayland-", "", ".lock")).has_value(); })) {
    return failed("sway made no Wayland socket", "sway");
  }
  std::optional<std::string> ipc;
  // Not required: if the IPC socket never shows, sway_socket_ stays empty and only paint is
  // affected.
  wait_until(std::chrono::milliseconds(5000),
             [&] { return (ipc = find_entry(sway_rt, "sway-ipc.", ".sock", "")).has_value(); });
  stack->wayland_display_ = *socket;
  stack->sway_socket_ = ipc.value_or("");

  // 2. The session bus.
  auto bus = PrivateBus::start(rt, options.timeout);
  if (!bus) return std::unexpected(bus.error());
  stack->bus_address_ = bus->address();
  // Every service gets folders under root, so none reads or writes the caller's home or runtime
  // folder.
  Env env = {{"XDG_RUNTIME_DIR", rt.string()},
             {"HOME", (root / "home").string()},
             {"XDG_CONFIG_HOME", (root / "config").string()},
             {"XDG_STATE_HOME", (root / "state").string()},
             {"XDG_DATA_HOME", (root / "data").string()},
             {"XDG_CACHE_HOME", (root / "cache").string()},
             {"XDG_CURRENT_DESKTOP", "sway"},
             {"XDG_SESSION_TYPE", "wayland"},
             {"WAYLAND_DISPLAY", stack->wayland_display_},
             {"DBUS_SESSION_BUS_ADDRESS", stack->bus_address_},
             {"GST_PLUGIN_FEEDBACK_DISABLE", "1"},
             {"NO_AT_BRIDGE", "1"},
             {"GTK_USE_PORTAL", "0"}};
  const std::vector<std::string> unset = {"DISPLAY", "LD_PRELOAD", "SWAYSOCK"};
  // Appends extra after the shared variables and pushes each child onto children_, so the
  // destructor stops it before the bus and the compositor.
  const auto service = [&](const std::string& program, std::vector<std::string> args, const std::string& log,
                           Env extra = {}) -> std::expected<void, std::string> {
    kestro::sys::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env_set = env;
    spec.env_set.insert(spec.env_set.end(), extra.begin(), extra.end());
    spec.env_unset = unset;
    auto child = spawn_logged(spec, root / (log + ".log"));
    if (!child) return std::unexpected(child.error());
    stack->children_.push_back(std::move(*child));
    return {};
  };
  // Kept outside children_ so the destructor can stop it between the services and the compositor;
  // its address was copied into bus_address_ before the move.
  stack->bus_ = std::move(*bus);

  // 3. PipeWire and its session manager.
  if (auto s = service("pipewire", {}, "pipewire"); !s) return std::unexpected(s.error());
  // pipewire is up once its socket appears in rt.
  if (!wait_until(options.timeout, [&] { return fs::exists(rt / "pipewire-0"); })) {
    return failed("pipewire made no socket", "pipewire");
  }
  if (auto s = service("wireplumber", {}, "wireplumber"); !s) return std::unexpected(s.error());
  // Each look runs pw-cli with a 5 s limit; the listing is lowercased before the search for
  // wireplumber's client entry.
  const bool managed = wait_until(options.timeout, [&] {
    kestro::sys::ProcessSpec spec;
    spec.program = "pw-cli";
    spec.args = {"ls", "Client"};
    spec.env_set = env;
    const auto listed = kestro::sys::run(spec, std::chrono::seconds(5));
    if (!listed) return false;
    std::string out = listed->out;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out.find("application.name = \"wireplumber\"") != std::string::npos;
  });
  if (!managed) return failed("wireplumber did not join pipewire", "wireplumber");

  // 4. The portals.
  if (auto s = service("/usr/libexec/xdg-permission-store", {}, "permission-store"); !s) {
    return std::unexpected(s.error());
  }
  if (!wait_for_bus_name(stack->bus_address_, "org.freedesktop.impl.portal.PermissionStore",
                         options.timeout)) {
    return failed("the permission store did not come up", "permission-store");
  }
  const fs::path xdpw_config = root / "config" / "xdg-desktop-portal-wlr";
  fs::create_directories(xdpw_config);
  // Pins the screencast to the headless output at up to 30 fps with no chooser, so no prompt waits
  // for a person.
  write_text(xdpw_config / "config", "[screencast]\noutput_name=HEADLESS-1\nmax_fps=30\nchooser_type=none\n");
  Env xdpw_env;
  // The shim is preloaded only into portal-wlr, and only when the options ask for it.
  if (options.preload) xdpw_env.emplace_back("LD_PRELOAD", KESTRO_XDPW_SHIM);
  if (auto s = service("/usr/libexec/xdg-desktop-portal-wlr", {"-l", "DEBUG"}, "portal-wlr", xdpw_env); !s) {
    return std::unexpected(s.error());
  }
  if (!wait_for_bus_name(stack->bus_address_, "org.freedesktop.impl.portal.desktop.wlr", options.timeout)) {
    return failed("xdg-desktop-portal-wlr did not come up", "portal-wlr");
  }
  // The front portal starts only after both backends own their names on the bus.
  if (auto s = service("/usr/libexec/xdg-desktop-portal", {"-v"}, "portal"); !s)
    return std::unexpected(s.error());
  if (!wait_for_bus_name(stack->bus_address_, "org.freedesktop.portal.Desktop", options.timeout)) {
    return failed("xdg-desktop-portal did not come up", "portal");
  }
  return stack;
}

std::vector<std::pair<std::string, std::string>> PortalStack::client_env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"WAYLAND_DISPLAY", wayland_display_},
          {"XDG_RUNTIME_DIR", (dir_->path() / "rt").string()},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "sway"}};
}

std::expected<void, std::string> PortalStack::paint(const std::string& colour) const {
  kestro::sys::ProcessSpec spec;
  spec.program = "swaymsg";
  // Talks to sway over its IPC socket; -q drops swaymsg's own output.
  spec.args = {"-s", sway_socket_, "-q", "output", "HEADLESS-1", "bg", colour, "solid_color"};
  const auto done = kestro::sys::run(spec, std::chrono::seconds(10));
  if (!done) return std::unexpected("could not run swaymsg: " + done.error().message());
  // A timeout or a failed exit is an error carrying swaymsg's error output.
  if (done->timed_out || !done->status.success()) {
    return std::unexpected("swaymsg failed (" + done->status.describe() + "): " + done->err);
  }
  return {};
}

std::expected<void, std::string> PortalStack::paint_shown(const std::string& colour) const {
  if (auto painted = paint(colour); !painted) return painted;
  // sway takes the order at once, but the colour is drawn by a swaybg it starts, which on a busy machine takes
  // seconds: a capture that counts its frames from here would count the old colour. Wait until a screenshot of
  // the output shows the new one.
  unsigned want[3] = {0, 0, 0};
  // Only a plain "#rrggbb" is compared; any other colour returns success once sway has taken the
  // order.
  if (colour.size() != 7 || colour[0] != '#' ||
      std::sscanf(colour.c_str() + 1, "%2x%2x%2x", &want[0], &want[1], &want[2]) != 3) {
    return {};  // not a plain #rrggbb: nothing to compare with
  }
  std::string last = "no screenshot";
  const auto shown = [&] {
    kestro::sys::ProcessSpec shot;
    shot.program = "grim";
    shot.args = {"-o", "HEADLESS-1", "-t", "ppm", "-"};
    shot.env_set = client_env();
    shot.in = kestro::sys::ProcessSpec::Io::Null;
    const auto taken = kestro::sys::run(shot, std::chrono::seconds(20));
    if (!taken || taken->timed_out || !taken->status.success()) {
      last = taken ? "grim: " + taken->err : "could not run grim: " + taken.error().message();
      return false;
    }
    // A binary PPM: "P6", width, height, the largest value (each after white space), one white-space byte, pixels.
    std::istringstream header(taken->out);
    std::string magic;
    unsigned width = 0, height = 0, largest = 0;
    if (!(header >> magic >> width >> height >> largest) || magic != "P6" || largest != 255 || width == 0 ||
        height == 0) {
      last = "not a screenshot grim writes";
      return false;
    }
    // Reading the largest value leaves the stream on the single white-space byte; one past it is
    // the first pixel.
    const std::size_t pixels = static_cast<std::size_t>(header.tellg()) + 1;
    // Offset of the centre pixel: for 1280x720 it is row 360, column 640, so 3 * (360 * 1280 +
    // 640) = 1384320 bytes past the first pixel.
    const std::size_t at = pixels + 3 * (static_cast<std::size_t>(height / 2) * width + width / 2);
    if (taken->out.size() < at + 3) {
      last = "a short screenshot";
      return false;
    }
    bool near = true;
    // Each channel may differ by up to 8 from the wanted value.
    for (int c = 0; c < 3; ++c) {
      const int got = static_cast<unsigned char>(taken->out[at + c]);
      near = near && std::abs(got - static_cast<int>(want[c])) <= 8;
    }
    if (!near) last = "the output still shows another colour";
    return near;
  };
  // Each look runs grim with up to 20 s of its own; the error quotes the last reason a look
  // failed.
  if (!wait_until(std::chrono::seconds(60), shown)) {
    return std::unexpected("the output did not show " + colour + " within a minute: " + last);
  }
  return {};
}

// Gives up to the last 3000 bytes of "<component>.log", or an empty string when there is no such
// log.
std::string PortalStack::log_tail(const std::string& component) const {
  return file_tail(dir_->path() / (component + ".log"));
}

}  // namespace kestro::testing
