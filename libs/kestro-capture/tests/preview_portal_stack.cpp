/*
 * Starts a private screen-sharing stack as child processes and negotiates a ScreenCast session
 * against it. PortalStack::start brings the parts up in a fixed order: sway (headless, as an
 * unprivileged user), a session bus, PipeWire, WirePlumber, the permission store,
 * xdg-desktop-portal-wlr with the shim preloaded, and xdg-desktop-portal. It waits for each part's
 * socket or bus name before launching the next. Any failure returns a sentence, and the partly
 * built stack is destroyed, stopping whatever was launched. portal_client_share then runs
 * CreateSession, SelectSources, Start and OpenPipeWireRemote over a given bus address and hands
 * back the node and the PipeWire descriptor.
 */
#include "preview_portal_stack.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kestro/sys/process.hpp"

namespace kestro::capture::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The uid and gid that sway runs under; the sway runtime folder is chowned to it, and the same
// value is passed to setpriv as a literal.
constexpr uid_t kNobody = 65534;
// Default limit for each part to become ready, so a full start may take several of these in turn.
constexpr auto kPartTimeout = std::chrono::seconds(15);
constexpr const char* kPortalBus = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Looked up on PATH through find_program.
const std::vector<std::string> kPrograms = {"setpriv",  "sway",        "swaymsg", "dbus-daemon",
                                            "pipewire", "wireplumber", "pw-cli",  "gst-launch-1.0"};
// Checked by absolute path with access(X_OK), because these daemons are not looked up on PATH.
const std::vector<std::string> kDaemons = {"/usr/libexec/xdg-permission-store",
                                           "/usr/libexec/xdg-desktop-portal-wlr",
                                           "/usr/libexec/xdg-desktop-portal"};

// Polls every 20 ms. ready is tested before the deadline, so a condition that already holds
// returns true even with a zero timeout. ready may have side effects; the socket waits use this to
// keep what they found.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds timeout = kPartTimeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The error_code overload makes a missing or unreadable path return false instead of throwing.
bool socket_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_socket(path, ec);
}

// The first socket in `dir` whose name starts with `prefix` and ends with `suffix`.
std::optional<fs::path> find_socket(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  // A missing folder ends the loop through ec instead of throwing. "First" means first in
  // directory order, and an empty suffix matches any name.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix) && socket_at(entry.path())) return entry.path();
  }
  return std::nullopt;
}

// No error is reported; a failed write only shows later, when the program reading the file fails
// to start.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Asks the bus daemon, with a 2 s call timeout. Any call error counts as not owned, so wait_for
// keeps polling instead of giving up.
bool name_has_owner(GDBusConnection* conn, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Authenticates as a client and registers with the bus, which gives the connection a unique name.
// portal_client_share needs that name for request paths. error_text is written only on failure.
GDBusConnection* connect_bus(const std::string& address, std::string& error_text) {
  GError* error = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (conn == nullptr) {
    error_text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
  }
  return conn;
}

// Accepts null so it can serve both as a unique_ptr deleter and in GrantHold. It closes the
// connection synchronously before dropping the reference.
void close_bus(GDBusConnection* conn) {
  if (conn == nullptr) return;
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
}

}  // namespace

// Program names come first in kPrograms order, then daemon paths; an empty result means every part
// can be started.
std::vector<std::string> missing_portal_programs() {
  std::vector<std::string> missing;
  for (const std::string& name : kPrograms) {
    if (!kestro::sys::find_program(name)) missing.push_back(name);
  }
  for (const std::string& path : kDaemons) {
    if (::access(path.c_str(), X_OK) != 0) missing.push_back(path);
  }
  return missing;
}

// Output is discarded. The child joins children_ only when spawn succeeds, so the destructor stops
// just what is running. The optional holds an error sentence, and nullopt means success.
std::optional<std::string> PortalStack::launch(const std::string& what, kestro::sys::ProcessSpec spec) {
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  spec.stop_grace = std::chrono::milliseconds(2000);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return "could not start " + what + ": " + child.error().message();
  children_.push_back(std::move(*child));
  return std::nullopt;
}

std::expected<std::unique_ptr<PortalStack>, std::string> PortalStack::start(const std::string& shim_path) {
  if (auto missing = missing_portal_programs(); !missing.empty()) {
    std::string text = "missing programs:";
    for (const auto& name : missing) text += " " + name;
    return std::unexpected(text);
  }
  // From here on, every early return destroys stack, and its destructor stops the children
  // launched so far.
  std::unique_ptr<PortalStack> stack(new PortalStack());
  auto dir = kestro::sys::TempDir::create({}, "kestro-portal-");
  if (!dir) return std::unexpected("temporary folder: " + dir.error().message());
  stack->dir_.emplace(std::move(*dir));
  const fs::path root = stack->dir_->path();
  ::chmod(root.c_str(), 0711);  // sway's user must reach its own folder inside
  for (const char* sub : {"rt", "home", "config", "state", "data", "cache", "sway-rt"}) {
    ::mkdir((root / sub).c_str(), 0700);
  }
  // sway gets its own runtime folder owned by the unprivileged user, separate from rt. The bus,
  // PipeWire and the portals, running as the test's user, share rt.
  const fs::path sway_rt = root / "sway-rt";
  const fs::path rt = root / "rt";
  // chown needs privilege; without it start fails here, before anything is launched.
  if (::chown(sway_rt.c_str(), kNobody, kNobody) != 0)
    return std::unexpected(std::string("chown of sway's folder"));

  // 1. sway, headless, as an unprivileged user.
  write_text(root / "sway.conf",
             "xwayland disable\noutput HEADLESS-1 resolution 640x480 position 0,0 bg #336699 solid_color\n");
  {
    // setpriv switches to the unprivileged uid and gid and drops supplementary groups. Its
    // --pdeathsig KILL asks for sway to be killed if its parent dies, then setpriv runs sway with
    // the written config.
    kestro::sys::ProcessSpec spec;
    spec.program = "setpriv";
    spec.args = {"--reuid=65534",
                 "--regid=65534",
                 "--clear-groups",
                 "--pdeathsig",
                 "KILL",
                 "sway",
                 "-c",
                 (root / "sway.conf").string()};
    // The headless backend, pixman renderer and no input devices let the compositor run without a
    // display, GPU or seat.
    spec.env_set = {{"XDG_RUNTIME_DIR", sway_rt.string()},
                    {"HOME", sway_rt.string()},
                    {"WLR_BACKENDS", "headless"},
                    {"WLR_RENDERER", "pixman"},
                    {"WLR_LIBINPUT_NO_DEVICES", "1"}};
    // Keeps the test's own session variables from reaching the compositor.
    spec.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK"};
    if (auto error = stack->launch("sway", spec)) return std::unexpected(*error);
  }
  std::optional<fs::path> wayland;
  // The display number is not known ahead, so the found path is kept by the lambda. A name such as
  // wayland-0.lock also matches the prefix but is skipped because it is not a socket.
  if (!wait_for([&] { return (wayland = find_socket(sway_rt, "wayland-", "")).has_value(); })) {
    return std::unexpected(std::string("sway did not open its Wayland socket"));
  }
  // The IPC socket's full name is only known once it appears; it is stored for paint.
  if (!wait_for([&] {
        auto sock = find_socket(sway_rt, "sway-ipc.", ".sock");
        if (sock) stack->sway_socket_ = sock->string();
        return sock.has_value();
      })) {
    return std::unexpected(std::string("sway did not open its IPC socket"));
  }

  // 2. A private session bus that activates nothing: every service is started here, by process.
  write_text(
      root / "bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:path=" +
          (rt / "bus").string() +
          "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
          "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
          "</policy></busconfig>\n");
  {
    // --nofork keeps the daemon as the spawned child, so stopping the child stops the bus. The
    // written config lets any connection own any name and has no service folders, so nothing is
    // bus-activated.
    kestro::sys::ProcessSpec spec;
    spec.program = "dbus-daemon";
    spec.args = {"--config-file=" + (root / "bus.conf").string(), "--nofork"};
    if (auto error = stack->launch("dbus-daemon", spec)) return std::unexpected(*error);
  }
  // The listening socket appearing is taken as the bus being ready.
  if (!wait_for([&] { return socket_at(rt / "bus"); })) return std::unexpected(std::string("no session bus"));
  stack->bus_address_ = "unix:path=" + (rt / "bus").string();

  // Every later service gets this environment, so all XDG folders point inside root and the
  // services meet on rt and the private bus.
  stack->env_ = {{"XDG_RUNTIME_DIR", rt.string()},
                 {"HOME", (root / "home").string()},
                 {"XDG_CONFIG_HOME", (root / "config").string()},
                 {"XDG_STATE_HOME", (root / "state").string()},
                 {"XDG_DATA_HOME", (root / "data").string()},
                 {"XDG_CACHE_HOME", (root / "cache").string()},
                 {"XDG_CURRENT_DESKTOP", "sway"},
                 {"XDG_SESSION_TYPE", "wayland"},
                 {"WAYLAND_DISPLAY", wayland->string()},
                 {"DBUS_SESSION_BUS_ADDRESS", stack->bus_address_},
                 {"GST_PLUGIN_FEEDBACK_DISABLE", "1"},
                 {"NO_AT_BRIDGE", "1"},
                 {"GTK_USE_PORTAL", "0"}};
  // Also clears LD_PRELOAD so a preload in the test's environment reaches no service. Only
  // xdg-desktop-portal-wlr sets its own below.
  auto service = [&](const std::string& program, std::vector<std::string> args) {
    kestro::sys::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env_set = stack->env_;
    spec.env_unset = {"DISPLAY", "LD_PRELOAD"};
    return spec;
  };

  std::string bus_error;
  // A separate connection used only to poll name ownership. watch_holder closes it on every
  // return, success included.
  GDBusConnection* watch = connect_bus(stack->bus_address_, bus_error);
  if (watch == nullptr) return std::unexpected("session bus: " + bus_error);
  std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> watch_holder(watch, close_bus);
  auto await_name = [&](const char* name) { return wait_for([&] { return name_has_owner(watch, name); }); };

  // 3. PipeWire and its session manager.
  if (auto error = stack->launch("pipewire", service("pipewire", {}))) return std::unexpected(*error);
  // The pipewire-0 socket in rt shows PipeWire is listening.
  if (!wait_for([&] { return socket_at(rt / "pipewire-0"); }))
    return std::unexpected(std::string("no pipewire"));
  if (auto error = stack->launch("wireplumber", service("wireplumber", {}))) return std::unexpected(*error);
  // The socket does not show the session manager is ready. This polls the client list, each pw-cli
  // run limited to 5 s, until WirePlumber's client appears.
  const bool manager_up = wait_for([&] {
    auto listed = kestro::sys::run(service("pw-cli", {"ls", "Client"}), std::chrono::seconds(5));
    return listed && listed->out.find("application.name = \"WirePlumber\"") != std::string::npos;
  });
  if (!manager_up) return std::unexpected(std::string("wireplumber did not join pipewire"));

  // 4. The portals.
  if (auto error = stack->launch("xdg-permission-store", service("/usr/libexec/xdg-permission-store", {}))) {
    return std::unexpected(*error);
  }
  // Waited for before the portals are started, so it is already on the bus when they come up.
  if (!await_name("org.freedesktop.impl.portal.PermissionStore")) {
    return std::unexpected(std::string("the permission store did not take its name"));
  }
  // Written under the XDG_CONFIG_HOME given to the backend. The config names HEADLESS-1 and turns
  // the chooser off, so Start picks the output without any interaction.
  fs::create_directories(root / "config" / "xdg-desktop-portal-wlr");
  write_text(root / "config" / "xdg-desktop-portal-wlr" / "config",
             "[screencast]\noutput_name=HEADLESS-1\nmax_fps=30\nchooser_type=none\n");
  {
    auto spec = service("/usr/libexec/xdg-desktop-portal-wlr", {"-l", "ERROR"});
    // Replaces the service's env_unset so that LD_PRELOAD is kept, then sets it to shim_path; this
    // is the only process that gets the shim.
    spec.env_unset = {"DISPLAY"};
    spec.env_set.emplace_back("LD_PRELOAD", shim_path);
    if (auto error = stack->launch("xdg-desktop-portal-wlr", spec)) return std::unexpected(*error);
  }
  // The frontend is launched only after the backend owns its name.
  if (!await_name("org.freedesktop.impl.portal.desktop.wlr")) {
    return std::unexpected(std::string("xdg-desktop-portal-wlr did not take its name"));
  }
  if (auto error = stack->launch("xdg-desktop-portal", service("/usr/libexec/xdg-desktop-portal", {}))) {
    return std::unexpected(*error);
  }
  // Start ends only when the frontend owns the portal name a client talks to.
  if (!await_name(kPortalBus))
    return std::unexpected(std::string("xdg-desktop-portal did not take its name"));
  return stack;
}

// Stops in reverse launch order, portals first and sway last, giving each up to 2 s.
PortalStack::~PortalStack() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) it->stop(std::chrono::milliseconds(2000));
  children_.clear();
}

// True only if swaymsg, talking to the socket found at start, finished within 5 s and exited
// successfully.
bool PortalStack::paint(const std::string& colour) const {
  kestro::sys::ProcessSpec spec;
  spec.program = "swaymsg";
  spec.args = {"-s", sway_socket_, "output", "HEADLESS-1", "bg", colour, "solid_color"};
  const auto result = kestro::sys::run(spec, std::chrono::seconds(5));
  return result && result->status.success();
}

// ---------------------------------------------------------------------------------------------
// ScreenCast client

namespace {

// Filled in once by on_response. When present, results is a reference that portal_request must
// release or return.
struct Response {
  bool done = false;
  guint32 code = 0;
  GVariant* results = nullptr;
};

// Later signals are ignored once done. The @a{sv} format stores a new reference to the results
// dictionary.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* response = static_cast<Response*>(data);
  if (response->done) return;
  g_variant_get(parameters, "(u@a{sv})", &response->code, &response->results);
  response->done = true;
}

// Calls a method that answers a request handle and waits for that request's Response, subscribed
// before the call so that a fast answer is not missed. The Response's results, or a sentence.
std::expected<GVariant*, std::string> portal_request(GDBusConnection* conn, GMainContext* context,
                                                     const std::string& sender, const std::string& token,
                                                     const char* method, GVariant* parameters,
                                                     const kestro::sys::CancelToken& stop) {
  // Example: unique name ":1.42" and token "kestro1234c" give
  // /org/freedesktop/portal/desktop/request/1_42/kestro1234c.
  const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  Response response;
  // Subscribed before the call, because the Response can arrive before the call's reply is read.
  const guint subscription = g_dbus_connection_signal_subscribe(
      conn, kPortalBus, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(conn, kPortalBus, kPortalPath, kScreenCast, method, parameters,
                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  std::string failure;
  if (reply == nullptr) {
    failure = std::string(method) + ": " + (error != nullptr ? error->message : "failed");
    g_clear_error(&error);
  } else {
    g_variant_unref(reply);
    // A second 10 s limit, counted from the reply, for the Response itself.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!response.done) {
      if (stop.cancelled()) {
        failure = "screen share cancelled";
        break;
      }
      if (Clock::now() >= deadline) {
        failure = std::string("timed out waiting for the ") + method + " response";
        break;
      }
      // A non-blocking step of the context that was thread-default when the signal was subscribed;
      // a 2 ms sleep is used when nothing was ready.
      if (!g_main_context_iteration(context, FALSE))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Unsubscribes, then drains the context, before response, which the callback writes into, goes
  // out of scope.
  g_dbus_connection_signal_unsubscribe(conn, subscription);
  while (g_main_context_iteration(context, FALSE)) {
  }
  // On timeout or cancellation a late Response may already have stored results, so they are
  // released here.
  if (!failure.empty()) {
    if (response.results != nullptr) g_variant_unref(response.results);
    return std::unexpected(failure);
  }
  // A nonzero code ends the negotiation; code 1 from Start gives "Start answered 1".
  if (response.code != 0) {
    g_variant_unref(response.results);
    return std::unexpected(std::string(method) + " answered " + std::to_string(response.code));
  }
  return response.results;
}

// Keeps the connection and the PipeWire descriptor open as long as any copy of the shared pointer
// in ScreenShare lives. Copying is deleted so each is closed exactly once.
struct GrantHold {
  GDBusConnection* conn = nullptr;
  int fd = -1;
  GrantHold(GDBusConnection* c, int f) : conn(c), fd(f) {}
  GrantHold(const GrantHold&) = delete;
  GrantHold& operator=(const GrantHold&) = delete;
  ~GrantHold() {
    if (fd >= 0) ::close(fd);
    close_bus(conn);
  }
};

// handle_token always comes first, followed by the extra pairs. The floating values passed in are
// consumed by the builder.
GVariant* options_with_token(const std::string& token,
                             std::initializer_list<std::pair<const char*, GVariant*>> more) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  for (const auto& [key, value] : more) g_variant_builder_add(&builder, "{sv}", key, value);
  return g_variant_builder_end(&builder);
}

}  // namespace

// Runs the four portal calls in order, each needing the one before: CreateSession gives the
// session path, and SelectSources and Start use it. Start yields the node, and OpenPipeWireRemote
// yields the descriptor.
std::expected<ScreenShare, EngineError> portal_client_share(const std::string& bus_address, bool show_cursor,
                                                            const kestro::sys::CancelToken& stop) {
  // Every failure becomes a capture_failed error carrying the sentence.
  auto fail = [](const std::string& text) { return std::unexpected(EngineError::capture_failed(text)); };
  std::string bus_error;
  GDBusConnection* conn = connect_bus(bus_address, bus_error);
  if (conn == nullptr) return fail("session bus: " + bus_error);
  // Made right after connecting, so every early return below closes the connection; fd stays -1
  // until the end.
  auto hold = std::make_shared<GrantHold>(conn, -1);

  // The request path uses the unique name without ':' and with dots as underscores; ":1.42"
  // becomes "1_42".
  std::string sender = g_dbus_connection_get_unique_name(conn) + 1;  // without the ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  // A private context made thread-default, so portal_request's signal subscriptions dispatch here
  // and are pumped there. PopContext restores the previous default on every return.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct PopContext {
    GMainContext* context;
    ~PopContext() {
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    }
  } pop{context};

  // Tokens are built from the process id, with c, s and t telling the three requests apart; pid
  // 1234 gives kestro1234c, kestro1234s and kestro1234t.
  const std::string pid = std::to_string(::getpid());
  GVariant* create_options = options_with_token(
      "kestro" + pid + "c", {{"session_handle_token", g_variant_new_string(("kestrosess" + pid).c_str())}});
  auto created = portal_request(conn, context, sender, "kestro" + pid + "c", "CreateSession",
                                g_variant_new("(@a{sv})", create_options), stop);
  if (!created) return fail(created.error());
  // Null when the answer has no session_handle.
  GVariant* handle = g_variant_lookup_value(*created, "session_handle", nullptr);
  g_variant_unref(*created);
  if (handle == nullptr) return fail("CreateSession answered no session_handle");
  const std::string session = g_variant_get_string(handle, nullptr);
  g_variant_unref(handle);

  // One source only, with cursor_mode 2 when show_cursor is true and 1 otherwise.
  GVariant* select_options =
      options_with_token("kestro" + pid + "s", {{"types", g_variant_new_uint32(1)},
                                                {"multiple", g_variant_new_boolean(FALSE)},
                                                {"cursor_mode", g_variant_new_uint32(show_cursor ? 2 : 1)}});
  auto selected = portal_request(conn, context, sender, "kestro" + pid + "s", "SelectSources",
                                 g_variant_new("(o@a{sv})", session.c_str(), select_options), stop);
  if (!selected) return fail(selected.error());
  g_variant_unref(*selected);

  GVariant* start_options = options_with_token("kestro" + pid + "t", {});
  // Start is given an empty parent window string.
  auto started = portal_request(conn, context, sender, "kestro" + pid + "t", "Start",
                                g_variant_new("(os@a{sv})", session.c_str(), "", start_options), stop);
  if (!started) return fail(started.error());
  // Null if streams is missing or not of type a(ua{sv}).
  GVariant* streams = g_variant_lookup_value(*started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  g_variant_unref(*started);
  if (streams == nullptr || g_variant_n_children(streams) == 0) {
    if (streams != nullptr) g_variant_unref(streams);
    return fail("Start answered no streams");
  }
  // Only the first stream's node is used; its properties are released unread.
  guint32 node = 0;
  GVariant* props = nullptr;
  g_variant_get_child(streams, 0, "(u@a{sv})", &node, &props);
  g_variant_unref(props);
  g_variant_unref(streams);

  // OpenPipeWireRemote answers directly, not through a Request. The (h) value is an index into the
  // returned descriptor list.
  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      conn, kPortalBus, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session.c_str(), &empty), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr, &fds, nullptr, &error);
  if (reply == nullptr) {
    const std::string text =
        std::string("OpenPipeWireRemote: ") + (error != nullptr ? error->message : "failed");
    g_clear_error(&error);
    return fail(text);
  }
  gint32 index = 0;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // g_unix_fd_list_get returns a duplicate owned by the caller, so releasing the list does not
  // close fd. A missing list or a bad index leaves fd negative.
  const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) {
    g_clear_error(&error);
    return fail("OpenPipeWireRemote answered no descriptor");
  }
  // The descriptor now closes with the connection once the last ScreenShare copy is gone. The node
  // is returned as a decimal string.
  hold->fd = fd;
  return ScreenShare{std::to_string(node), fd, hold};
}

}  // namespace kestro::capture::test
