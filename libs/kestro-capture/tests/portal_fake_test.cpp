// The ScreenCast negotiation against a small stand-in portal on a private bus, with the real
// dbus-monitor reading the answers. The stand-in exists for what the real portal cannot be made to do
// on demand: answer before its method returns, never answer, answer a cancelled pick, have its answer
// forged by another peer. It records every call with its options, every request closed and every
// property read, so that the tests check what the negotiation sends.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/portal.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "portal_stack.hpp"

namespace {

using namespace kestro::capture;
using namespace std::chrono_literals;
using kestro::protocol::EngineError;
using Clock = std::chrono::steady_clock;

// The order of the interfaces matters: run registers interfaces[0] (ScreenCast) at the desktop
// path, and handle registers interfaces[1] (Request) at each request path. Any property read goes
// to on_get.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

// How the stand-in answers one kind of request.
enum class Answer {
  AfterReturn,   // the Response follows the method's reply, as a portal sends it
  BeforeReturn,  // the Response goes out before the method's reply
  // No Response is ever emitted, so the caller can only time out or close the request.
  Never,
  Cancelled,  // response code 1, no results (the user closed the dialog)
  Refused,    // response code 2, no results
  // respond replaces the results with an empty dict, so the session_handle built in handle never
  // reaches the caller.
  NoHandle,   // CreateSession: code 0 without a session_handle
};

struct Script {
  Answer create = Answer::AfterReturn;
  Answer select = Answer::AfterReturn;
  Answer start = Answer::AfterReturn;
  // Reported as the stream node in Start's results; the grant carries it as a string, so 57
  // becomes "57".
  std::uint32_t node = 57;
  std::optional<std::uint32_t> forged_node;  // another peer answers Start first with this node
};

struct Call {
  std::string method;
  std::string sender;
  std::string session;                         // the session handle passed in
  std::string parent;                          // Start's parent window
  std::map<std::string, std::string> options;  // key -> value printed with its type
  // Stays empty for OpenPipeWireRemote, which gets no request object.
  std::string request;                         // the request path answered
};

// Serves the bus on a thread of its own running a GLib main loop. connection_ owns the portal name
// and answers calls; forger_ is a second peer that only emits forged Responses. The test thread
// reads the records through copies taken under mutex_.
class FakePortal {
 public:
  // Waits up to 10 s for the loop thread to report setup. It returns null if the thread reports
  // failure or does not report in time.
  static std::unique_ptr<FakePortal> start(const std::string& address, Script script) {
    std::unique_ptr<FakePortal> portal(new FakePortal(std::move(script)));
    std::promise<bool> up;
    auto ready = up.get_future();
    // The thread gets the raw pointer; the destructor joins it before the object goes away.
    portal->thread_ = std::thread([p = portal.get(), address, &up] { p->run(address, up); });
    if (ready.wait_for(10s) != std::future_status::ready || !ready.get()) return nullptr;
    return portal;
  }

  // Quitting the loop lets run close its connections and free the context; join waits for that
  // cleanup.
  ~FakePortal() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  int property_reads() {
    std::lock_guard lock(mutex_);
    return property_reads_;
  }
  // Blocks until a call of that method is recorded or the limit passes. record and Close both
  // notify changed_, but only calls_ satisfies the predicate.
  bool wait_for_call(const std::string& method, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& c : calls_) {
        if (c.method == method) return true;
      }
      return false;
    });
  }

 private:
  explicit FakePortal(Script script) : script_(std::move(script)) {}

  // A unique name such as ":1.42" becomes "1_42": the leading colon is dropped and dots become
  // underscores, the form used in the request and session paths.
  static std::string escaped(const std::string& sender) {
    std::string out;
    for (char c : sender.substr(1)) out += c == '.' ? '_' : c;
    return out;
  }

  // A private default context keeps the callbacks of both connections on this thread's loop. Setup
  // connects twice, parses the XML, registers the object and takes the name, then reports ok
  // through up.
  void run(const std::string& address, std::promise<bool>& up) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // MESSAGE_BUS_CONNECTION makes each connection register with the bus and get its own unique
    // name.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    // Having a different unique name is what lets its Response be told apart from the portal's.
    forger_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool ok = connection_ != nullptr && forger_ != nullptr && info_ != nullptr;
    if (ok) {
      // Static because GDBus keeps the pointer after registration; there is no set-property
      // handler.
      static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, &FakePortal::on_get, nullptr, {}};
      ok = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                             info_->interfaces[0], &vtable, this, nullptr, nullptr) != 0;
      // The negotiation addresses the well-known portal name, so owning it routes calls here. Any
      // reply counts as success; the returned value is not inspected.
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = ok && owned != nullptr;
      if (owned != nullptr) g_variant_unref(owned);
    }
    // Reported before the loop runs; calls that arrive meanwhile wait on the context until the
    // loop dispatches them.
    up.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    // Request objects are unregistered while connection_ is still open.
    for (guint id : requests_) g_dbus_connection_unregister_object(connection_, id);
    if (forger_ != nullptr) {
      g_dbus_connection_close_sync(forger_, nullptr, nullptr);
      g_object_unref(forger_);
    }
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    // Drains sources still pending after the connections close, before the context is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop_);
    g_main_context_unref(context);
  }

  // Counts each read and answers uint32 1 whatever the property. The lock is needed because the
  // test thread reads the count.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer self) {
    auto* p = static_cast<FakePortal*>(self);
    std::lock_guard lock(p->mutex_);
    ++p->property_reads_;
    return g_variant_new_uint32(1);
  }

  // Flattens a{sv} into key -> g_variant_print text with type annotations: a uint32 1 prints as
  // "uint32 1", a boolean as "false", a string as 'abc' with quotes. The key is borrowed from the
  // dict, and each value is owned and released.
  static std::map<std::string, std::string> options_of(GVariant* dict) {
    std::map<std::string, std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      gchar* printed = g_variant_print(value, TRUE);
      out[key] = printed;
      g_free(printed);
      g_variant_unref(value);
    }
    return out;
  }

  // Returns "none" when the caller sent no token, so the request path then ends in /none.
  std::string token_of(const std::map<std::string, std::string>& options) {
    const auto it = options.find("handle_token");
    if (it == options.end()) return "none";
    return it->second.substr(1, it->second.size() - 2);  // 'token'
  }

  // Emits Request.Response to the single destination `to` at `path`. The code is 0, 1 for
  // Cancelled or 2 for Refused. `from` lets forger_ send in place of connection_.
  void respond(const std::string& to, const std::string& path, Answer answer, GVariant* results,
               GDBusConnection* from = nullptr) {
    std::uint32_t code = 0;
    if (answer == Answer::Cancelled) code = 1;
    if (answer == Answer::Refused) code = 2;
    if (answer == Answer::Cancelled || answer == Answer::Refused || answer == Answer::NoHandle) {
      // The builder's result is floating: ref_sink then unref frees it, and an empty dict takes
      // its place.
      g_variant_unref(g_variant_ref_sink(results));
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
      results = g_variant_builder_end(&empty);
    }
    // g_variant_new takes the floating results, so respond leaves nothing to free.
    g_dbus_connection_emit_signal(from != nullptr ? from : connection_, to.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  // The same trampoline serves the portal object and every request object; self is the FakePortal.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self) {
    static_cast<FakePortal*>(self)->handle(sender, path, interface, method, params, invocation);
  }

  void handle(const std::string& sender, const std::string& path, const std::string& interface,
              const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    // Close is the Request interface's only method: its path is recorded and an empty reply is
    // sent.
    if (interface == "org.freedesktop.portal.Request") {
      {
        std::lock_guard lock(mutex_);
        closed_.push_back(path);
      }
      changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    Call call;
    call.method = method;
    call.sender = sender;
    GVariant* options = nullptr;
    if (method == "CreateSession") {
      // Each branch follows one method's argument layout; '@' keeps options as a GVariant that is
      // released after options_of.
      g_variant_get(params, "(@a{sv})", &options);
    } else if (method == "Start") {
      const gchar* session = nullptr;
      const gchar* parent = nullptr;
      // The borrowed strings are copied into call before params is released.
      g_variant_get(params, "(&o&s@a{sv})", &session, &parent, &options);
      call.session = session;
      call.parent = parent;
    } else {
      const gchar* session = nullptr;
      g_variant_get(params, "(&o@a{sv})", &session, &options);
      call.session = session;
    }
    call.options = options_of(options);
    g_variant_unref(options);

    // No request object here: the reply carries the read end of a pipe holding the 15 bytes of
    // "pipewire remote", so the test can tell that it received this very pipe.
    if (method == "OpenPipeWireRemote") {
      int ends[2];
      if (::pipe(ends) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
        return;
      }
      [[maybe_unused]] const ssize_t w = ::write(ends[1], "pipewire remote", 15);
      ::close(ends[1]);
      // Recorded before the reply: a caller that has its answer finds its call in the list.
      record(std::move(call));
      // Handle 0 in the reply indexes the one descriptor in the list.
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[0], 1);  // takes the descriptor
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
      g_object_unref(fds);
      return;
    }

    // The path is derived from the sender and its token, so a caller that knows both can subscribe
    // to the Response before it makes the call.
    const std::string request =
        "/org/freedesktop/portal/desktop/request/" + escaped(sender) + "/" + token_of(call.options);
    call.request = request;
    static const GDBusInterfaceVTable request_vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    const guint id = g_dbus_connection_register_object(connection_, request.c_str(), info_->interfaces[1],
                                                       &request_vtable, this, nullptr, nullptr);
    // The ids are kept so that run can unregister them at shutdown.
    if (id != 0) requests_.push_back(id);

    Answer answer = Answer::AfterReturn;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (method == "CreateSession") {
      answer = script_.create;
      // A missing session token prints as 'none', so the session path ends in /none.
      const auto token = call.options.count("session_handle_token") != 0
                             ? call.options.at("session_handle_token")
                             : std::string("'none'");
      const std::string session = "/org/freedesktop/portal/desktop/session/" + escaped(sender) + "/" +
                                  token.substr(1, token.size() - 2);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    } else if (method == "SelectSources") {
      answer = script_.select;
    } else {
      // The results hold streams of type a(ua{sv}): one stream with the scripted node and a size
      // of 640x480.
      answer = script_.start;
      const auto streams = [](std::uint32_t node) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", 640, 480));
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(ua{sv})"));
        g_variant_builder_add(&list, "(u@a{sv})", node, g_variant_builder_end(&props));
        return g_variant_builder_end(&list);
      };
      g_variant_builder_add(&results, "{sv}", "streams", streams(script_.node));
      // The forged Response uses the same destination and path, and is flushed before the real
      // reply so that it arrives first.
      if (script_.forged_node) {
        GVariantBuilder forged;
        g_variant_builder_init(&forged, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&forged, "{sv}", "streams", streams(*script_.forged_node));
        respond(sender, request, Answer::AfterReturn, g_variant_builder_end(&forged), forger_);
        g_dbus_connection_flush_sync(forger_, nullptr, nullptr);
      }
    }
    GVariant* answer_results = g_variant_builder_end(&results);
    // Recorded before any reply, so a caller that has its answer finds its call in calls().
    record(std::move(call));
    // Sent before the method reply: it is only received if the caller subscribed before calling.
    if (answer == Answer::BeforeReturn) respond(sender, request, answer, answer_results);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // The results go unused and are freed; the request stays open until a Close arrives.
    if (answer == Answer::Never) {
      g_variant_unref(g_variant_ref_sink(answer_results));
    } else if (answer != Answer::BeforeReturn) {
      respond(sender, request, answer, answer_results);
    }
  }

  // Pushes under the lock and notifies after releasing it.
  void record(Call call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }

  Script script_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusConnection* forger_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  // Touched only on the loop thread, in handle and at shutdown.
  std::vector<guint> requests_;
  // Guards calls_, closed_ and property_reads_, which the loop thread writes and the test thread
  // reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<std::string> closed_;
  int property_reads_ = 0;
};

// Gives each test a temp dir with a private bus and points the session bus address at it.
// KESTROVA_PORTAL_NODE is unset so an outer value cannot reach the negotiation.
class FakePortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = kestro::sys::TempDir::create({}, "kestro-bus-");
    ASSERT_TRUE(d.has_value());
    dir_.emplace(std::move(*d));
    auto bus = kestro::testing::PrivateBus::start(dir_->path());
    ASSERT_TRUE(bus.has_value()) << bus.error();
    bus_.emplace(std::move(*bus));
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address()).unset("KESTROVA_PORTAL_NODE");
    // Tests that script a missing Start answer raise or lower this.
    timings_.start = 5s;
  }
  void TearDown() override {
    // The portal goes first, so its thread closes its connections while the bus is still running.
    portal_.reset();
    bus_.reset();
  }

  void serve(Script script = {}) {
    portal_ = FakePortal::start(bus_->address(), std::move(script));
    ASSERT_NE(portal_, nullptr);
  }

  std::expected<PortalGrant, EngineError> negotiate(bool show_cursor = true,
                                                    std::optional<PickInstant> pick = std::nullopt) {
    return open_xdg_portal_screencast(show_cursor, stop_, pick, timings_);
  }

  const Call* find(const std::vector<Call>& calls, const std::string& method) {
    for (const auto& c : calls) {
      if (c.method == method) return &c;
    }
    return nullptr;
  }

  // The expected tokens embed it: with pid 1234 they are 'kestro1234c', 'kestrosess1234',
  // 'kestro1234s' and 'kestro1234t'.
  std::string pid() const { return std::to_string(::getpid()); }

  std::optional<kestro::sys::TempDir> dir_;
  std::optional<kestro::testing::PrivateBus> bus_;
  std::unique_ptr<FakePortal> portal_;
  kestro::sys::ScopedEnv env_;
  PortalTimings timings_;
  kestro::sys::CancelToken stop_;
};

// A full grant takes exactly four calls in order, with exact options, no property reads and no
// Close.
TEST_F(FakePortalTest, GrantAfterFourCallsWithTheirOptions) {
  serve();
  auto grant = negotiate(true);
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string();
  EXPECT_EQ(grant->node, "57");
  ASSERT_NE(grant->connection, nullptr);
  ASSERT_GE(grant->pipewire_fd, 0);
  char remote[32] = {};
  EXPECT_EQ(::read(grant->pipewire_fd, remote, sizeof remote), 15);
  EXPECT_STREQ(remote, "pipewire remote");

  const auto calls = portal_->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "CreateSession");
  EXPECT_EQ(calls[0].options,
            (std::map<std::string, std::string>{{"handle_token", "'kestro" + pid() + "c'"},
                                                {"session_handle_token", "'kestrosess" + pid() + "'"}}));
  std::string escaped = calls[0].sender.substr(1);
  std::replace(escaped.begin(), escaped.end(), '.', '_');
  EXPECT_EQ(calls[1].method, "SelectSources");
  EXPECT_EQ(calls[1].session, "/org/freedesktop/portal/desktop/session/" + escaped + "/kestrosess" + pid());
  // show_cursor true asks for cursor_mode 2; the next test shows false asks for 1.
  EXPECT_EQ(calls[1].options,
            (std::map<std::string, std::string>{{"types", "uint32 1"},
                                                {"multiple", "false"},
                                                {"cursor_mode", "uint32 2"},
                                                {"handle_token", "'kestro" + pid() + "s'"}}));
  EXPECT_EQ(calls[2].method, "Start");
  EXPECT_EQ(calls[2].parent, "");
  EXPECT_EQ(calls[2].session, calls[1].session);
  EXPECT_EQ(calls[2].options,
            (std::map<std::string, std::string>{{"handle_token", "'kestro" + pid() + "t'"}}));
  EXPECT_EQ(calls[3].method, "OpenPipeWireRemote");
  EXPECT_EQ(calls[3].session, calls[1].session);
  EXPECT_TRUE(calls[3].options.empty());
  for (const auto& c : calls) EXPECT_EQ(c.sender, calls[0].sender);  // one connection for the whole grant
  EXPECT_EQ(portal_->property_reads(), 0);
  EXPECT_TRUE(portal_->closed().empty());

  // Dropping the grant closes the descriptor and leaves the bus.
  const int fd = grant->pipewire_fd;
  // Assigning an empty grant releases the old one's descriptor and bus connection.
  grant.value() = PortalGrant();
  // F_GETFD gives -1 on a descriptor that is no longer open.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  // Polls for up to 10 s because the bus removes the name asynchronously.
  const auto deadline = Clock::now() + 10s;
  while (kestro::testing::bus_name_has_owner(bus_->address(), calls[0].sender) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(kestro::testing::bus_name_has_owner(bus_->address(), calls[0].sender));
}

TEST_F(FakePortalTest, HiddenPointerAsksForCursorModeOne) {
  serve();
  ASSERT_TRUE(negotiate(false).has_value());
  const auto calls = portal_->calls();
  ASSERT_NE(find(calls, "SelectSources"), nullptr);
  EXPECT_EQ(find(calls, "SelectSources")->options.at("cursor_mode"), "uint32 1");
}

// The tokens depend only on the pid and a fixed suffix, so two grants send the same options from
// different senders.
TEST_F(FakePortalTest, TwoGrantsSendTheSameTokensOnConnectionsOfTheirOwn) {
  serve();
  auto first = negotiate();
  auto second = negotiate();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  const auto calls = portal_->calls();
  ASSERT_EQ(calls.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].options, calls[i + 4].options) << calls[i].method;
    EXPECT_NE(calls[i].sender, calls[i + 4].sender);
  }
}

// Every Response arrives before its reply, and the grant still ends with the scripted node 58.
TEST_F(FakePortalTest, AnswerSentBeforeTheReplyIsNotLost) {
  serve({Answer::BeforeReturn, Answer::BeforeReturn, Answer::BeforeReturn, 58, std::nullopt});
  auto grant = negotiate();
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string();
  EXPECT_EQ(grant->node, "58");
}

// Node 666 arrives first from the forging peer; only the portal's 57 is accepted.
TEST_F(FakePortalTest, ForgedAnswerFromAnotherPeerIsIgnored) {
  serve({Answer::AfterReturn, Answer::AfterReturn, Answer::AfterReturn, 57, 666});
  auto grant = negotiate();
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string();
  EXPECT_EQ(grant->node, "57");
}

// Start goes unanswered, so the negotiation runs on another thread and is cancelled once Start is
// recorded. It must close exactly Start's request and never open the PipeWire remote.
TEST_F(FakePortalTest, StopWhileStartIsAwaitedClosesTheRequest) {
  serve({Answer::AfterReturn, Answer::AfterReturn, Answer::Never, 57, std::nullopt});
  timings_.start = 30s;
  auto running = std::async(std::launch::async, [this] { return negotiate(); });
  ASSERT_TRUE(portal_->wait_for_call("Start", 10s));
  stop_.cancel();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto grant = running.get();
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(grant.error().to_string(), "capture failed: screen share cancelled");
  const auto calls = portal_->calls();
  EXPECT_EQ(portal_->closed(), std::vector<std::string>{find(calls, "Start")->request});
  EXPECT_EQ(find(calls, "OpenPipeWireRemote"), nullptr);
}

// A timeout, unlike a stop, sends no Close, and the error names Start's request path.
TEST_F(FakePortalTest, StartWithoutAnAnswerTimesOutAndStaysOpen) {
  serve({Answer::AfterReturn, Answer::AfterReturn, Answer::Never, 57, std::nullopt});
  timings_.start = 1s;
  auto grant = negotiate();
  ASSERT_FALSE(grant.has_value());
  const auto calls = portal_->calls();
  ASSERT_NE(find(calls, "Start"), nullptr);
  EXPECT_EQ(grant.error().to_string(),
            "capture failed: timed out waiting for the XDG ScreenCast response on " +
                find(calls, "Start")->request);
  EXPECT_TRUE(portal_->closed().empty());
}

// A pick begun 50 s ago has used its whole budget, since 40 s leaves five. SelectSources is still
// sent, then its request is closed with no Start.
TEST_F(FakePortalTest, PickStartedLongAgoEndsAtTheFirstWait) {
  serve();
  auto grant = negotiate(true, Clock::now() - 50s);
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(grant.error(), EngineError::message("The screen pick timed out."));
  const auto calls = portal_->calls();
  ASSERT_NE(find(calls, "SelectSources"), nullptr);  // the call is made all the same
  EXPECT_EQ(find(calls, "Start"), nullptr);
  EXPECT_EQ(portal_->closed(), std::vector<std::string>{find(calls, "SelectSources")->request});
}

// SelectSources is answered inside the five seconds left; Start is never answered, so the shared
// budget, not Start's 30 s, ends the wait.
TEST_F(FakePortalTest, PickBudgetIsSharedBySelectAndStart) {
  serve({Answer::AfterReturn, Answer::AfterReturn, Answer::Never, 57, std::nullopt});
  timings_.start = 30s;
  // Five seconds left for both waits: enough for the stand-in's answer to SelectSources on a busy machine, far
  // less than Start's own 30 s.
  auto grant = negotiate(true, Clock::now() - 40s);
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(grant.error(), EngineError::message("The screen pick timed out."));
  const auto calls = portal_->calls();
  ASSERT_NE(find(calls, "Start"), nullptr);
  EXPECT_EQ(portal_->closed(), std::vector<std::string>{find(calls, "Start")->request});
}

// A cancelled Start carries no results, so it is reported as a response with no streams.
TEST_F(FakePortalTest, CancelledPickGrantsNoNode) {
  serve({Answer::AfterReturn, Answer::AfterReturn, Answer::Cancelled, 57, std::nullopt});
  auto grant = negotiate();
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(
      grant.error().to_string(),
      "capture failed: ScreenCast Start response had no streams. SelectSources and Start did not grant a "
      "PipeWire node.");
}

// A SelectSources answered with code 2 does not stop the negotiation: Start is still called and
// grants node 61.
TEST_F(FakePortalTest, RefusedSourceSelectionGoesOnToStart) {
  serve({Answer::AfterReturn, Answer::Refused, Answer::AfterReturn, 61, std::nullopt});
  auto grant = negotiate();
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string();
  EXPECT_EQ(grant->node, "61");
}

// Only CreateSession is recorded, because an answer without a handle ends the negotiation.
TEST_F(FakePortalTest, SessionWithoutHandleStopsBeforeSelectSources) {
  serve({Answer::NoHandle, Answer::AfterReturn, Answer::AfterReturn, 57, std::nullopt});
  auto grant = negotiate();
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(
      grant.error().to_string(),
      "capture failed: ScreenCast CreateSession response had no session_handle, so SelectSources was not "
      "called");
  EXPECT_EQ(portal_->calls().size(), 1u);
}

// With no serve(), nothing owns the portal name and CreateSession itself fails.
TEST_F(FakePortalTest, NoPortalOnTheBus) {
  auto grant = negotiate();
  ASSERT_FALSE(grant.has_value());
  EXPECT_TRUE(grant.error().to_string().starts_with("capture failed: ScreenCast CreateSession: "))
      << grant.error().to_string();
}

// PATH then holds only the empty temp dir, so dbus-monitor cannot be found and the negotiation
// fails before any portal method is called.
TEST_F(FakePortalTest, WithoutDbusMonitorNoPortalMethodIsCalled) {
  serve();
  env_.set("PATH", dir_->path().string());
  auto grant = negotiate();
  ASSERT_FALSE(grant.has_value());
  EXPECT_TRUE(
      grant.error().to_string().starts_with("capture failed: dbus-monitor is required to read the XDG "
                                            "ScreenCast SelectSources and Start responses ("))
      << grant.error().to_string();
  EXPECT_TRUE(portal_->calls().empty());
}

}  // namespace
