#pragma once

// The GDBus side of BusConnection, shared by the portal negotiation and the reply monitor.

#include <gio/gio.h>

#include <string>

namespace kestro::capture {

class BusConnection {
 public:
  // Takes over one reference to `connection`, made while `context` was this thread's default, and
  // one reference to `context`.
  BusConnection(GDBusConnection* connection, GMainContext* context)
      : connection_(connection), context_(context) {}
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  // Closes the connection (a portal then ends the sessions made on it) and releases it.
  ~BusConnection();

  GDBusConnection* get() const { return connection_; }

 private:
  GDBusConnection* connection_;
  GMainContext* context_;
};

namespace detail {

// A GError's message (empty without one); frees the error.
std::string take_error_text(GError* error);

}  // namespace detail
}  // namespace kestro::capture
