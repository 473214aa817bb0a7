/*
 * Routes links of the application's scheme to the session's handler, whether they come from this
 * launch's own arguments or from a later launch over D-Bus. A LinkService runs a GLib context and
 * loop on a thread of its own. On that thread it opens a private bus connection, registers the
 * Open object and only then requests the bus name, while start blocks until the thread reports
 * success or failure. Links received over the bus are answered at once, then wait in the service's
 * Target until deliver_to gives it a session, after which they go to deliver_deep_links. The
 * session's inbox keeps links until set_deep_link_handler stores a handler, which then replays
 * them on the blocking pool; run_handler serializes every delivery under the session's delivering
 * mutex. hand_off_to_running_instance decides at start-up whether to forward links and exit or to
 * serve them, and serve_links joins the two sides once the session exists.
 */
#include "system/deep_link.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "kestro/sys/guarded.hpp"
#include "kestro/sys/worker_pool.hpp"
#include "session/session.hpp"
#include "system/system_errors.hpp"

namespace kestrova::system {
namespace {

using namespace std::chrono_literals;

// Both RequestName and the forwarded Open wait this long; start waits twice this for the service
// thread, which covers a connect plus a name request.
constexpr int CALL_TIMEOUT_MS = 5000;
// The standard D-Bus RequestName flag that makes the request fail at once instead of queueing when
// another connection owns the name.
constexpr guint32 DBUS_NAME_FLAG_DO_NOT_QUEUE = 4;
// The RequestName reply meaning this connection now owns the name; every other reply, e.g. 3 (the
// name exists elsewhere), is turned into NameTaken below.
constexpr guint32 DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER = 1;

// The one interface the service exports; start registers interfaces[0] of this node, so this
// interface must stay the first one.
constexpr const char* INTROSPECTION =
    "<node>"
    "  <interface name='io.kestrova.Kestrova.Links'>"
    "    <method name='Open'><arg type='as' name='links' direction='in'/></method>"
    "  </interface>"
    "</node>";

// Wraps the links in a JSON array of strings, the form the handler receives: {"reelharbor:a"}
// becomes ["reelharbor:a"].
kestro::json::Value links_value(const std::vector<std::string>& links) {
  kestro::json::Value array = kestro::json::Value::array();
  for (const std::string& link : links) array.push_back(kestro::json::Value(link));
  return array;
}

// Holding delivering serializes handler runs: a bus delivery and a pool replay for the same
// session never run the handler at once. Swallowing exceptions keeps the bus thread and the pool
// worker alive after a failing handler.
void run_handler(AppSession& session, const DeepLinkHandler& handler, const std::vector<std::string>& links) {
  std::lock_guard lock(session.links.delivering);
  try {
    handler(links_value(links));
  } catch (...) {
    // A failing link is dropped without a word, like every background failure of the shell.
  }
}

// Owns a GError out-parameter: it is cleared on scope exit, and text gives its message, or a
// fallback when the call set no error.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() { g_clear_error(&error); }
  std::string text() const {
    return error != nullptr ? std::string(error->message) : std::string("unknown error");
  }
};

// A private connection to the bus at `address` (the session bus when empty). Private, so that its messages
// are dispatched where this file says and a test can use a bus of its own in the same process.
GDBusConnection* connect_bus(const std::string& address, std::string& error_text) {
  GErrorText error;
  std::string where = address;
  // An empty address means the session bus, whose address is looked up here because the connection
  // is always built from an address.
  if (where.empty()) {
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (session == nullptr) {
      error_text = system_error_text(SystemError::NoSessionBus, error.text());
      return nullptr;
    }
    where = session;
    // The string is freed only after being copied into where.
    g_free(session);
  }
  // As a message-bus connection it registers with the bus daemon on connect, which gives it a
  // unique name so it can make calls and own names.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error.error);
  // Callers must check for null first; error_text is filled only on failure.
  if (conn == nullptr) error_text = system_error_text(SystemError::BusNotConnected, error.text());
  return conn;
}

}  // namespace

void set_deep_link_handler(AppSession& session, DeepLinkHandler handler) {
  // The handler is shared so that a replay still on the pool keeps it alive even after another
  // handler replaces it.
  auto shared = std::make_shared<const DeepLinkHandler>(std::move(handler));
  std::deque<std::vector<std::string>> waiting;
  {
    auto inbox = session.links.inbox.lock_ignoring_poison();
    inbox->handler = shared;
    // The waiting links are taken under the same lock that stores the handler, so a concurrent
    // deliver_deep_links either queued before the swap and is replayed, or sees the new handler;
    // no list is lost between the two.
    waiting.swap(inbox->waiting);
  }
  if (waiting.empty() || !*shared) return;
  // The task holds the session only weakly: a pending replay does not keep it alive, and if it has
  // gone when the worker runs, the waiting links are dropped. Lists are replayed in arrival order.
  kestro::sys::blocking_pool().post([owner = session.weak_from_this(), shared, waiting = std::move(waiting)] {
    const std::shared_ptr<AppSession> held = owner.lock();
    if (!held) return;
    for (const auto& links : waiting) run_handler(*held, *shared, links);
  });
}

void deliver_deep_links(AppSession& session, std::vector<std::string> links) {
  // An empty list is neither queued nor handed to the handler.
  if (links.empty()) return;
  std::shared_ptr<const DeepLinkHandler> handler;
  {
    auto inbox = session.links.inbox.lock_ignoring_poison();
    // An unset handler and an empty function both count as no handler, so the links wait in the
    // inbox.
    if (!inbox->handler || !*inbox->handler) {
      inbox->waiting.push_back(std::move(links));
      return;
    }
    handler = inbox->handler;
  }
  // The handler runs after the inbox lock is released, so a slow handler never stops other threads
  // from queueing links or setting a handler.
  run_handler(session, *handler, links);
}

std::vector<std::string> deep_links_in_arguments(int argc, char** argv) {
  std::vector<std::string> links;
  // Index 0 is the program path. An argument is kept when it is longer than the scheme, has ':'
  // right after it, and the scheme matches ignoring ASCII case: "REELHARBOR:x" and "reelharbor:"
  // are kept, "reelharbor" and "reelharbors:x" are not.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > LINK_SCHEME.size() && arg[LINK_SCHEME.size()] == ':' &&
        g_ascii_strncasecmp(arg.data(), LINK_SCHEME.data(), LINK_SCHEME.size()) == 0) {
      links.emplace_back(arg);
    }
  }
  return links;
}

// Owned by LinkService; its destructor releases the GLib objects after the LinkService destructor
// has stopped the loop and joined the thread.
struct LinkService::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* conn = nullptr;
  // Zero until the object is registered, so the destructor only unregisters what was registered.
  guint registration = 0;
  std::thread thread;

  // Where the received links go: the session once the service is given one, until then the list of
  // deliveries that came before.
  struct Target {
    // Once deliver_to sets this, it stays set: links then go to the session, or are dropped if it
    // no longer lives.
    bool given = false;
    std::weak_ptr<AppSession> session;
    std::deque<std::vector<std::string>> early;
  };
  kestro::sys::Guarded<Target> target;

  // Unregisters the object before closing the connection, then drops the loop and finally the
  // context it belongs to.
  ~State() {
    if (conn != nullptr) {
      if (registration != 0) g_dbus_connection_unregister_object(conn, registration);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  // On the service's thread.
  void receive(std::vector<std::string> links) {
    std::shared_ptr<AppSession> session;
    {
      auto to = target.lock_ignoring_poison();
      // Before any session is given, each received list waits here in arrival order until
      // deliver_to flushes it.
      if (!to->given) {
        to->early.push_back(std::move(links));
        return;
      }
      session = to->session.lock();
    }
    // Delivery happens after the target lock is released; a session that has gone drops the links.
    if (session) deliver_deep_links(*session, std::move(links));
  }

  // GDBus calls this on the service thread for every method call on the object; self is the State
  // pointer given at registration.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    // Any method other than Open gets the standard UnknownMethod error.
    if (g_strcmp0(method, "Open") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
      return;
    }
    std::vector<std::string> links;
    GVariantIter* iter = nullptr;
    // With "&s" each string is borrowed from the variant, so it is copied into links before the
    // iterator is freed.
    g_variant_get(parameters, "(as)", &iter);
    const gchar* link = nullptr;
    while (g_variant_iter_next(iter, "&s", &link)) links.emplace_back(link);
    g_variant_iter_free(iter);
    // The caller is answered first: it exits at once, whatever the handler does with the links.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The flush blocks this thread until the reply is written, so the sender is released before a
    // possibly slow delivery.
    g_dbus_connection_flush_sync(g_dbus_method_invocation_get_connection(invocation), nullptr, nullptr);
    static_cast<State*>(self)->receive(std::move(links));
  }
};

LinkService::LinkService(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<LinkService>, LinkService::Error> LinkService::start(
    const std::string& bus_address) {
  auto state = std::make_unique<State>();
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);

  // The connection and the object are made on the service's thread, with its context as the thread-default,
  // so that calls are dispatched there. The outcome comes back through `result`.
  struct Result {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Error> error;
  };
  // Shared by both threads, so the service thread can still write the outcome after start has
  // stopped waiting on a timeout.
  auto result = std::make_shared<Result>();
  // The thread gets a raw pointer; the State outlives it because its owning LinkService joins the
  // thread in its destructor.
  State* raw = state.get();
  state->thread = std::thread([raw, result, bus_address] {
    // With the service context as thread-default while connecting, the connection and the object's
    // method calls are dispatched to this thread's loop.
    g_main_context_push_thread_default(raw->context);
    std::optional<Error> failure;
    std::string text;
    raw->conn = connect_bus(bus_address, text);
    if (raw->conn == nullptr) failure = Error{Refusal::NoBus, text};
    if (!failure) {
      // Only method calls are handled; the interface has no properties.
      static const GDBusInterfaceVTable VTABLE = {&State::on_method, nullptr, nullptr, {}};
      GErrorText error;
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error.error);
      if (node != nullptr) {
        raw->registration = g_dbus_connection_register_object(
            raw->conn, LINK_OBJECT_PATH, node->interfaces[0], &VTABLE, raw, nullptr, &error.error);
        g_dbus_node_info_unref(node);
      }
      // Zero here means either the XML did not parse or registration failed; in both cases error
      // holds the cause.
      if (raw->registration == 0) {
        failure = Error{Refusal::NoBus, system_error_text(SystemError::LinksNotServed, error.text())};
      }
    }
    if (!failure) {
      // The object exists before the name does: a launch that finds the name can always call it.
      GErrorText error;
      // Asks the bus daemon for the name without queueing, so a name owned elsewhere gives an
      // immediate answer rather than a wait.
      GVariant* reply = g_dbus_connection_call_sync(
          raw->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", LINK_BUS_NAME, DBUS_NAME_FLAG_DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error.error);
      if (reply == nullptr) {
        failure = Error{Refusal::NoBus, system_error_text(SystemError::BusNameNotTaken, error.text())};
      } else {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        if (answer != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
          failure = Error{Refusal::NameTaken, system_error_text(SystemError::LinksServedElsewhere)};
        }
      }
    }
    {
      // done is set under the mutex before notifying, so the waiting predicate cannot miss it.
      std::lock_guard lock(result->mutex);
      result->done = true;
      result->error = failure;
    }
    result->cv.notify_all();
    // Only a successful start runs the loop; after a failure the thread pops its context and ends.
    if (!failure) g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });

  std::optional<Error> failure;
  {
    std::unique_lock lock(result->mutex);
    // Waits up to 10 seconds; on timeout the thread may still be working, and start reports
    // BusSilent.
    if (!result->cv.wait_for(lock, std::chrono::milliseconds(2 * CALL_TIMEOUT_MS),
                             [&] { return result->done; })) {
      failure = Error{Refusal::NoBus, system_error_text(SystemError::BusSilent)};
    } else {
      failure = result->error;
    }
  }
  // The service is built even on failure so that its destructor quits the loop and joins the
  // thread before the State is freed.
  auto service = std::unique_ptr<LinkService>(new LinkService(std::move(state)));
  if (failure) return std::unexpected(std::move(*failure));  // the destructor ends the thread
  return service;
}

LinkService::~LinkService() {
  if (!state_) return;
  // The quit is queued on the service's own context so it runs on the service thread, after any
  // Open being handled; only then is the thread joined.
  g_main_context_invoke(
      state_->context,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  if (state_->thread.joinable()) state_->thread.join();
}

void LinkService::deliver_to(AppSession& session) {
  // The early deliveries go while the target is held, so that none received meanwhile overtakes them.
  auto to = state_->target.lock_ignoring_poison();
  to->given = true;
  // Kept weakly, so the service never keeps the session alive.
  to->session = session.weak_from_this();
  for (auto& links : std::exchange(to->early, {})) deliver_deep_links(session, std::move(links));
}

std::expected<void, std::string> send_links_to_running_instance(const std::vector<std::string>& links,
                                                                const std::string& bus_address) {
  std::string text;
  // Each send opens and closes a private connection of its own.
  GDBusConnection* conn = connect_bus(bus_address, text);
  if (conn == nullptr) return std::unexpected(text);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& link : links) g_variant_builder_add(&builder, "s", link.c_str());
  GErrorText error;
  // NO_AUTO_START makes the call fail instead of having the bus launch a process when nobody owns
  // the name; a null reply type accepts any reply.
  GVariant* reply = g_dbus_connection_call_sync(
      conn, LINK_BUS_NAME, LINK_OBJECT_PATH, LINK_INTERFACE, "Open", g_variant_new("(as)", &builder), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error.error);
  // The connection is closed before the reply is checked; a failure's cause stays in error.
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  if (reply == nullptr)
    return system_refusal(SystemError::LinksNotTaken, error.text());
  g_variant_unref(reply);
  return {};
}

std::optional<LaunchLinks> hand_off_to_running_instance(int argc, char** argv) {
  LaunchLinks launch{nullptr, deep_links_in_arguments(argc, argv)};
  // Every launch tries to own the name, whether or not it was given links.
  auto service = LinkService::start();
  if (service) {
    launch.service = std::move(*service);
  } else if (service.error().refusal == LinkService::Refusal::NameTaken && !launch.links.empty()) {
    if (send_links_to_running_instance(launch.links)) return std::nullopt;
  }
  // This process handles its own links once its session has a handler.
  return launch;
}

void serve_links(LaunchLinks& launch, AppSession& session) {
  // The launch's own links are delivered first (or wait in the inbox), then the service's early
  // links follow through deliver_to.
  deliver_deep_links(session, std::exchange(launch.links, {}));
  if (launch.service) launch.service->deliver_to(session);
}

}  // namespace kestrova::system
