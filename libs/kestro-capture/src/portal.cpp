/*
 * Negotiates a screen share through the desktop portal's ScreenCast interface over D-Bus, and
 * hands back a PipeWire node id, a PipeWire remote descriptor and the bus connection that keeps
 * the portal session alive. open_xdg_portal_screencast opens a private session-bus connection with
 * its own main context and starts a reply monitor. It then calls CreateSession, SelectSources and
 * Start in that order; each call returns a request path whose answer is awaited through the
 * monitor, and the session handle from the first answer feeds the later calls. OpenPipeWireRemote
 * then yields the descriptor, and PortalGrant owns it together with the connection.
 */
#include "kestro/capture/portal.hpp"
#include "kestro/sys/env.hpp"

#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "bus.hpp"

namespace kestro::capture {

// ---------------------------------------------------------------------------------------------
// Bus connection

BusConnection::~BusConnection() {
  // Closes synchronously before dropping this object's reference, so the bus is shut down here
  // rather than whenever the last reference goes.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Whatever the connection left for its own context (the notice that it closed) holds it alive:
  // run it, so that the connection and the context are freed.
  for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
  }
  g_main_context_unref(context_);
}

namespace detail {

// Takes ownership of the error and frees it. A null error gives empty text, and so does an error
// with a null message.
std::string take_error_text(GError* error) {
  if (error == nullptr) return {};
  std::string text = error->message != nullptr ? error->message : "";
  g_error_free(error);
  return text;
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// A GVariant reference released on destruction.
struct VariantRef {
  GVariant* v = nullptr;
  explicit VariantRef(GVariant* value) : v(value) {}
  // Not copyable, so each wrapped reference is released exactly once.
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  ~VariantRef() {
    if (v != nullptr) g_variant_unref(v);
  }
};

// A new private connection to the session bus. Whatever GDBus schedules for it goes to a context of
// its own, never to the program's main loop.
std::expected<std::shared_ptr<BusConnection>, std::string> open_session_bus() {
  GMainContext* context = g_main_context_new();
  // Made thread-default while the connection is created, so GDBus attaches the connection's
  // scheduled work to this context; the pop below restores the previous default.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  g_main_context_pop_thread_default(context);
  // Reached both when the bus address could not be found and when connecting failed; either way
  // error holds the reason, and the unused context is released.
  if (connection == nullptr) {
    g_main_context_unref(context);
    return std::unexpected(detail::take_error_text(error));
  }
  // Without this, GDBus may end the process when the bus connection closes.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::make_shared<BusConnection>(connection, context);
}

// The ScreenCast interface of the portal on one connection. Reads no property.
class ScreenCastProxy {
 public:
  // Refuses a closed connection. The proxy keeps only a raw pointer, so the BusConnection must
  // outlive the proxy; in open_xdg_portal_screencast the shared_ptr lives until the grant is
  // returned.
  static std::expected<ScreenCastProxy, std::string> build(BusConnection& connection) {
    if (g_dbus_connection_is_closed(connection.get()))
      return std::unexpected(std::string("the connection is closed"));
    return ScreenCastProxy(connection);
  }

  // A method that answers a request handle.
  std::expected<std::string, std::string> request(const char* method, GVariant* params) const {
    GError* error = nullptr;
    // GDBus checks the reply against type (o) and consumes the floating params; a timeout of -1
    // means the default timeout.
    VariantRef reply(g_dbus_connection_call_sync(connection_->get(), kPortalName, kPortalPath, kScreenCast,
                                                 method, params, G_VARIANT_TYPE("(o)"),
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (reply.v == nullptr) return std::unexpected(detail::take_error_text(error));
    const gchar* path = nullptr;
    // The borrowed string points into the reply, so it is copied into a std::string before the
    // reply is released.
    g_variant_get(reply.v, "(&o)", &path);
    return std::string(path);
  }

  std::expected<int, std::string> open_pipewire_remote(const std::string& session) const {
    // An empty options dictionary; the call takes only the session path.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    VariantRef reply(g_dbus_connection_call_with_unix_fd_list_sync(
        connection_->get(), kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session.c_str(), &none), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &fds, nullptr, &error));
    if (reply.v == nullptr) {
      if (fds != nullptr) g_object_unref(fds);
      return std::unexpected(detail::take_error_text(error));
    }
    // The h value is an index into the returned descriptor list, not a descriptor itself.
    gint32 index = -1;
    g_variant_get(reply.v, "(h)", &index);
    int fd = -1;
    if (fds != nullptr) fd = g_unix_fd_list_get(fds, index, &error);  // a duplicate, close-on-exec
    if (fds != nullptr) g_object_unref(fds);
    // A negative fd means either no list came back or the lookup failed; only the second case sets
    // error.
    if (fd < 0) {
      return std::unexpected(error != nullptr ? detail::take_error_text(error)
                                              : std::string("the answer carried no file descriptor"));
    }
    return fd;
  }

 private:
  explicit ScreenCastProxy(BusConnection& connection) : connection_(&connection) {}
  // Non-owning.
  BusConnection* connection_;
};

// The unique name that owns the portal's bus name now; empty when none does.
std::string portal_owner(BusConnection& connection) {
  // A failure is only logged, and the empty result then becomes the sender for the response wait.
  GError* error = nullptr;
  VariantRef reply(
      g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kPortalName),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (reply.v == nullptr) {
    spdlog::warn("portal owner unknown err=\"{}\"", detail::take_error_text(error));
    return {};
  }
  const gchar* owner = nullptr;
  g_variant_get(reply.v, "(&s)", &owner);
  return owner;
}

// False for an empty string, so an empty override is refused rather than used as a node.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Grant

PortalGrant::PortalGrant(PortalGrant&& other) noexcept
    : node(std::move(other.node)),
      connection(std::move(other.connection)),
      pipewire_fd(std::exchange(other.pipewire_fd, -1)) {}

// The current descriptor and connection are released before the other's are taken; a self-move
// changes nothing.
PortalGrant& PortalGrant::operator=(PortalGrant&& other) noexcept {
  if (this != &other) {
    release();
    node = std::move(other.node);
    connection = std::move(other.connection);
    // other is left holding -1, so its destructor does not close the descriptor that now belongs
    // here.
    pipewire_fd = std::exchange(other.pipewire_fd, -1);
  }
  return *this;
}

PortalGrant::~PortalGrant() {
  release();
}

// May run more than once: the descriptor is reset to -1 after closing. Resetting the connection
// drops this grant's share of the bus, which closes once no one else holds it.
void PortalGrant::release() noexcept {
  node.clear();
  connection.reset();
  if (pipewire_fd >= 0) ::close(pipewire_fd);
  pipewire_fd = -1;
}

// ---------------------------------------------------------------------------------------------
// Negotiation

std::chrono::nanoseconds screen_pick_budget(PickInstant pick_started, PickInstant now,
                                            std::chrono::nanoseconds budget) {
  // Elapsed time is clamped to zero when now is not after the start. Example: a budget of 60 s
  // with 45 s elapsed leaves 15 s; with 70 s elapsed it leaves 0.
  const auto elapsed =
      now > pick_started ? std::chrono::nanoseconds(now - pick_started) : std::chrono::nanoseconds(0);
  return elapsed >= budget ? std::chrono::nanoseconds(0) : budget - elapsed;
}

std::expected<PortalGrant, EngineError> open_xdg_portal_screencast(bool show_cursor,
                                                                   const kestro::sys::CancelToken& stop,
                                                                   std::optional<PickInstant> pick_started,
                                                                   const PortalTimings& timings) {
  const auto failed = [](std::string text) {
    return std::unexpected(EngineError::capture_failed(std::move(text)));
  };

  // 1. A fixed node replaces the whole negotiation.
  if (const auto node = kestro::sys::env_text("KESTROVA_PORTAL_NODE")) {
    // A digits-only value such as "42" becomes a grant with no connection and descriptor -1; an
    // empty value or "42a" fails.
    if (all_digits(*node)) return PortalGrant(*node, nullptr, -1);
    return failed(fmt::format("KESTROVA_PORTAL_NODE '{}' is not a ScreenCast PipeWire node id", *node));
  }

  // 2. One private connection carries every call of the grant.
  auto connection = open_session_bus();
  if (!connection) {
    return failed(fmt::format("session bus: {}. ScreenCast needs one D-Bus connection for the whole grant.",
                              connection.error()));
  }
  // Stays valid because the shared_ptr in connection lives until it is moved into the returned
  // grant.
  BusConnection& bus = **connection;

  // 3.
  auto proxy = ScreenCastProxy::build(bus);
  if (!proxy) return failed(fmt::format("ScreenCast proxy: {}", proxy.error()));

  // 4. The reply monitor listens before the first call.
  auto monitor = spawn_response_monitor();
  if (!monitor) return std::unexpected(std::move(monitor.error()));
  // A monitor that never confirms readiness only produces a warning; the negotiation continues.
  if (!wait_until_monitoring(*monitor, timings.monitor_ready)) {
    spdlog::warn("dbus-monitor did not report that it monitors the bus; ScreenCast answers may be missed");
  }

  // 5.
  const auto pid = static_cast<long long>(::getpid());
  const std::string session_token = fmt::format("kestrosess{}", pid);
  const std::string create_token = fmt::format("kestro{}c", pid);
  const std::string select_token = fmt::format("kestro{}s", pid);
  const std::string start_token = fmt::format("kestro{}t", pid);

  // The portal's owner is looked up again for every wait, and the monitor and the bus are shared
  // by all three waits.
  const auto await = [&](const std::string& request_path, std::chrono::nanoseconds timeout, bool pick) {
    ResponseWait wait;
    wait.request_path = request_path;
    wait.sender = portal_owner(bus);
    wait.timeout = timeout;
    wait.stop = stop;
    wait.pick = pick;
    wait.slice = timings.slice;
    return wait_for_response(*monitor, &bus, wait);
  };

  // 6. CreateSession.
  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(create_token.c_str()));
  auto create_request = proxy->request("CreateSession", g_variant_new("(a{sv})", &create));
  if (!create_request) return failed(fmt::format("ScreenCast CreateSession: {}", create_request.error()));
  auto created = await(*create_request, timings.create, false);
  if (!created) return std::unexpected(std::move(created.error()));
  // The session handle is read from the CreateSession answer and checked next, because
  // g_variant_new with an "o" type needs a valid object path.
  auto session = portal_session_handle(*created);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!g_variant_is_object_path(session->c_str())) {
    return failed(fmt::format("ScreenCast session path: '{}' is not a D-Bus object path", *session));
  }

  // 7. SelectSources: one monitor.
  GVariantBuilder select;
  g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(1));
  g_variant_builder_add(&select, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  // show_cursor selects cursor_mode 2, otherwise 1.
  g_variant_builder_add(&select, "{sv}", "cursor_mode", g_variant_new_uint32(show_cursor ? 2 : 1));
  g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(select_token.c_str()));
  auto select_request = proxy->request("SelectSources", g_variant_new("(oa{sv})", session->c_str(), &select));
  if (!select_request) return failed(fmt::format("ScreenCast SelectSources: {}", select_request.error()));
  // Once a pick has started, the remaining pick budget replaces the step's own timeout, and both
  // waits measure from the same start. Example: a 60 s pick budget started 20 s ago leaves 40 s
  // for SelectSources; if that answer takes 30 s, Start gets 10 s.
  const auto pick_wait = [&](std::chrono::nanoseconds otherwise) {
    return pick_started ? screen_pick_budget(*pick_started, Clock::now(), timings.pick) : otherwise;
  };
  if (auto selected = await(*select_request, pick_wait(timings.select), pick_started.has_value());
      !selected) {
    return std::unexpected(std::move(selected.error()));
  }

  // 8. Start.
  GVariantBuilder start;
  g_variant_builder_init(&start, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&start, "{sv}", "handle_token", g_variant_new_string(start_token.c_str()));
  // The empty string fills Start's second argument.
  auto start_request = proxy->request("Start", g_variant_new("(osa{sv})", session->c_str(), "", &start));
  if (!start_request) return failed(fmt::format("ScreenCast Start: {}", start_request.error()));
  auto started = await(*start_request, pick_wait(timings.start), pick_started.has_value());
  if (!started) return std::unexpected(std::move(started.error()));
  // The node id comes from the Start answer.
  auto node = portal_stream_node(*started);
  if (!node) return std::unexpected(std::move(node.error()));

  // 9. OpenPipeWireRemote.
  auto fd = proxy->open_pipewire_remote(*session);
  if (!fd) return failed(fmt::format("ScreenCast OpenPipeWireRemote: {}", fd.error()));

  // 10. The monitor ends when it goes out of scope.
  spdlog::info("screen share granted node={} session=\"{}\"", *node, *session);
  // The connection moves into the grant, which keeps the portal session alive for as long as the
  // grant lives.
  return PortalGrant(std::move(*node), std::move(*connection), *fd);
}

}  // namespace kestro::capture
